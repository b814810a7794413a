#pragma once

// Reading and writing the audio and blob files lumo-render works with. Writers
// never leave a half-written or clobbered target behind: they write a hidden
// file beside it and move that into place only once it is complete.

#include <juce_audio_formats/juce_audio_formats.h>

namespace Quillon::Host
{
struct AudioFile
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
};

// Reads a whole WAV, AIFF or FLAC file. False with a short reason ("no such
// file", "not a WAV, AIFF or FLAC file", ...) that the caller prefixes with the path.
bool readAudioFile (const juce::File& file, AudioFile& result, juce::String& reason);

// Writes `audio` as a 32-bit float WAV, so the render reaches the file exactly as
// the plug-in produced it.
bool writeWavFile (const juce::File& target, const juce::AudioBuffer<float>& audio, double sampleRate,
                   juce::String& reason);

bool writeBinaryFile (const juce::File& target, const juce::MemoryBlock& data, juce::String& reason);
bool writeTextFile (const juce::File& target, const juce::String& text, juce::String& reason);

// Why `target` cannot be written to, or an empty string when it can (its folder
// exists and it is not itself a folder). Checked before any long work starts.
juce::String checkWritableTarget (const juce::File& target);
} // namespace Quillon::Host
