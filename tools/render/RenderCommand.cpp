/*
 * Turns a command line into one offline or paced render of a bass file, with an optional kick on
 * the sidechain, through a hosted plug-in. parseArguments walks the arguments with ArgumentReader
 * and fills a RenderRequest, which runRender then carries out in a fixed order: check inputs and
 * targets, load and configure the plug-in, render, write the outputs. The audio is processed on a
 * worker thread while the calling thread runs the message loop, and the two share the output
 * buffer and the progress line until the worker is joined. Failures reach the user as one line on
 * stderr and exitRefused.
 */
#include "RenderCommand.h"

#include "AudioFiles.h"
#include "DemoSignals.h"
#include "KickBassFigures.h"
#include "PluginHost.h"
#include "SteadyPlayHead.h"

#include <atomic>
#include <cstdio>
#include <iostream>
#include <thread>

#if JUCE_WINDOWS
 #include <io.h>
#else
 #include <unistd.h>
#endif

namespace Quillon::Host
{
namespace
{
// A render of more audio than this shows its progress (on a terminal only).
constexpr double progressAfterSeconds = 4.0;

// Decides whether the in-place progress line makes sense: with stderr sent to a file or pipe, the
// carriage returns would pile up as clutter in the log.
bool stderrIsTerminal()
{
   #if JUCE_WINDOWS
    return _isatty (_fileno (stderr)) != 0;
   #else
    return isatty (fileno (stderr)) != 0;
   #endif
}

void printError (const juce::String& message)
{
    std::cerr << "lumo-render: " << message.toStdString() << std::endl;
}

// Relative paths are resolved against the working directory, while an absolute path comes through
// getChildFile unchanged. juce::File itself expects an absolute path, so user text goes through
// here first.
juce::File fileArgument (const juce::String& text)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (text);
}

// One --name value pair (or --name=value) from the argument list.
struct ArgumentReader
{
    // A reference, not a copy: the argument list has to outlive the reader.
    const juce::StringArray& args;
    int index = 0;

    // Reads the next option and advances past it; false means the list is used up. hasInline
    // records which form was used, and value() relies on it, so the two calls belong together:
    // next() first, then value() at most once for that option.
    bool next (juce::String& option, juce::String& inlineValue)
    {
        if (index >= args.size())
            return false;

        option = args[index++];
        inlineValue.clear();

        // The split is at the first '=', so `--set=depth=12` becomes option `--set` with the
        // inline value `depth=12`. In the spaced form `--set depth=12` the option has no '=' and
        // the value is fetched later by value().
        if (option.startsWith ("--") && option.containsChar ('='))
        {
            inlineValue = option.fromFirstOccurrenceOf ("=", false, false);
            option = option.upToFirstOccurrenceOf ("=", false, false);
            hasInline = true;
        }
        else
        {
            hasInline = false;
        }

        return true;
    }

    // Takes the inline value if there was one, otherwise consumes the following argument, which
    // moves index on. That argument is taken as it stands even if it begins with a dash, so
    // `--position -1` gets as far as the range check instead of being reported as having no value.
    bool value (const juce::String& option, const juce::String& inlineValue, juce::String& out, juce::String& error)
    {
        if (hasInline)
            out = inlineValue;
        else if (index < args.size())
            out = args[index++];
        else
        {
            error = option + " needs a value";
            return false;
        }

        // Catches `--out=` and a quoted empty argument. An empty text passed to fileArgument would
        // otherwise come out as the working directory itself.
        if (out.isEmpty())
        {
            error = option + " needs a value";
            return false;
        }

        return true;
    }

    bool hasInline = false;
};

// The raw pointer is released into the var, which holds the object by reference count from then
// on. The same hand-over is used for the nested objects of the report.
juce::var levelsToVar (const Levels& levels)
{
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty ("peak", levels.peak);
    object->setProperty ("rms", levels.rms);
    return juce::var (object.release());
}

// Prints "rendering  37%" in place while the worker renders.
class ProgressLine
{
public:
    explicit ProgressLine (bool enabledIn) : enabled (enabledIn) {}

