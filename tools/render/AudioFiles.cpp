/*
 * Loads a whole audio file into a float buffer and writes WAV, binary and text files through one
 * shared routine. Each writer hands writeAtomically a lambda that fills a temporary file; the
 * target check runs before it and the move over the target after it. Failure is reported as false
 * plus a short reason that leaves out the path. The lambdas themselves return just true or false,
 * so the wording of a failed write is chosen in writeAtomically.
 */
#include "AudioFiles.h"

#include <functional>
#include <limits>

namespace Quillon::Host
{
namespace
{
// Writes through `fill` into a hidden sibling of `target` and only then moves it
// over the target, so a failure leaves whatever was there untouched.
bool writeAtomically (const juce::File& target, const std::function<bool (const juce::File&)>& fill,
                      juce::String& reason)
{
    // Assigning the result also wipes whatever text the caller's string held, so reason is empty
    // after a successful write.
    reason = checkWritableTarget (target);

    if (reason.isNotEmpty())
        return false;

    // The destructor deletes the hidden file, so the early returns below leave no leftover beside
    // the target.
    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);

    if (! fill (temporary.getFile()))
    {
        reason = "cannot write (disk full or no permission?)";
        return false;
    }

    if (! temporary.overwriteTargetFileWithTemporary())
    {
        reason = "cannot replace the file (no permission?)";
        return false;
    }

    return true;
}
} // namespace

// Looks at folders alone: an existing file passes, and missing write permission shows up later,
// when the temporary file is filled or moved.
juce::String checkWritableTarget (const juce::File& target)
{
    if (target.isDirectory())
        return "is a folder, not a file";

    if (! target.getParentDirectory().isDirectory())
        return "its folder does not exist";

    return {};
}

bool readAudioFile (const juce::File& file, AudioFile& result, juce::String& reason)
{
    // Has to come before the existence test, because existsAsFile() is false for a folder and the
    // reason would then read "no such file".
    if (file.isDirectory())
    {
        reason = "is a folder, not an audio file";
        return false;
    }

    if (! file.existsAsFile())
    {
        reason = "no such file";
        return false;
    }

    if (! file.hasReadAccess())
    {
        reason = "cannot be read (no permission)";
        return false;
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
    {
        reason = "not a WAV, AIFF or FLAC file (or it is damaged)";
        return false;
    }

    if (reader->numChannels == 0 || reader->lengthInSamples <= 0)
    {
        reason = "contains no audio";
        return false;
    }

    // Frame counts are narrowed to int further down. The limit is 1,073,741,823 frames, about 6.2
    // hours at 48 kHz.
    if (reader->lengthInSamples > std::numeric_limits<int>::max() / 2)
    {
        reason = "is too long";
        return false;
    }

    // Written as a negated comparison so that NaN is refused along with zero and negative rates.
    if (! (reader->sampleRate > 0.0))
    {
        reason = "has no valid sample rate";
        return false;
    }

    const int channels = (int) reader->numChannels;
    const int frames = (int) reader->lengthInSamples;
    // From here on result is overwritten, so after a failed read it holds an incomplete take; use
    // it only when the function returns true.
    result.sampleRate = reader->sampleRate;
    result.audio.setSize (channels, frames);
    result.audio.clear();

    if (! reader->read (result.audio.getArrayOfWritePointers(), channels, 0, frames))
    {
        reason = "could not be read to the end (truncated?)";
        return false;
    }

    return true;
}

bool writeWavFile (const juce::File& target, const juce::AudioBuffer<float>& audio, double sampleRate,
                   juce::String& reason)
{
    return writeAtomically (target,
        [&] (const juce::File& file)
        {
            auto stream = std::make_unique<juce::FileOutputStream> (file);

            if (! stream->openedOk())
                return false;

            juce::WavAudioFormat wav;

            // The stream-pointer writer call is the one JUCE 7 and 8 both offer.
            JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
            JUCE_BEGIN_IGNORE_WARNINGS_MSVC (4996)
            std::unique_ptr<juce::AudioFormatWriter> writer (
                wav.createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), 32, {}, 0));
            JUCE_END_IGNORE_WARNINGS_MSVC
            JUCE_END_IGNORE_WARNINGS_GCC_LIKE

            if (writer == nullptr)
                return false;

            // Done only after the null check: had no writer been created, the stream would still
            // belong to the unique_ptr, which deletes it. Keeping both owners would delete it
            // twice.
            stream.release(); // the writer owns it now

            if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
                return false;

            // The header is completed when the writer closes; a short file means the
            // disk gave up somewhere on the way.
            writer.reset();
            // Four bytes per 32-bit sample, multiplied in 64 bits: 48000 stereo frames need at
            // least 384000 bytes. The header comes on top, hence >= and not ==.
            const auto dataBytes = (juce::int64) audio.getNumSamples() * audio.getNumChannels() * 4;
            return file.getSize() >= dataBytes;
        },
        reason);
}

bool writeBinaryFile (const juce::File& target, const juce::MemoryBlock& data, juce::String& reason)
{
    return writeAtomically (target, [&] (const juce::File& file) { return file.replaceWithData (data.getData(), data.getSize()); },
                            reason);
}

bool writeTextFile (const juce::File& target, const juce::String& text, juce::String& reason)
{
    // The two false flags select UTF-8 without a byte order mark, and "\n" keeps line endings the
    // same on every platform.
    return writeAtomically (target, [&] (const juce::File& file) { return file.replaceWithText (text, false, false, "\n"); },
                            reason);
}
} // namespace Quillon::Host
