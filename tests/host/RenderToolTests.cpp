// lumo-render from the outside: the command line scripts rely on, run as a
// separate program on files in a scratch folder.

#include "AudioFiles.h"
#include "GridTiming.h"
#include "HostSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <vector>

using namespace HostTest;
using Quillon::Host::AudioFile;

namespace
{
// At this rate the plug-in's 12 ms of latency come to 0.012 * 48000 = 576 frames. The tests below
// write that 576 out as a number, so a change here has to be carried into them. The grid tests use
// gridRate instead.
constexpr double rate = 48000.0;

// The environment variable wins over the path compiled in, and a relative value is taken from the
// current working directory. With neither given the result is an empty File, which does not exist
// on disk, and the fixture's SetUp turns that into a skip.
juce::File renderTool()
{
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("LUMO_RENDER", {});

    if (fromEnvironment.isNotEmpty())
        return juce::File::getCurrentWorkingDirectory().getChildFile (fromEnvironment);

   #ifdef LUMO_RENDER_EXE
    return juce::File (juce::String (LUMO_RENDER_EXE));
   #else
    return {};
   #endif
}

struct Run
{
    // Stays -1 when the program could not be started. The tests expect 0 or 2, so a failed start
    // can pass for neither a good render nor a refusal.
    int exitCode = -1;
    juce::String output;
};

// Runs the tool directly (no shell), with the bundle of this build (unless it
// is asked to render in process, where there is no bundle to choose).
Run runTool (juce::StringArray args)
{
    // The arguments go to the process as a list, so a path with spaces stays one argument. The
    // "--in-process" flag is looked for anywhere in args, which lets tests put it at the front or
    // the end.
    juce::StringArray command { renderTool().getFullPathName() };
    if (! args.contains ("--in-process"))
        command.addArray ({ "--plugin", Quillon::Host::defaultBundle().getFullPathName() });
    command.addArray (args);

    juce::ChildProcess process;
    Run run;

    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        run.output = "could not start " + command[0];
        return run;
    }

    // Reading comes before waiting: the read drains the pipe until the tool closes it, so a tool
    // that prints a lot cannot stall on a full pipe while the test waits for it to exit. The exit
    // code is meaningful only once the process has ended, hence its place after the wait.
    run.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (120000);
    run.exitCode = (int) process.getExitCode();
    return run;
}

// EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning void.
// After a failed read the test is marked as failed but carries on with whatever audio holds, so
// callers ASSERT the length before they index into the samples.
AudioFile readBack (const juce::File& file)
{
    AudioFile audio;
    juce::String reason;
    EXPECT_TRUE (Quillon::Host::readAudioFile (file, audio, reason)) << file.getFullPathName() << ": " << reason;
    return audio;
}

// Looking up a property that is not there gives a void var, and void converts to 0, false or an
// empty string without complaint. That is why tests check isObject or hasProperty before relying
// on values where absence matters.
juce::var readJson (const juce::File& file)
{
    juce::var parsed;
    const auto result = juce::JSON::parse (file.loadFileAsString(), parsed);
    EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
    return parsed;
}

// Compares frame aStart + i of one buffer with frame bStart + i of the other, so a delayed render
// can be held against an undelayed one: 576 and 0 line up a render that kept its latency with a
// trimmed one. Both ranges must lie inside their buffers. Only the channels the two have in common
// are compared, so a differing channel count has to be asserted separately.
float largestDifference (const juce::AudioBuffer<float>& a, int aStart, const juce::AudioBuffer<float>& b, int bStart,
                         int length)
{
    float largest = 0.0f;

    for (int c = 0; c < std::min (a.getNumChannels(), b.getNumChannels()); ++c)
        for (int i = 0; i < length; ++i)
            largest = std::max (largest, std::abs (a.getSample (c, aStart + i) - b.getSample (c, bStart + i)));

    return largest;
}

// Gives a test its own scratch folder and the helpers to fill it. The usual path is: generate a
// signal, writeWav it, name files with path() on a command line, hand that to runTool, check the
// exit code, then read the results with readBack and readJson. Nothing but files, output text and
// exit code passes between test and tool.
class RenderTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip or a fatal failure in SetUp keeps the test body from running, so the bodies may
        // take both the tool and the folder for granted.
        if (! renderTool().existsAsFile())
            GTEST_SKIP() << "lumo-render is not part of this build";

        // Unique per run, so test processes running side by side never share one.
        dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getChildFile ("lumo-render-test-" + juce::Uuid().toString());
        ASSERT_TRUE (dir.createDirectory());
    }

    void TearDown() override
    {
        // TearDown also runs after a skipped SetUp, when dir is still an empty File, so there may
        // be no folder to delete.
        if (dir.exists())
            dir.deleteRecursively();
    }

    // The rate goes into the file's header and does not resample anything: audio must already have
    // been generated at sampleRate. The file is returned even if writing failed, with the failure
    // recorded by the EXPECT.
    juce::File writeWav (const char* name, const juce::AudioBuffer<float>& audio, double sampleRate = rate)
    {
        const auto file = dir.getChildFile (name);
        juce::String reason;
        EXPECT_TRUE (Quillon::Host::writeWavFile (file, audio, sampleRate, reason)) << reason;
        return file;
    }

    // Builds a name only and touches no file, so it serves for inputs, for outputs yet to be
    // written, and for the input that is missing on purpose.
    juce::String path (const char* name) const { return dir.getChildFile (name).getFullPathName(); }

    juce::File dir;
};
} // namespace