    // Called through RenderOptions::progress while the worker renders. lastPercent has no lock:
    // finish() reads it only after runRender has joined the worker.
    void update (juce::int64 done, juce::int64 total)
    {
        // Besides the disabled case this keeps a zero total out of the division below.
        if (! enabled || total <= 0)
            return;

        // The product is computed in 64 bits, so long renders don't overflow it. The division
        // truncates: 199 of 200 frames gives 99, and 100 appears only once done reaches total.
        const int percent = (int) (100 * done / total);

        if (percent == lastPercent)
            return;

        lastPercent = percent;
        // The carriage return goes back to the start of the line and the fixed width of three
        // makes each text cover the one before. As no newline is sent, the flush makes sure it
        // shows at once.
        std::fprintf (stderr, "\rrendering %3d%%", percent);
        std::fflush (stderr);
    }

    void finish()
    {
        // lastPercent is still -1 if nothing was printed, and then no stray blank line is added.
        if (enabled && lastPercent >= 0)
            std::fprintf (stderr, "\n");
    }

private:
    bool enabled;
    int lastPercent = -1;
};
} // namespace

// The limits and defaults in this text are typed by hand, while the checks use RenderRequest's
// defaults and SteadyPlayHead's constants. Changing one of those means changing the text here and
// the error messages in parseArguments too.
juce::String usage()
{
    return "usage: lumo-render --bass BASS.wav [--kick KICK.wav] --out OUT.wav\n"
           "                   [--plugin \"PATH/Lumo Vell.vst3\"] [--set ID=VALUE]... [--block N]\n"
           "                   [--bypass] [--state-in FILE] [--state-out FILE] [--keep-latency]\n"
           "                   [--report FILE.json] [--realtime] [--tempo BPM [--position BEATS]]\n"
           "       lumo-render --demo DIR [options]\n"
           "\n"
           "  --bass FILE        the bass (WAV, AIFF or FLAC; mono or stereo) for the main bus\n"
           "  --kick FILE        the kick for the \"Kick\" sidechain (mono or stereo, same sample rate)\n"
           "  --out FILE         where the processed bass goes (WAV, same rate and channels as the bass)\n"
           "  --plugin PATH      the bundle to load, a .vst3 or (on Linux) a .lv2, whose buses are stereo\n"
           "                     (default: this build's VST3, or $LUMO_VST3)\n"
           "  --set ID=VALUE     a parameter in its own units: depth=12, shift=-1.5, follow=1, followMode=Note\n"
           "  --block N          host block size (default 512)\n"
           "  --bypass           render through the host's bypass\n"
           "  --state-in FILE    restore this plug-in state before rendering\n"
           "  --state-out FILE   save the plug-in state after rendering\n"
           "  --keep-latency     keep the plug-in's latency in the output (default: trimmed)\n"
           "  --report FILE      write a JSON summary of the render\n"
           "  --realtime         pace blocks at the audio rate instead of rendering offline\n"
           "  --tempo BPM        play the plug-in a song at this tempo (1 to 1000), 4/4, from the start\n"
           "                     of the bass; without it the host has no tempo\n"
           "  --position BEATS   where the first bass sample lies in the song, in beats (quarter notes,\n"
           "                     0 to 1000000; default 0); needs --tempo\n"
           "  --demo DIR         write a generated kick.wav and bass.wav into DIR and render them\n"
           "                     to DIR/bass_processed.wav\n";
}

// Works in two passes: the loop checks each option by itself, and the rules that involve several
// options follow once all have been read, so their order on the command line doesn't matter. On
// false, request may already be partly filled and should not be used.
bool parseArguments (const juce::StringArray& args, RenderRequest& request, juce::String& error)
{
    ArgumentReader reader { args };
    juce::String option, inlineValue, value;

    // A repeated option overwrites its earlier value, except --set, which adds an entry each time.
    while (reader.next (option, inlineValue))
    {
        auto needsValue = [&] { return reader.value (option, inlineValue, value, error); };
        // Refuses an inline value on a flag, so `--bypass=0` is an error and can't be mistaken for
        // switching bypass off.
        auto takesNoValue = [&]
        {
            if (! reader.hasInline)
                return true;

            error = option + " takes no value";
            return false;
        };

        if (option == "--help" || option == "-h")
        {
            request.help = true;
        }
        else if (option == "--bass" || option == "--kick" || option == "--out" || option == "--plugin"
                 || option == "--state-in" || option == "--state-out" || option == "--report" || option == "--demo")
        {
            if (! needsValue())
                return false;

            const auto file = fileArgument (value);

            if (option == "--bass")            request.bass = file;
            else if (option == "--kick")       request.kick = file;
            else if (option == "--out")        request.out = file;
            else if (option == "--plugin")     request.plugin = file;
            else if (option == "--state-in")   request.stateIn = file;
            else if (option == "--state-out")  request.stateOut = file;
            else if (option == "--report")     request.report = file;
            else                               request.demoDir = file;
        }
        else if (option == "--set")
        {
            if (! needsValue())
                return false;

            // The ID must not be empty, so `=12` is refused here. `depth=` passes with an empty
            // value, which is left for setParameter to judge, as are unknown IDs.
            if (! value.containsChar ('=') || value.startsWithChar ('='))
            {
                error = "--set " + value + ": expected ID=VALUE";
                return false;
            }

            request.settings.emplace_back (value.upToFirstOccurrenceOf ("=", false, false).trim(),
                                           value.fromFirstOccurrenceOf ("=", false, false).trim());
        }
        else if (option == "--block")
        {
            if (! needsValue())
                return false;

            // Digits only rules out signs, decimals and trailing text such as `512x`, and at most
            // six of them keeps getIntValue well inside the range of int. Anything else becomes 0
            // and fails the range check, as does 70000, which parses but exceeds 65536.
            const bool allDigits = value.containsOnly ("0123456789") && value.length() <= 6;
            const int size = allDigits ? value.getIntValue() : 0;

            if (size < 1 || size > 65536)
            {
                error = "--block " + value + ": expected a block size from 1 to 65536";
                return false;
            }

            request.blockSize = size;
        }
        else if (option == "--tempo" || option == "--position")
        {
            if (! needsValue())
                return false;

            const bool tempo = option == "--tempo";
            // The result is an optional, so a position of 0 counts as a valid number and is
            // distinct from text that was refused.
            const auto number = tempo ? parseBoundedNumber (value, SteadyPlayHead::slowestBpm, SteadyPlayHead::fastestBpm)
                                      : parseBoundedNumber (value, 0.0, SteadyPlayHead::furthestBeats);
            if (! number)
            {
                error = option + " " + value
                      + (tempo ? ": expected a tempo from 1 to 1000 BPM" : ": expected a position from 0 to 1000000 beats");
                return false;
            }

            if (tempo)
                request.tempo = *number;
            else
            {
                request.startBeats = *number;
                // Kept apart from startBeats because 0 is also its default: `--position 0` without
                // a tempo must still be noticed below.
                request.hasPosition = true;
            }
        }
        else if (option == "--bypass" || option == "--keep-latency" || option == "--realtime")
        {
            if (! takesNoValue())
                return false;

            if (option == "--bypass")            request.bypass = true;
            else if (option == "--keep-latency") request.keepLatency = true;
            else                                 request.realtime = true;
        }
        else
        {
            error = "unknown option " + option + " (try --help)";
            return false;
        }
    }

    // Help skips the checks for required options, but only after the whole list has been read, so
    // an unknown option next to --help is still an error.
    if (request.help)
        return true;

    if (request.hasPosition && ! request.tempo)
    {
        error = "--position needs --tempo";
        return false;
    }

    if (request.isDemo())
    {
        // The demo fills in these three paths itself in runRender. Other options, such as --set,
        // --report or --state-out, may be combined with it.
        if (request.bass != juce::File() || request.hasKick() || request.out != juce::File())
        {
            error = "--demo makes its own --bass, --kick and --out; give either --demo or those";
            return false;
        }

        return true;
    }

    if (request.bass == juce::File())
    {
        error = "missing --bass (try --help)";
        return false;
    }

    if (request.out == juce::File())
    {
        error = "missing --out (try --help)";
        return false;
    }

    return true;
}