//==============================================================================
namespace
{
// One command line the tool must turn down. File names are relative to the scratch folder and
// refer to the inputs the test body writes, apart from "missing.wav", which nothing creates.
struct RefusalCase
{
    // Becomes part of the gtest name, so it has to be unique in the list and made of letters,
    // digits or underscores.
    const char* name;
    const char* bass;
    const char* kick;                     // nullptr: no kick
    std::vector<const char*> settings;    // --set arguments
    std::vector<const char*> mentions;    // words the one-line message must contain
    std::vector<const char*> options = {}; // further arguments
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of RefusalCase.
// Without it a failing case would be printed as raw bytes.
void PrintTo (const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RenderToolRefuses : public RenderTool, public ::testing::WithParamInterface<RefusalCase> {};
} // namespace

// The whole set of inputs is written for each case, so a case can be added to the table by naming
// files alone. The command line is then run twice, since refusing must neither create an output
// nor damage one that is there.
TEST_P (RenderToolRefuses, WithExitCodeTwoAndLeavesTheOutputAlone)
{
    const auto& c = GetParam();
    const int frames = framesFor (0.5, rate);
    writeWav ("bass.wav", sineBass (rate, frames, 2, 55.0, 0.5f));
    writeWav ("kick.wav", kickHits (rate, frames, 1, { 0.1 }));
    // Generated at 44100 Hz and labelled 44100 Hz, so it is a valid file whose one fault is that
    // its rate differs from the bass's 48000 Hz.
    writeWav ("kick44.wav", kickHits (44100.0, framesFor (0.5, 44100.0), 1, { 0.1 }), 44100.0);
    writeWav ("bass3.wav", sineBass (rate, frames, 3, 55.0, 0.5f));
    dir.getChildFile ("notaudio.wav").replaceWithText ("this is not audio");

    juce::StringArray args { "--bass", path (c.bass), "--out", path ("out.wav") };
    if (c.kick != nullptr)
        args.addArray ({ "--kick", path (c.kick) });
    for (const auto* setting : c.settings)
        args.addArray ({ "--set", setting });
    for (const auto* option : c.options)
        args.add (option);

    // Once with no output yet, once over a file that must survive untouched.
    const auto out = dir.getChildFile ("out.wav");

    for (const bool existing : { false, true })
    {
        SCOPED_TRACE (existing ? "over an existing output" : "no output yet");
        const juce::String precious = "an earlier render";
        if (existing)
            out.replaceWithText (precious);

        // Counted after the placeholder output is written, so in the second round out.wav is
        // already part of both counts and an unchanged number means nothing was added. The second
        // count takes in hidden files, where a temporary file could otherwise go unnoticed.
        const int filesBefore = dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles) ;
        const int allBefore = dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories);
        const auto run = runTool (args);

        EXPECT_EQ (run.exitCode, 2) << run.output;
        // Standard output and standard error arrive as one text. Trimming takes off the final line
        // break, so a break still found inside means that more than one line was printed.
        const auto message = run.output.trim();
        EXPECT_FALSE (message.containsChar ('\n')) << "one line, not several:\n" << message;
        for (const auto* word : c.mentions)
            EXPECT_TRUE (message.contains (word)) << "'" << word << "' missing from: " << message;

        if (existing)
            EXPECT_EQ (out.loadFileAsString(), precious);
        else
            EXPECT_FALSE (out.exists());

        // No temporary file left behind either.
        EXPECT_EQ (dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories), allBefore);
        EXPECT_EQ (dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), filesBefore);
    }
}