// Must be called on the message thread, since it runs the dispatch loop itself. It returns at the
// first problem; files already written by then, such as the demo's inputs, stay on disk.
int runRender (const RenderRequest& requestIn)
{
    // A working copy, because the demo branch fills in paths that the caller's const request
    // leaves empty.
    auto request = requestIn;
    auto settings = request.settings;

    //==========================================================================
    // The demo take: generated, written beside its render, then treated like any
    // user's files.
    if (request.isDemo())
    {
        // createDirectory also makes parent folders that don't exist yet. An existing folder is
        // reused.
        if (! request.demoDir.isDirectory() && ! request.demoDir.createDirectory())
        {
            printError (request.demoDir.getFullPathName() + ": cannot create the folder");
            return exitRefused;
        }

        const auto take = makeDemoTake();
        request.bass = request.demoDir.getChildFile ("bass.wav");
        request.kick = request.demoDir.getChildFile ("kick.wav");
        request.out = request.demoDir.getChildFile ("bass_processed.wav");

        juce::String reason;

        // The pairs hold pointers to the buffers, so no audio is copied; take outlives the loop.
        // Both files are read back below like any other input, so the render works from what was
        // actually stored.
        for (const auto& [file, audio] : { std::pair (request.kick, &take.kick), std::pair (request.bass, &take.bass) })
        {
            if (! writeWavFile (file, *audio, take.sampleRate, reason))
            {
                printError (file.getFullPathName() + ": " + reason);
                return exitRefused;
            }
        }

        // The demo's settings go in front and the list is applied in order, so where both name the
        // same ID the user's --set is applied last.
        auto preset = demoSettings();
        settings.insert (settings.begin(), preset.begin(), preset.end());
    }

    //==========================================================================
    // Inputs, all checked before the plug-in is even loaded.
    AudioFile bass, kick;
    juce::String reason;

    if (! readAudioFile (request.bass, bass, reason))
    {
        printError (request.bass.getFullPathName() + ": " + reason);
        return exitRefused;
    }

    if (bass.audio.getNumChannels() > 2)
    {
        printError (request.bass.getFullPathName() + ": has " + juce::String (bass.audio.getNumChannels())
                    + " channels; the bass must be mono or stereo");
        return exitRefused;
    }

    if (request.hasKick())
    {
        if (! readAudioFile (request.kick, kick, reason))
        {
            printError (request.kick.getFullPathName() + ": " + reason);
            return exitRefused;
        }

        if (kick.audio.getNumChannels() > 2)
        {
            printError (request.kick.getFullPathName() + ": has " + juce::String (kick.audio.getNumChannels())
                        + " channels; the kick must be mono or stereo");
            return exitRefused;
        }

        // Nothing here resamples. The plug-in runs at the bass file's rate, and a kick at another
        // rate would play at the wrong speed and pitch.
        if (kick.sampleRate != bass.sampleRate)
        {
            printError (request.kick.getFullPathName() + ": sample rate " + juce::String (kick.sampleRate) + " Hz differs from the bass file's "
                        + juce::String (bass.sampleRate) + " Hz");
            return exitRefused;
        }
    }

    juce::MemoryBlock stateIn;

    if (request.stateIn != juce::File())
    {
        if (! request.stateIn.existsAsFile())
        {
            printError (request.stateIn.getFullPathName() + ": no such file");
            return exitRefused;
        }

        // An empty file is refused, which lets an empty stateIn block mean further down that no
        // state was asked for.
        if (! request.stateIn.loadFileAsData (stateIn) || stateIn.isEmpty())
        {
            printError (request.stateIn.getFullPathName() + ": cannot be read or is empty");
            return exitRefused;
        }
    }

    // Checked this early so that an unwritable target is found before the time for a render is
    // spent. A default File means that the output wasn't requested.
    for (const auto& target : { request.out, request.stateOut, request.report })
    {
        if (target == juce::File())
            continue;

        const auto problem = checkWritableTarget (target);

        if (problem.isNotEmpty())
        {
            printError (target.getFullPathName() + ": " + problem);
            return exitRefused;
        }
    }

    //==========================================================================
    // The plug-in, set up as a DAW would: buses to match the files, state first,
    // then the explicit settings on top.
    const auto bundle = request.plugin != juce::File() ? request.plugin : defaultBundle();
    // The rate comes from the bass file, so the bass has to be read before the plug-in can be
    // loaded. On failure the pointer is null and reason holds the whole message.
    auto host = PluginHost::load (bundle, reason, bass.sampleRate, request.blockSize);

    if (host == nullptr)
    {
        printError (reason);
        return exitRefused;
    }

    const int bassChannels = bass.audio.getNumChannels();
    // Without a kick file the sidechain stays connected and hears silence, as on a
    // DAW track whose sidechain send is empty.
    const int kickChannels = request.hasKick() ? kick.audio.getNumChannels() : 2;

    // The main bus takes the channel count of the bass: a mono bass with no kick asks for 1 and 2
    // channels. This comes before prepare, as a JUCE plug-in's bus layout is to be settled before
    // it is prepared to play.
    if (! host->setLayout (bassChannels, kickChannels))
    {
        printError (bundle.getFullPathName() + ": refuses " + juce::String (bassChannels) + "-channel bass with a "
                    + juce::String (kickChannels) + "-channel kick");
        return exitRefused;
    }

    if (! stateIn.isEmpty())
        host->setState (stateIn);

    // The order of the list is kept, and the first refused setting ends the run before any audio
    // is rendered.
    for (const auto& [id, value] : settings)
    {
        if (! host->setParameter (id, value, reason))
        {
            printError ("--set " + reason);
            return exitRefused;
        }
    }

    // Set ahead of prepare, so that the processing mode is already in place when the plug-in sets
    // itself up.
    host->setNonRealtime (! request.realtime);
    host->prepare (bass.sampleRate, request.blockSize);

    //==========================================================================
    // The render: a worker plays the audio thread while this thread keeps the
    // message loop turning, so the plug-in's own timers and async work run as
    // they would in a DAW.
    const auto frames = host->framesToRender (bass.audio.getNumSamples());
    // Length is audio time, not computing time: 441000 frames at 44100 Hz are 10 seconds and show
    // progress, 132300 frames are 3 seconds and stay quiet.
    ProgressLine progress (stderrIsTerminal() && (double) frames / bass.sampleRate > progressAfterSeconds);

    RenderOptions options;
    options.blockSize = request.blockSize;
    options.bypass = request.bypass;
    options.keepLatency = request.keepLatency;
    options.realtime = request.realtime;
    // Captures progress by reference, which holds because the worker is joined before progress
    // goes out of scope.
    options.progress = [&progress] (juce::int64 done, juce::int64 total) { progress.update (done, total); };

    // With a tempo the plug-in hears a song playing, its position moved on
    // before every block.
    std::unique_ptr<SteadyPlayHead> playHead;
    if (request.tempo)
    {
        playHead = std::make_unique<SteadyPlayHead> (*request.tempo, request.startBeats, bass.sampleRate);
        // The plug-in instance keeps a bare pointer, while playHead owns the object. It must
        // therefore stay alive for the whole render and be detached afterwards.
        host->instance().setPlayHead (playHead.get());
        // blockStart counts samples from the start of the render. At 120 BPM and 48000 Hz a beat
        // is 24000 samples, so a block starting at sample 48000 lies two beats after startBeats.
        options.beforeBlock = [head = playHead.get()] (juce::int64 blockStart) { head->moveTo (blockStart); };
    }

    juce::AudioBuffer<float> output;
    // A null pointer tells render that there is no kick, although the sidechain bus was still laid
    // out as stereo above.
    const auto* kickAudio = request.hasKick() ? &kick.audio : nullptr;

    // Everything is captured by reference, so this function must not return or touch output before
    // the join.
    std::thread audioThread ([&]
    {
        output = host->render (bass.audio, kickAudio, options);
        // Ends the loop that the message thread enters below; without it runDispatchLoop would go
        // on after the audio is done.
        juce::MessageManager::getInstance()->stopDispatchLoop();
    });

    // Blocks here until the worker asks the loop to stop. Joining straight away instead would
    // leave the plug-in's timers and asynchronous messages undelivered during the render.
    juce::MessageManager::getInstance()->runDispatchLoop();
    // From here on output belongs to this thread alone, and the progress line has had its last
    // update.
    audioThread.join();
    progress.finish();

    // Read before release, while the plug-in is still prepared as it was for the render. The
    // report uses this figure for alignment.
    const int latency = host->latencySamples();
    host->release();
    // playHead is declared after host and so is destroyed first. Clearing the pointer keeps the
    // plug-in from holding the address of a deleted play head.
    host->instance().setPlayHead (nullptr);

    //==========================================================================
    // Outputs, each moved into place only once complete.
    if (! writeWavFile (request.out, output, bass.sampleRate, reason))
    {
        printError (request.out.getFullPathName() + ": " + reason);
        return exitRefused;
    }

    // The state is fetched after the render, so it includes whatever the plug-in stored while
    // processing, not just the settings applied at the start.
    if (request.stateOut != juce::File() && ! writeBinaryFile (request.stateOut, host->getState(), reason))
    {
        printError (request.stateOut.getFullPathName() + ": " + reason);
        return exitRefused;
    }

    if (request.report != juce::File())
    {
        // Levels and reduction are measured with output n lined up with input n.
        const int offset = request.keepLatency ? latency : 0;
        // With --keep-latency, 48512 output samples and a latency of 512 leave 48000 aligned ones;
        // when trimmed, the offset is 0. The lower bound of 0 covers an output shorter than the
        // latency.
        const int alignedLength = juce::jmax (0, output.getNumSamples() - offset);
        // This buffer refers to output's samples from offset onward and copies nothing, so output
        // must stay alive and unresized while aligned is in use.
        const juce::AudioBuffer<float> aligned (output.getArrayOfWritePointers(), output.getNumChannels(), offset,
                                                alignedLength);

        const auto& description = host->description();
        auto report = std::make_unique<juce::DynamicObject>();
        report->setProperty ("plugin", description.name);
        report->setProperty ("vendor", description.manufacturerName);
        report->setProperty ("version", description.version);
        report->setProperty ("pluginPath", bundle.getFullPathName());
        report->setProperty ("bass", request.bass.getFullPathName());
        // An empty var is written as null in the JSON, which keeps the key present whether or not
        // there was a kick. Tempo, startBeats and bassFundamentalHz do the same.
        report->setProperty ("kick", request.hasKick() ? juce::var (request.kick.getFullPathName()) : juce::var());
        report->setProperty ("out", request.out.getFullPathName());
        report->setProperty ("sampleRate", bass.sampleRate);
        report->setProperty ("channels", bassChannels);
        // Reports the channels of the kick file, so it is 0 without one even though the bus itself
        // had 2.
        report->setProperty ("kickChannels", request.hasKick() ? kickChannels : 0);
        report->setProperty ("blockSize", request.blockSize);
        report->setProperty ("latencySamples", latency);
        report->setProperty ("latencyTrimmed", ! request.keepLatency);
        report->setProperty ("bypass", request.bypass);
        report->setProperty ("realtime", request.realtime);
        report->setProperty ("framesRendered", (juce::int64) frames);
        report->setProperty ("framesWritten", output.getNumSamples());
        report->setProperty ("trigger", host->textValue ("trigger"));
        report->setProperty ("tempo", request.tempo ? juce::var (*request.tempo) : juce::var());
        // Tied to the tempo, so that the default of 0 isn't reported as a song position when no
        // song was played.
        report->setProperty ("startBeats", request.tempo ? juce::var (request.startBeats) : juce::var());

        auto parameters = std::make_unique<juce::DynamicObject>();
        auto texts = std::make_unique<juce::DynamicObject>();

        // Each parameter appears twice under the same ID: as a number in its own units and as the
        // text the plug-in shows for it.
        for (const auto& id : host->parameterIds())
        {
            parameters->setProperty (id, host->plainValue (id));
            texts->setProperty (id, host->textValue (id));
        }

        report->setProperty ("parameters", juce::var (parameters.release()));
        report->setProperty ("parameterText", juce::var (texts.release()));
        report->setProperty ("input", levelsToVar (measureLevels (bass.audio)));
        report->setProperty ("output", levelsToVar (measureLevels (aligned)));
        // Through the bundle the plug-in's gain-reduction meter is out of reach, so
        // this is what it is: the largest drop of the output's 40 ms level below
        // the input's. Shift and rotation move levels too, so it reads above 0 dB
        // even with ducking off; the in-process report has the meter's figure.
        report->setProperty ("maxLevelDropDb", largestGainReductionDb (bass.audio, aligned, bass.sampleRate));

        // What a host can see of the analysis: the bass note the plug-in saved in
        // its state, and the tool's own kick/bass figures. The correction in
        // force, whether a measurement held and the plug-in's kick count stay
        // inside the plug-in (the in-process report has them).
        auto analysis = std::make_unique<juce::DynamicObject>();
        const double fundamental = bassFundamentalFromState (host->getState());
        // A negative result stands for no saved note and becomes null, so readers of the report
        // don't take it for a frequency.
        analysis->setProperty ("bassFundamentalHz", fundamental >= 0.0 ? juce::var (fundamental) : juce::var());
        // The kick was checked to have the bass file's rate, so that rate serves for both. Without
        // a kick, the figures are measured from an empty buffer and an empty onset list.
        const auto onsets = request.hasKick() ? findKickOnsets (kick.audio, bass.sampleRate) : std::vector<int>();
        analysis->setProperty ("lowBand", figuresToVar (measureKickBassFigures (request.hasKick() ? kick.audio : juce::AudioBuffer<float>(),
                                                                                bass.audio, aligned, bass.sampleRate, onsets)));
        report->setProperty ("analysis", juce::var (analysis.release()));

        // Written last, so a report on disk from this run means that the audio, and the state if
        // requested, were written before it.
        if (! writeTextFile (request.report, juce::JSON::toString (juce::var (report.release())) + "\n", reason))
        {
            printError (request.report.getFullPathName() + ": " + reason);
            return exitRefused;
        }
    }

    return exitOk;
}
} // namespace Quillon::Host