// The cases sit close to what is valid, so that just one thing is wrong. followMode has Hold, Beat
// and Note as 0 to 2, which makes 3 the first index too high. "1.2e2" would be 120 and "120bpm"
// starts with 120, both in range, so they must be refused for their form. The negative position
// comes with a good tempo, and the good position comes without one.
INSTANTIATE_TEST_SUITE_P (
    BadInput, RenderToolRefuses,
    ::testing::Values (
        RefusalCase { "missingBass", "missing.wav", nullptr, {}, { "missing.wav", "no such file" } },
        RefusalCase { "bassNotAudio", "notaudio.wav", nullptr, {}, { "notaudio.wav", "not a WAV" } },
        RefusalCase { "threeChannelBass", "bass3.wav", nullptr, {}, { "bass3.wav", "3 channels" } },
        RefusalCase { "kickAtAnotherRate", "bass.wav", "kick44.wav", {}, { "kick44.wav", "sample rate" } },
        RefusalCase { "unknownParameter", "bass.wav", "kick.wav", { "volume=3" }, { "volume", "depth", "followMode", "showOut" } },
        RefusalCase { "valueAboveRange", "bass.wav", "kick.wav", { "depth=31" }, { "depth", "range" } },
        RefusalCase { "valueBelowRange", "bass.wav", nullptr, { "shift=-12.5" }, { "shift", "range" } },
        RefusalCase { "unknownChoice", "bass.wav", nullptr, { "followMode=Bar" }, { "followMode", "Hold", "Beat", "Note" } },
        RefusalCase { "choiceIndexTooHigh", "bass.wav", nullptr, { "followMode=3" }, { "followMode", "range" } },
        RefusalCase { "tempoZero", "bass.wav", nullptr, {}, { "--tempo", "1 to 1000" }, { "--tempo", "0" } },
        RefusalCase { "tempoTooFast", "bass.wav", nullptr, {}, { "--tempo", "1 to 1000" }, { "--tempo", "1000.5" } },
        RefusalCase { "tempoNotANumber", "bass.wav", nullptr, {}, { "--tempo", "1 to 1000" }, { "--tempo", "fast" } },
        RefusalCase { "tempoWithExponent", "bass.wav", nullptr, {}, { "--tempo", "1 to 1000" }, { "--tempo", "1.2e2" } },
        RefusalCase { "tempoWithTrailingText", "bass.wav", nullptr, {}, { "--tempo", "1 to 1000" }, { "--tempo", "120bpm" } },
        RefusalCase { "positionBeforeTheSong", "bass.wav", nullptr, {}, { "--position", "beats" }, { "--tempo", "120", "--position", "-1" } },
        RefusalCase { "positionWithoutTempo", "bass.wav", nullptr, {}, { "--position", "--tempo" }, { "--position", "4" } }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
TEST_F (RenderTool, RendersWithAReportAndKeepsTheStateForTheNextRun)
{
    // A kick shorter than the bass: the rest of the bass plays against silence.
    const int frames = framesFor (1.5, rate);
    const auto bass = noiseBass (rate, frames, 2);
    writeWav ("bass.wav", bass);
    // The kick file ends at 1.0 s, 24000 frames before the bass does. Its first hit at 0.5 s
    // leaves a stretch of untouched bass in front, which the sample-for-sample comparison below
    // uses up to 0.45 s.
    writeWav ("kick.wav", kickHits (rate, framesFor (1.0, rate), 1, { 0.5, 0.9 }));

    // Sets a choice by its name and a switch by a word, where the report below gives numbers: Beat
    // comes back as 1.
    const auto run = runTool ({ "--bass", path ("bass.wav"), "--kick", path ("kick.wav"), "--out", path ("out.wav"),
                                "--set", "depth=12", "--set", "followMode=Beat", "--set", "invert=off", "--block", "256",
                                "--report", path ("report.json"), "--state-out", path ("state.bin") });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto out = readBack (dir.getChildFile ("out.wav"));
    ASSERT_EQ (out.audio.getNumChannels(), 2);
    ASSERT_EQ (out.audio.getNumSamples(), frames);
    EXPECT_EQ (out.sampleRate, rate);

    // Latency trimmed: before the first kick the output is the input, sample for sample.
    EXPECT_LT (largestDifference (out.audio, 0, bass, 0, framesFor (0.45, rate)), 1.0e-6f);

    const auto report = readJson (dir.getChildFile ("report.json"));
    EXPECT_EQ (report["plugin"].toString(), "Lumo Vell");
    EXPECT_EQ (report["vendor"].toString(), "Corvane Audio");
    EXPECT_EQ (report["version"].toString(), "1.1.0");
    EXPECT_EQ ((double) report["sampleRate"], rate);
    EXPECT_EQ ((int) report["blockSize"], 256);
    // 12 ms at 48 kHz. The plug-in's output runs this far behind its input, so the tool has to
    // render 72000 + 576 = 72576 frames to get the last bass frame out, and then drops the first
    // 576 to return 72000.
    EXPECT_EQ ((int) report["latencySamples"], 576);
    EXPECT_EQ ((juce::int64) report["framesRendered"], (juce::int64) frames + 576);

    const auto parameters = report["parameters"];
    ASSERT_TRUE (parameters.isObject());
    for (const auto* id : { "shift", "frequency", "depth", "threshold", "attack", "release", "invert", "rotation",
                            "follow", "mix", "lowBand", "rate", "timing", "length", "gridOffset", "followMode",
                            "lookahead", "post", "snap", "showKick", "showIn", "showOut", "trigger" })
        EXPECT_TRUE (parameters.hasProperty (id)) << id;
    EXPECT_EQ ((double) parameters["depth"], 12.0);
    EXPECT_EQ ((double) parameters["followMode"], 1.0);
    // Not set on the command line, so this is the value the plug-in starts with. It shows that the
    // report lists parameters nobody touched as well.
    EXPECT_EQ ((double) parameters["threshold"], -30.0);

    const auto inputLevels = Quillon::Host::measureLevels (bass);
    const auto outputLevels = Quillon::Host::measureLevels (out.audio);
    // The report's figures are checked against the input generated here and the output file as
    // read back, using the same measureLevels, so the tolerance only has to cover rounding.
    EXPECT_NEAR ((double) report["input"]["peak"], inputLevels.peak, 1.0e-6);
    EXPECT_NEAR ((double) report["input"]["rms"], inputLevels.rms, 1.0e-6);
    EXPECT_NEAR ((double) report["output"]["peak"], outputLevels.peak, 1.0e-6);
    EXPECT_NEAR ((double) report["output"]["rms"], outputLevels.rms, 1.0e-6);

    // Through the bundle only the levels are visible, and the field says so.
    EXPECT_FALSE (report.hasProperty ("maxGainReductionDb"));
    const double levelDrop = report["maxLevelDropDb"];
    // With depth at 12 dB the drop must be a good part of that, but cannot go past it by more than
    // the half decibel allowed for measuring from levels.
    EXPECT_GT (levelDrop, 6.0);
    EXPECT_LT (levelDrop, 12.5);

    // The saved state carries the settings into a run that sets nothing.
    const auto again = runTool ({ "--bass", path ("bass.wav"), "--kick", path ("kick.wav"), "--out", path ("again.wav"),
                                  "--state-in", path ("state.bin"), "--block", "256", "--report", path ("again.json") });
    ASSERT_EQ (again.exitCode, 0) << again.output;
    const auto againReport = readJson (dir.getChildFile ("again.json"));
    // This run has no --set, so 12 and Beat can only have come out of state.bin. The block size is
    // kept at 256 so that the two renders differ in nothing but where their settings came from.
    EXPECT_EQ ((double) againReport["parameters"]["depth"], 12.0);
    EXPECT_EQ ((double) againReport["parameters"]["followMode"], 1.0);
    EXPECT_LT (largestDifference (readBack (dir.getChildFile ("again.wav")).audio, 0, out.audio, 0, frames), 1.0e-6f);
}

// Four renders of one take that differ by a single option each, compared with one another and with
// the input. The trimmed render is the yardstick for the kept and the paced one.
TEST_F (RenderTool, KeepLatencyBypassAndRealtimeRenderWhatTheyPromise)
{
    const int frames = framesFor (0.5, rate);
    const auto bass = noiseBass (rate, frames, 1);
    writeWav ("bass.wav", bass);
    writeWav ("kick.wav", kickHits (rate, frames, 2, { 0.1, 0.3 }));
    const juce::StringArray common { "--bass", path ("bass.wav"), "--kick", path ("kick.wav"), "--set", "depth=18" };

    // Returns audio, so its checks are non-fatal ones; the ASSERTs on frame counts that follow
    // stop the test before a short or empty buffer is indexed.
    auto render = [&] (const char* out, juce::StringArray extra)
    {
        auto args = common;
        args.addArray ({ "--out", path (out) });
        args.addArray (extra);
        const auto run = runTool (args);
        EXPECT_EQ (run.exitCode, 0) << run.output;
        return readBack (dir.getChildFile (out)).audio;
    };

    const auto trimmed = render ("trimmed.wav", {});
    const auto kept = render ("kept.wav", { "--keep-latency" });
    const auto bypassed = render ("bypassed.wav", { "--bypass" });
    const auto paced = render ("paced.wav", { "--realtime" });

    ASSERT_EQ (trimmed.getNumSamples(), frames);
    ASSERT_EQ (kept.getNumSamples(), frames + 576);
    // While the latency passes, the output must be exact silence, and from frame 576 on it must be
    // the trimmed render. Together the two checks show that trimming removes the delay and alters
    // nothing else.
    EXPECT_EQ (kept.getMagnitude (0, 0, 576), 0.0f);
    EXPECT_LT (largestDifference (kept, 576, trimmed, 0, frames), 1.0e-6f);

    ASSERT_EQ (bypassed.getNumSamples(), frames);
    // Bypass is rendered with the latency trimmed as well, so the bass must come back in its place
    // in time and not 576 frames off.
    EXPECT_LT (largestDifference (bypassed, 0, bass, 0, frames), 1.0e-6f);
    EXPECT_GT (largestDifference (trimmed, 0, bass, 0, frames), 0.01f); // the ducking did act

    ASSERT_EQ (paced.getNumSamples(), frames);
    // Pacing the render may change how long it takes but not what it sounds like.
    EXPECT_LT (largestDifference (paced, 0, trimmed, 0, frames), 1.0e-6f);
}

TEST_F (RenderTool, ReadsAiffAndFlacAsWellAsWav)
{
    const int frames = framesFor (0.5, rate);
    const auto bass = sawBass (rate, frames, 2, 41.2, 0.5f);

    for (const auto* name : { "bass.aiff", "bass.flac" })
    {
        SCOPED_TRACE (name);
        const auto file = dir.getChildFile (name);
        {
            // The inner block closes the writer before the file is read. A writer completes its
            // header and flushes its data when destroyed, and it goes before the format manager,
            // which owns the format.
            juce::AudioFormatManager formats;
            formats.registerBasicFormats();
            auto* format = formats.findFormatForFileExtension (file.getFileExtension());
            ASSERT_NE (format, nullptr);
            auto stream = std::make_unique<juce::FileOutputStream> (file);
            ASSERT_TRUE (stream->openedOk());
            JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
            JUCE_BEGIN_IGNORE_WARNINGS_MSVC (4996)
            std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), rate, 2, 24, {}, 0));
            JUCE_END_IGNORE_WARNINGS_MSVC
            JUCE_END_IGNORE_WARNINGS_GCC_LIKE
            ASSERT_NE (writer, nullptr);
            // On success the writer has taken ownership of the stream, so the unique_ptr must let
            // go or the stream would be deleted twice. The release comes after the null check
            // because a failed createWriterFor leaves the stream with the caller.
            stream.release();
            ASSERT_TRUE (writer->writeFromAudioSampleBuffer (bass, 0, frames));
        }

        // The render is compared with the decoded file and not with the generated bass, so the
        // rounding to 24 bits on the way into the file does not count against the tool.
        const auto decoded = readBack (file);
        const auto out = dir.getChildFile (juce::String (name) + ".out.wav");
        const auto run = runTool ({ "--bass", file.getFullPathName(), "--out", out.getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.output;

        // At its defaults the plug-in leaves the bass as it was, once the latency is trimmed.
        const auto rendered = readBack (out);
        ASSERT_EQ (rendered.audio.getNumSamples(), decoded.audio.getNumSamples());
        ASSERT_EQ (rendered.audio.getNumChannels(), 2);
        EXPECT_EQ (rendered.sampleRate, rate);
        EXPECT_LT (largestDifference (rendered.audio, 0, decoded.audio, 0, frames), 1.0e-6f);
    }
}

TEST_F (RenderTool, DemoWritesItsTakeAndTheProcessedBass)
{
    const auto demo = dir.getChildFile ("demo");
    // Neither a bass nor an output is named and the folder is not created beforehand: the demo
    // makes its own take and puts all three files there.
    const auto run = runTool ({ "--demo", demo.getFullPathName(), "--report", path ("demo.json") });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto kick = readBack (demo.getChildFile ("kick.wav"));
    const auto bass = readBack (demo.getChildFile ("bass.wav"));
    const auto processed = readBack (demo.getChildFile ("bass_processed.wav"));

    EXPECT_GT (kick.audio.getMagnitude (0, kick.audio.getNumSamples()), 0.1f);
    ASSERT_GT (bass.audio.getNumSamples(), framesFor (4.0, bass.sampleRate));
    EXPECT_EQ (processed.audio.getNumSamples(), bass.audio.getNumSamples());
    EXPECT_EQ (processed.audio.getNumChannels(), bass.audio.getNumChannels());
    EXPECT_EQ (processed.sampleRate, bass.sampleRate);

    // The demo ducks: the processed bass is clearly quieter than the bass it came from.
    const auto report = readJson (dir.getChildFile ("demo.json"));
    // No --set was given, so a depth above 0 is the demo's own setting.
    EXPECT_GT ((double) report["parameters"]["depth"], 0.0);
    // A factor of 0.9 in RMS is about 0.9 dB, enough that rounding alone could not pass for
    // ducking.
    EXPECT_LT (Quillon::Host::measureLevels (processed.audio).rms, 0.9f * Quillon::Host::measureLevels (bass.audio).rms);
}

TEST_F (RenderTool, TheEditorsPictureFollowsFromTheAudioAlone)
{
    // Two renders of the same take paint the same editor, byte for byte,
    // however fast the machine ran them: the editor keeps the audio's time.
    juce::MemoryBlock pictures[2];
    for (int i = 0; i < 2; ++i)
    {
        // A folder of its own for each run, so the second picture cannot be the first one left
        // lying there.
        const auto demo = dir.getChildFile ("snap" + juce::String (i));
        const auto picture = demo.getChildFile ("editor.png");
        const auto run = runTool ({ "--in-process", "--demo", demo.getFullPathName(), "--out",
                                    demo.getChildFile ("out.wav").getFullPathName(), "--snapshot", picture.getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        ASSERT_TRUE (picture.loadFileAsData (pictures[i]));
    }
    // Two empty or truncated pictures would be equal too, so the size is checked before the
    // comparison.
    EXPECT_GT (pictures[0].getSize(), 10000u);
    EXPECT_TRUE (pictures[0] == pictures[1]);
}

//==============================================================================
// The report's analysis section. The bundle and the in-process path run the
// same code on the same audio, so what both can give must agree; what only the
// in-process path can read must hang together.
TEST_F (RenderTool, BothReportsSayWhatTheAnalysisFoundAndAgree)
{
    const int frames = framesFor (4.0, rate);
    // Seven hits half a second apart. A hit lasts 0.15 s, so the last one is over at 3.4 s, well
    // inside the 4 s take, and all seven can be counted in full.
    const std::initializer_list<double> hits { 0.25, 0.75, 1.25, 1.75, 2.25, 2.75, 3.25 };
    writeWav ("kick.wav", kickHits (rate, frames, 1, hits));
    writeWav ("bass.wav", sineBass (rate, frames, 1, 55.0, 0.4f));

    const juce::StringArray common { "--bass", path ("bass.wav"), "--kick", path ("kick.wav"),
                                     "--set", "follow=1", "--set", "depth=0" };
    // Takes args by value, so common stays as it is and both runs start from the same command
    // line. Separate report and output names keep the second run from overwriting the first.
    auto withReport = [&] (juce::StringArray args, const char* report, const char* out)
    {
        args.addArray ({ "--report", path (report), "--out", path (out) });
        return args;
    };

    auto bundleArgs = withReport (common, "bundle.json", "bundle.wav");
    auto inProcessArgs = withReport (common, "inprocess.json", "inprocess.wav");
    inProcessArgs.insert (0, "--in-process");
    const auto bundleRun = runTool (bundleArgs);
    const auto inProcessRun = runTool (inProcessArgs);
    ASSERT_EQ (bundleRun.exitCode, 0) << bundleRun.output;
    ASSERT_EQ (inProcessRun.exitCode, 0) << inProcessRun.output;

    const auto bundle = readJson (dir.getChildFile ("bundle.json"));
    const auto inProcess = readJson (dir.getChildFile ("inprocess.json"));
    // These are copies that hold on to their part of the parsed report: b from the run through the
    // bundle, p from the one in process.
    const auto b = bundle["analysis"], p = inProcess["analysis"];
    ASSERT_TRUE (b.isObject());
    ASSERT_TRUE (p.isObject());

    // The note: tracked inside, saved in the state the bundle path reads.
    EXPECT_NEAR ((double) p["bassFundamentalHz"], 55.0, 1.5);
    // The state keeps it as text, to a precision that differs between JUCE versions.
    EXPECT_NEAR ((double) b["bassFundamentalHz"], (double) p["bassFundamentalHz"], 1.0e-3);

    // Same audio, same windows, same figures.
    for (const auto* field : { "kickWindows", "correlationBefore", "correlationAfter", "sumEnergyBeforeDb", "sumEnergyAfterDb" })
        EXPECT_EQ ((double) b["lowBand"][field], (double) p["lowBand"][field]) << field;
    EXPECT_EQ ((int) p["lowBand"]["kickWindows"], (int) hits.size());

    // Only in process: the plug-in's own kick count, the correction in force
    // and how it got there. The last change of the timeline is the correction
    // at the end; changes come in order, and an automatic correction only ever
    // after a kick it measured (the focus alone may move before, when the note
    // is found).
    EXPECT_FALSE (b.hasProperty ("autoApplied"));
    EXPECT_EQ ((int) p["kicksTracked"], (int) hits.size());
    ASSERT_TRUE ((bool) p["autoApplied"]);
    // The pointer leads into the array held by p, so it is valid only as long as p is.
    const auto* timeline = p["timeline"].getArray();
    ASSERT_NE (timeline, nullptr);
    ASSERT_FALSE (timeline->isEmpty());
    // Starting at 0 with a strict comparison also demands that the first change comes after frame
    // 0. Frames must rise from change to change, while the kick count may repeat, since several
    // changes can fall between two kicks.
    juce::int64 lastFrame = 0;
    int lastKick = 0;
    for (const auto& change : *timeline)
    {
        EXPECT_GT ((juce::int64) change["frame"], lastFrame);
        EXPECT_GE ((int) change["afterKick"], lastKick);
        if ((bool) change["autoApplied"])
            EXPECT_GE ((int) change["afterKick"], 1);
        lastFrame = (juce::int64) change["frame"];
        lastKick = (int) change["afterKick"];
    }
    const auto& last = timeline->getReference (timeline->size() - 1);
    EXPECT_TRUE ((bool) last["autoApplied"]);
    // Compared exactly: both figures are the same correction written twice into one report, so
    // there is no rounding to allow for.
    EXPECT_EQ ((double) last["shiftMs"], (double) p["correction"]["shiftMs"]);
    EXPECT_EQ ((double) last["rotationDeg"], (double) p["correction"]["rotationDeg"]);
    EXPECT_LE (lastKick, (int) hits.size());

    // Ducking off: the plug-in's own meter reads no reduction at all.
    EXPECT_EQ ((double) inProcess["maxGainReductionDb"], 0.0);
    EXPECT_FALSE (inProcess.hasProperty ("maxLevelDropDb"));
}

TEST_F (RenderTool, LowBandFiguresShowABassTurnedAgainstTheKickPutRight)
{
    // The bass is the kick itself, upside down at half its level: the two
    // cancel, until "invert" turns the bass over and they add up.
    const int frames = framesFor (2.0, rate);
    // Four hits, which must come back as four kick windows in each case below.
    const auto kick = kickHits (rate, frames, 1, { 0.2, 0.7, 1.2, 1.7 });
    auto bass = kick;
    bass.applyGain (-0.5f);
    writeWav ("kick.wav", kick);
    writeWav ("bass.wav", bass);

    // The correlations run from -1 for opposite to 1 for alike. Per unit of kick, the bass at -0.5
    // leaves a sum of 0.5, and turned over it gives 1.5. The change is therefore 20 * log10 (1.5 /
    // 0.5), about 9.54 dB. Bypassed, the invert setting must have no effect, so the correlation
    // stays at -1 and the change at 0 dB.
    struct Case { const char* name; std::vector<const char*> extra; double before, after, changeDb; };
    const Case cases[] = {
        { "inverted in process", { "--in-process", "--set", "invert=on" }, -1.0, 1.0, 20.0 * std::log10 (1.5 / 0.5) },
        { "inverted through the bundle", { "--set", "invert=on" }, -1.0, 1.0, 20.0 * std::log10 (1.5 / 0.5) },
        { "bypassed", { "--in-process", "--bypass", "--set", "invert=on" }, -1.0, -1.0, 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::StringArray args;
        for (const auto* a : c.extra)
            args.add (a);
        // The cases run one after another and reuse the same output and report names, so
        // figures.json has to be read before the next case starts.
        args.addArray ({ "--bass", path ("bass.wav"), "--kick", path ("kick.wav"), "--out", path ("out.wav"),
                         "--report", path ("figures.json") });
        const auto run = runTool (args);
        ASSERT_EQ (run.exitCode, 0) << run.output;

        const auto lowBand = readJson (dir.getChildFile ("figures.json"))["analysis"]["lowBand"];
        EXPECT_EQ ((int) lowBand["kickWindows"], 4);
        EXPECT_NEAR ((double) lowBand["correlationBefore"], c.before, 1.0e-3);
        EXPECT_NEAR ((double) lowBand["correlationAfter"], c.after, 1.0e-3);
        EXPECT_NEAR ((double) lowBand["sumEnergyChangeDb"], c.changeDb, 0.02);
        // The change given in the report must also match the difference of its own before and
        // after figures.
        EXPECT_NEAR ((double) lowBand["sumEnergyAfterDb"] - (double) lowBand["sumEnergyBeforeDb"], c.changeDb, 0.02);
    }
}

// What the demo is for: with ducking off, Auto Phase Correction pulls the late
// bass forward and kick and bass add up better below 150 Hz, through the
// bundle and in process alike.
TEST_F (RenderTool, DemoLiftsTheLowEndWithDuckingOff)
{
    for (const bool inProcess : { false, true })
    {
        const auto name = juce::String (inProcess ? "in-process" : "bundle");
        // The joined name is a temporary, and toRawUTF8 points into it. That holds because path()
        // has built its own string before the full expression ends; the pointer must not be kept
        // in a variable.
        juce::StringArray args { "--demo", dir.getChildFile ("demo-" + name).getFullPathName(), "--set", "depth=0",
                                 "--report", path (("demo-" + name + ".json").toRawUTF8()) };
        if (inProcess)
            args.add ("--in-process");
        const auto run = runTool (args);
        ASSERT_EQ (run.exitCode, 0) << name << ": " << run.output;

        const auto analysis = readJson (dir.getChildFile ("demo-" + name + ".json"))["analysis"];
        EXPECT_GT ((double) analysis["lowBand"]["sumEnergyChangeDb"], 0.5) << name;
        EXPECT_GT ((double) analysis["lowBand"]["correlationAfter"], (double) analysis["lowBand"]["correlationBefore"]) << name;

        // The correction itself is only in the in-process report. Through the bundle the figures
        // above have to speak for it.
        if (inProcess)
        {
            EXPECT_TRUE ((bool) analysis["autoApplied"]);
            // Negative values move the bass earlier. The window from -12 to -2 ms asks for a clear
            // pull forward without tying the test to exactly -5.
            const double shift = analysis["correction"]["shiftMs"];
            EXPECT_LT (shift, -2.0) << "the bass is 5 ms late: the correction pulls it forward";
            EXPECT_GT (shift, -12.0);
        }
    }
}

//==============================================================================
// Every value the host can set, the command line takes: both ends of every
// float parameter, typed as the host shows them ("0.1", "-60"), through the
// bundle and in process alike. The ends come from the bundle itself, so a new
// parameter or a changed range is covered without editing the test.
TEST_F (RenderTool, TakesBothEndsOfEveryFloatParameterAsTheHostShowsThem)
{
    auto host = loadLumo();
    ASSERT_NE (host, nullptr);

    // One end of one range: the text as typed after --set, and the number the report must then
    // show.
    struct End
    {
        juce::String id, text;
        double value = 0.0;
    };
    std::vector<End> lows, highs;

    for (const auto& id : host->parameterIds())
        if (const auto info = host->parameterInfo (id); info && info->kind == Quillon::Host::ParameterInfo::Kind::continuous)
        {
            lows.push_back ({ id, juce::String (info->minimum), info->minimum });
            highs.push_back ({ id, juce::String (info->maximum), info->maximum });
        }

    // Looks at the text itself, so the test is known to type the short "0.1" and not a longer
    // rendering of the same number.
    const auto attack = std::find_if (lows.begin(), lows.end(), [] (const End& e) { return e.id == "attack"; });
    ASSERT_NE (attack, lows.end());
    EXPECT_EQ (attack->text, "0.1");
    host.reset();

    const int frames = framesFor (0.3, rate);
    writeWav ("bass.wav", sineBass (rate, frames, 1, 55.0, 0.5f));
    writeWav ("kick.wav", kickHits (rate, frames, 1, { 0.1 }));

    // Four runs: low ends and high ends, each through the bundle and in process. A run sets all
    // its ends at once, so one refused value fails the run, and the tool's message is printed with
    // it.
    for (const bool inProcess : { false, true })
        for (const auto* ends : { &lows, &highs })
        {
            const auto name = juce::String (inProcess ? "in-process-" : "bundle-") + (ends == &lows ? "low" : "high");
            juce::StringArray args { "--bass", path ("bass.wav"), "--kick", path ("kick.wav"),
                                     "--out", path ((name + ".wav").toRawUTF8()),
                                     "--report", path ((name + ".json").toRawUTF8()) };
            if (inProcess)
                args.add ("--in-process");
            for (const auto& end : *ends)
                args.addArray ({ "--set", end.id + "=" + end.text });

            const auto run = runTool (args);
            ASSERT_EQ (run.exitCode, 0) << name << ": " << run.output;

            const auto parameters = readJson (dir.getChildFile (name + ".json"))["parameters"];
            // The tolerance is 0.0001 for values up to 1 and grows with the size beyond that: for
            // -60 it is 0.006.
            for (const auto& end : *ends)
                EXPECT_NEAR ((double) parameters[end.id.toRawUTF8()], end.value, 1.0e-4 * std::max (1.0, std::abs (end.value)))
                    << name << ": " << end.id << "=" << end.text;
        }
}

//==============================================================================
// The host's grid, as lumo-render plays it: a song at 120 BPM from the first
// bass sample, through the bundle and in process alike. The output has the
// latency taken off, so a start heard at a beat is a start at that beat.
namespace
{
// The parameter pairs a grid case with a flag that is true for rendering in process.
class RenderToolGrid : public RenderTool, public ::testing::WithParamInterface<std::tuple<GridCase, bool>> {};
} // namespace

TEST_P (RenderToolGrid, StartsTheEnvelopeOnEveryStepOfTheSong)
{
    const auto& [c, inProcess] = GetParam();
    writeWav ("bass.wav", steadyBass(), gridRate);

    // No kick is passed, so the starts found in the output can only come from the grid. Without
    // --position the song begins with the first bass sample.
    juce::StringArray args { "--bass", path ("bass.wav"), "--out", path ("out.wav"), "--report", path ("report.json"),
                             "--tempo", "120" };
    if (inProcess)
        args.add ("--in-process");
    for (const auto& [id, value] : gridSettings (c))
        args.addArray ({ "--set", id + "=" + value });

    const auto run = runTool (args);
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto out = readBack (dir.getChildFile ("out.wav"));
    // The full length is asserted first, because the grid check reads the samples through a bare
    // pointer and a count.
    ASSERT_EQ (out.audio.getNumSamples(), (int) gridRate * gridSeconds);
    expectStartsOnTheGrid (c, out.audio.getReadPointer (0), out.audio.getNumSamples());

    const auto report = readJson (dir.getChildFile ("report.json"));
    EXPECT_EQ (report["trigger"].toString(), "Grid");
    EXPECT_EQ ((double) report["tempo"], 120.0);
}

// Combine runs each grid case with false and with true. As every case name thus turns up twice,
// the suffix is what keeps the test names unique.
INSTANTIATE_TEST_SUITE_P (Steps, RenderToolGrid, ::testing::Combine (::testing::ValuesIn (gridCases), ::testing::Bool()),
                          [] (const auto& info) {
                              return std::string (std::get<0> (info.param).name) + (std::get<1> (info.param) ? "InProcess" : "Bundle");
                          });

// Without a tempo the grid starts nothing, and the report says there was none.
TEST_F (RenderTool, WithoutATempoTheGridStartsNothing)
{
    writeWav ("bass.wav", steadyBass(), gridRate);
    juce::StringArray args { "--bass", path ("bass.wav"), "--out", path ("out.wav"), "--report", path ("report.json") };
    // The settings of the first grid case, which the test above sees starting envelopes, so the
    // missing tempo is the one thing that can keep them away here.
    for (const auto& [id, value] : gridSettings (gridCases[0]))
        args.addArray ({ "--set", id + "=" + value });

    const auto run = runTool (args);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto out = readBack (dir.getChildFile ("out.wav"));
    EXPECT_TRUE (envelopeStarts (out.audio.getReadPointer (0), out.audio.getNumSamples()).empty());
    // No starts could also mean no sound, so the peak must still be the level of the steady bass.
    EXPECT_NEAR (out.audio.getMagnitude (0, 0, out.audio.getNumSamples()), gridBassLevel, 1.0e-6f);
    // Void stands for a key that is absent as well as for a JSON null, and unlike a conversion to
    // double it tells both from a tempo of 0.
    EXPECT_TRUE (readJson (dir.getChildFile ("report.json"))["tempo"].isVoid());
}
