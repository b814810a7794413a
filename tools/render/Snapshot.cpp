/*
 * Runs the plug-in's own processor and editor in this process over a bass file and an optional
 * kick file, then writes what was asked for: processed audio, a picture of the editor, saved state
 * or a JSON report. The command line is turned into a Request, and inputs and output targets are
 * checked before the processor is built. State, settings, window size and menu choices are then
 * applied in that order, ahead of the block loop. The loop feeds audio and silence through the
 * processor, drives the editor by audio time and gathers onsets, envelope restarts and correction
 * changes. The picture, the files, the report and the closing console line all draw on what the
 * loop left behind.
 */
#include "Snapshot.h"

#include "AudioFiles.h"
#include "DemoSignals.h"
#include "KickBassFigures.h"
#include "SteadyPlayHead.h"
#include "editor/ControlLookup.h"
#include "editor/Editor.h"
#include "engine/SafeXml.h"
#include "shell/Processor.h"
#include "shell/WindowScale.h"

#include <cmath>
#include <iostream>
#include <optional>

namespace Quillon::Snapshot
{
namespace
{
// Each failure in runInProcess, from a bad option to a file that cannot be written, returns
// exitRefused after one printed message; exitOk is returned for --help and for a completed run.
constexpr int exitOk = 0;
constexpr int exitRefused = 2;

// What the command line asked for. A juce::File equal to juce::File() means the option was not
// given, and later code tests for exactly that, so a default path put here would count as a
// request.
struct Request
{
    juce::File bass, kick, out, stateIn, stateOut, snapshot, demoDir, report;
    // ID and value stay as text in the order typed, because what a value means depends on the
    // parameter's type, which is known once the processor exists. If an ID is given twice, both
    // are applied in turn and the later one stands.
    std::vector<std::pair<juce::String, juce::String>> settings;
    int blockSize = 512;
    bool bypass = false;
    bool keepLatency = false;
    int scopeView = 0; // 0 = as the editor starts, else the Waveform View id
    juce::String preset;
    std::optional<double> scale; // the window's size for the picture; unset: the project's
    std::optional<double> tempo; // a song at this tempo for the plug-in's play head
    std::optional<double> startBeats;
    bool help = false;
};

void printError (const juce::String& message)
{
    std::cerr << "lumo-render: " << message.toStdString() << std::endl;
}

// juce::File needs absolute paths, so a relative argument is resolved against the working
// directory; getChildFile returns an absolute argument as it is.
juce::File fileArgument (const juce::String& text)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (text);
}

// Fills r from left to right, a repeated option replacing the earlier value except for --set,
// which accumulates. On failure it returns false with error set, and r may be half filled. Checks
// that concern several options together wait until the loop has seen all arguments, so the order
// of options does not matter.
bool parse (const juce::StringArray& args, Request& r, juce::String& error)
{
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        // Takes the next argument as the value and moves i onto it, so the loop's own increment
        // then steps past it. Whatever follows is taken, even text that starts with dashes; the
        // one failure is an option at the very end of the line.
        const auto value = [&] (juce::String& into) {
            if (i + 1 >= args.size())
            {
                error = a + " needs a value";
                return false;
            }
            into = args[++i];
            return true;
        };
        juce::String v;

        // The flag sets nothing in the request, but it has to be accepted here or it would end in
        // the unknown option branch.
        if (a == "--in-process")
            continue;
        if (a == "--help" || a == "-h")
            r.help = true;
        else if (a == "--bypass")
            r.bypass = true;
        else if (a == "--keep-latency")
            r.keepLatency = true;
        else if (a == "--bass" || a == "--kick" || a == "--out" || a == "--state-in" || a == "--state-out"
                 || a == "--snapshot" || a == "--demo" || a == "--report")
        {
            if (! value (v))
                return false;
            // The last arm, demoDir, is reached by elimination. An option added to the condition
            // above without an arm here would silently overwrite the demo folder.
            auto& target = a == "--bass" ? r.bass : a == "--kick" ? r.kick : a == "--out" ? r.out
                         : a == "--state-in" ? r.stateIn : a == "--state-out" ? r.stateOut
                         : a == "--snapshot" ? r.snapshot : a == "--report" ? r.report : r.demoDir;
            target = fileArgument (v);
        }
        else if (a == "--set")
        {
            if (! value (v))
                return false;
            if (! v.contains ("="))
            {
                error = "--set " + v + ": expected ID=VALUE";
                return false;
            }
            // The split is at the first equals sign, so the value may contain more of them:
            // "a=b=c" gives the ID "a" and the value "b=c".
            r.settings.emplace_back (v.upToFirstOccurrenceOf ("=", false, false).trim(),
                                     v.fromFirstOccurrenceOf ("=", false, false).trim());
        }
        else if (a == "--block")
        {
            if (! value (v))
                return false;
            r.blockSize = v.getIntValue();
            // getIntValue reads leading digits and ignores the rest, so "512x" would pass as 512
            // without the digit check. Empty text does pass that check, but it reads as 0 and
            // falls to the lower limit.
            if (! v.containsOnly ("0123456789") || r.blockSize < 1 || r.blockSize > 65536)
            {
                error = "--block " + v + ": expected a block size from 1 to 65536";
                return false;
            }
        }
        else if (a == "--scope-view")
        {
            if (! value (v))
                return false;
            const juce::StringArray views { "combined", "separate", "delta" };
            // indexOf gives -1 for an unknown name, so adding 1 yields 0 for unknown and 1, 2 or 3
            // for combined, separate and delta. These are the item ids later handed to the menu,
            // so the list must keep the menu's order. Case is ignored.
            r.scopeView = views.indexOf (v, true) + 1;
            if (r.scopeView == 0)
            {
                error = "--scope-view " + v + ": expected combined, separate or delta";
                return false;
            }
        }
        else if (a == "--preset")
        {
            if (! value (r.preset))
                return false;
        }
        else if (a == "--scale")
        {
            if (! value (v))
                return false;
            const auto number = v.trim();
            // -1 stands for text that is not a plain number. It lies below the accepted range, so
            // the one range test that follows rejects both kinds of bad input, and its negated
            // form would also refuse a NaN.
            const double scale = isPlainNumber (number) ? number.getDoubleValue() : -1.0;
            if (! (scale >= WindowScale::smallest && scale <= WindowScale::largest))
            {
                error = "--scale " + v + ": expected a size from " + juce::String (WindowScale::smallest) + " to "
                      + juce::String (WindowScale::largest) + " (1 is 1148 x 965)";
                return false;
            }
            r.scale = scale;
        }
        else if (a == "--tempo" || a == "--position")
        {
            if (! value (v))
                return false;
            // Both options share this branch and differ in their limits, message and target. The
            // limits come from SteadyPlayHead while the messages spell them out, so a change to
            // the constants has to be carried into the text.
            const bool tempo = a == "--tempo";
            const auto number = tempo ? Host::parseBoundedNumber (v, Host::SteadyPlayHead::slowestBpm, Host::SteadyPlayHead::fastestBpm)
                                      : Host::parseBoundedNumber (v, 0.0, Host::SteadyPlayHead::furthestBeats);
            if (! number)
            {
                error = a + " " + v + (tempo ? ": expected a tempo from 1 to 1000 BPM" : ": expected a position from 0 to 1000000 beats");
                return false;
            }
            (tempo ? r.tempo : r.startBeats) = *number;
        }
        else if (a == "--plugin" || a == "--realtime")
        {
            // These two get their own message because they are real options of the tool outside
            // this mode; "unknown option" would mislead.
            error = a + " is not available with --in-process (it renders the plug-in's own code, not a bundle)";
            return false;
        }
        else
        {
            error = "unknown option " + a;
            return false;
        }
    }

    // Help skips the completeness checks below, so --help works alone. A malformed option anywhere
    // on the line still wins, since the loop has already returned by then.
    if (r.help)
        return true;

    if (r.demoDir == juce::File() && r.bass == juce::File())
    {
        error = "--bass (or --demo) is needed";
        return false;
    }

    // A demo needs no output option, because runInProcess gives it a default output file in its
    // folder.
    if (r.demoDir == juce::File() && r.out == juce::File() && r.snapshot == juce::File() && r.report == juce::File())
    {
        error = "--out, --snapshot or --report is needed";
        return false;
    }

    // The play head is created when there is a tempo, so a position alone would have no effect; it
    // is refused rather than ignored.
    if (r.startBeats && ! r.tempo)
    {
        error = "--position needs --tempo";
        return false;
    }

    if (r.scale && r.snapshot == juce::File())
    {
        error = "--scale sizes the --snapshot picture, and there is none";
        return false;
    }

    return true;
}

// getDoubleValue returns 0 for text it cannot read, which would pass as a real value. The
// character check turns words such as "abc", "nan" or "inf" into nullopt first.
std::optional<double> parseNumber (const juce::String& text)
{
    const auto t = text.trim();
    if (t.isEmpty() || ! t.containsOnly ("0123456789.-+eE"))
        return std::nullopt;
    return t.getDoubleValue();
}

// Sets one parameter as a host does: in its own units, as one gesture.
bool setParameter (Processor& p, const juce::String& id, const juce::String& text, juce::String& error)
{
    // The value is fully checked for the parameter's type before anything is changed, so a refused
    // setting leaves the parameter as it was.
    auto* param = p.parameters.getParameter (id);

    if (param == nullptr)
    {
        juce::StringArray ids;
        for (auto* q : static_cast<juce::AudioProcessor&> (p).getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (q))
                ids.add (ranged->paramID);
        error = id + "=" + text + ": unknown parameter id (valid ids: " + ids.joinIntoString (", ") + ")";
        return false;
    }

    double plain = 0.0;

    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param))
    {
        // A choice is matched by name first, and a number is used as a zero-based index when no
        // name fits. "1.0" thus picks the second choice, while "1.5" is not whole, leaves the
        // index at -1 and is refused.
        int index = choice->choices.indexOf (text, true);
        if (const auto number = parseNumber (text); index < 0 && number && *number == std::floor (*number))
            index = (int) *number;
        if (index < 0 || index >= choice->choices.size())
        {
            error = id + "=" + text + ": expected one of " + choice->choices.joinIntoString (", ");
            return false;
        }
        plain = index;
    }
    else if (dynamic_cast<juce::AudioParameterBool*> (param) != nullptr)
    {
        const juce::StringArray on { "1", "on", "true", "yes" }, off { "0", "off", "false", "no" };
        if (on.contains (text, true))
            plain = 1.0;
        else if (off.contains (text, true))
            plain = 0.0;
        else
        {
            error = id + "=" + text + ": expected on or off";
            return false;
        }
    }
    else
    {
        const auto number = parseNumber (text);
        const auto range = param->getNormalisableRange();
        if (! number)
        {
            error = id + "=" + text + ": not a number";
            return false;
        }
        // The range's ends are floats and are shown as floats ("0.1"), so a value
        // is judged as the float it becomes: 0.1 typed is the range's own 0.1f.
        if (const auto asFloat = (float) *number; asFloat < range.start || asFloat > range.end)
        {
            error = id + "=" + text + ": outside " + juce::String (range.start) + " .. " + juce::String (range.end);
            return false;
        }
        plain = *number;
    }

    param->beginChangeGesture();
    // The host interface takes values normalised to 0..1, so the plain value is converted first.
    // The conversion also snaps to the range's step where it has one, so the report can show a
    // slightly different number from the one typed.
    param->setValueNotifyingHost (param->convertTo0to1 ((float) plain));
    param->endChangeGesture();
    return true;
}

// The correction the processor has in force, as the audio thread last left it.
struct CorrectionInForce
{
    bool automatic = false;
    float shiftMs = 0.0f, rotationDeg = 0.0f, focusHz = 0.0f;

    // The comparison is exact, with no tolerance, so even the smallest movement of one field
    // counts as a change and adds an entry to the report's timeline.
    bool operator!= (const CorrectionInForce& o) const
    {
        return automatic != o.automatic || shiftMs != o.shiftMs || rotationDeg != o.rotationDeg || focusHz != o.focusHz;
    }
};

CorrectionInForce readCorrection (Processor& p)
{
    // The automatic correction while it is in force, else the "shift" and
    // "rotation" parameters; the focus the engine turns the phase at (the
    // tracked note once there is one).
    CorrectionInForce c;
    c.automatic = p.isAutoCorrectionActive();
    const auto pair = p.currentCorrection();
    c.shiftMs = pair.shiftMs;
    c.rotationDeg = pair.rotationDeg;
    c.focusHz = p.focusFrequency();
    return c;
}

// Peak and RMS are taken over all channels together: a stereo buffer with one channel constantly
// at 1 and the other silent has a peak of 1 and an RMS of about 0.707. An empty buffer gives 0 for
// both instead of dividing by zero.
juce::var levelsToVar (const juce::AudioBuffer<float>& audio)
{
    double sum = 0.0;
    float peak = 0.0f;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const float v = audio.getSample (c, i);
            peak = std::max (peak, std::abs (v));
            sum += (double) v * v;
        }
    const auto count = (double) audio.getNumChannels() * audio.getNumSamples();
    auto o = std::make_unique<juce::DynamicObject>();
    o->setProperty ("peak", peak);
    o->setProperty ("rms", count > 0 ? std::sqrt (sum / count) : 0.0);
    // DynamicObject is reference counted and the var becomes its owner, so the unique_ptr has to
    // let go here; otherwise both would delete it. The same hand-over is used for each object in
    // the report.
    return juce::var (o.release());
}

// Anything other than 1 becomes stereo, so callers must have limited the count to 1 or 2 and must
// handle an absent kick themselves, as runInProcess does.
juce::AudioChannelSet channelSet (int channels)
{
    return channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
}
} // namespace

// The scale and tempo limits are written out in this text, so they have to be changed along with
// the constants that parse checks against.
juce::String usage()
{
    return "usage: lumo-render --in-process --bass BASS.wav [--kick KICK.wav] [--out OUT.wav]\n"
           "                   [--snapshot EDITOR.png [--scale S]] [--scope-view combined|separate|delta] [--preset NAME]\n"
           "                   [--set ID=VALUE]... [--block N] [--bypass] [--keep-latency]\n"
           "                   [--state-in FILE] [--state-out FILE] [--report FILE.json]\n"
           "       lumo-render --in-process --demo DIR [--snapshot EDITOR.png] [options]\n"
           "\n"
           "  --in-process       run the plug-in's own code in this process instead of loading the bundle\n"
           "  --snapshot FILE    after the render, paint the editor as it then looks into a PNG,\n"
           "                     1148 x 965 at 100 %\n"
           "  --scale S          the window's size in the picture, 0.6 .. 2 (1.5 is 150 %); without it,\n"
           "                     the size the project keeps (100 % for a new one)\n"
           "  --scope-view VIEW  the oscilloscope's Waveform View in the picture\n"
           "  --preset NAME      choose this curve preset (\"Tight\", \"Rounded Pump\", ...) before rendering\n"
           "  --tempo BPM        play the plug-in a song at this tempo (1 to 1000), 4/4\n"
           "  --position BEATS   where the first bass sample lies in that song, in beats (default 0)\n"
           "  --report FILE      a JSON summary, with what the analysis found and when the\n"
           "                     correction in force changed\n"
           "  the other options are lumo-render's own (WAV and AIFF in; --plugin and --realtime\n"
           "  need the bundle and are not available here)\n";
}

// Steps run from cheap to costly, so that bad input is reported before any rendering. Files
// written before a later failure stay on disk.
int runInProcess (const juce::StringArray& args)
{
    Request request;
    juce::String error;

    if (! parse (args, request, error))
    {
        printError (error);
        return exitRefused;
    }

    if (request.help)
    {
        std::cout << usage().toStdString();
        return exitOk;
    }

    auto settings = request.settings;

    if (request.demoDir != juce::File())
    {
        if (! request.demoDir.isDirectory() && ! request.demoDir.createDirectory())
        {
            printError (request.demoDir.getFullPathName() + ": cannot create the folder");
            return exitRefused;
        }

        const auto take = Host::makeDemoTake();
        // A demo replaces any --bass and --kick given. Its takes are written to disk and then read
        // back by the same code as ordinary input, so the rest of the function needs no demo case.
        request.bass = request.demoDir.getChildFile ("bass.wav");
        request.kick = request.demoDir.getChildFile ("kick.wav");
        if (request.out == juce::File())
            request.out = request.demoDir.getChildFile ("bass_processed.wav");

        for (const auto& [file, audio] : { std::pair (request.kick, &take.kick), std::pair (request.bass, &take.bass) })
        {
            if (! Host::writeWavFile (file, *audio, take.sampleRate, error))
            {
                printError (file.getFullPathName() + ": " + error);
                return exitRefused;
            }
        }

        auto preset = Host::demoSettings();
        // The demo's settings go in front, so the user's own --set values are applied after them
        // and win where both name the same parameter.
        settings.insert (settings.begin(), preset.begin(), preset.end());
    }

    //==========================================================================
    Host::AudioFile bass, kick;

    if (! Host::readAudioFile (request.bass, bass, error))
    {
        printError (request.bass.getFullPathName() + ": " + error);
        return exitRefused;
    }

    const int mainChannels = bass.audio.getNumChannels();
    if (mainChannels < 1 || mainChannels > 2)
    {
        printError (request.bass.getFullPathName() + ": has " + juce::String (mainChannels)
                    + " channels; the bass must be mono or stereo");
        return exitRefused;
    }

    // Zero means no kick from here on: the second input bus is disabled, the block buffer gets no
    // extra channels, no onsets are sought and the console line leaves out the kick count.
    int kickChannels = 0;
    if (request.kick != juce::File())
    {
        if (! Host::readAudioFile (request.kick, kick, error))
        {
            printError (request.kick.getFullPathName() + ": " + error);
            return exitRefused;
        }
        kickChannels = kick.audio.getNumChannels();
        // Nothing here resamples, so the two rates must be equal. The lengths may differ; the
        // render loop fills or cuts the kick to fit.
        if (kick.sampleRate != bass.sampleRate || kickChannels > 2)
        {
            printError (request.kick.getFullPathName() + ": "
                        + (kickChannels > 2 ? juce::String ("the kick must be mono or stereo")
                                            : "its sample rate differs from the bass"));
            return exitRefused;
        }
    }

    // Targets are tried before the render, so a path that cannot be written is reported at once
    // and not after a long run.
    for (const auto& target : { request.out, request.snapshot, request.stateOut, request.report })
    {
        if (target != juce::File())
        {
            if (const auto why = Host::checkWritableTarget (target); why.isNotEmpty())
            {
                printError (target.getFullPathName() + ": " + why);
                return exitRefused;
            }
        }
    }

    //==========================================================================
    Processor processor;

    juce::AudioProcessor::BusesLayout layout;
    // JUCE lays the input buses end to end in the process buffer, so this order puts the bass at
    // channel 0 and the kick at channel mainChannels. The copying in the render loop relies on it.
    layout.inputBuses.add (channelSet (mainChannels));
    layout.outputBuses.add (channelSet (mainChannels));
    layout.inputBuses.add (kickChannels > 0 ? channelSet (kickChannels) : juce::AudioChannelSet::disabled());

    if (! processor.setBusesLayout (layout))
    {
        printError ("the plug-in refused the bus layout");
        return exitRefused;
    }

    // State is restored before the settings are applied, so --set changes single values on top of
    // a loaded state; the other way round the state could overwrite them.
    if (request.stateIn != juce::File())
    {
        juce::MemoryBlock state;
        if (! request.stateIn.loadFileAsData (state))
        {
            printError (request.stateIn.getFullPathName() + ": cannot read it");
            return exitRefused;
        }
        processor.setStateInformation (state.getData(), (int) state.getSize());
    }

    for (const auto& [id, value] : settings)
    {
        if (! setParameter (processor, id, value, error))
        {
            printError (error);
            return exitRefused;
        }
    }

    // Open the editor before the render, as a user with the window open would,
    // and work its menus as the user would.
    Editor editor (processor);
    if (request.scale)
        editor.setWindowScale (*request.scale);
    // The menus are found by these exact names, so renaming one in the editor breaks the lookup.
    // Both must exist even when neither option was given.
    auto* viewBox = findControlNamed<juce::ComboBox> (editor, "Waveform View");
    auto* presetsBox = findControlNamed<juce::ComboBox> (editor, "Curve Presets");
    if (viewBox == nullptr || presetsBox == nullptr)
    {
        printError ("the editor has no Waveform View or Curve Presets menu");
        return exitRefused;
    }

    // The notification is synchronous because this function runs no message loop that would
    // deliver a posted one before the render. A view of 0 leaves the menu as the editor set it.
    if (request.scopeView > 0)
        viewBox->setSelectedId (request.scopeView, juce::sendNotificationSync);

    if (request.preset.isNotEmpty())
    {
        // ComboBox reserves id 0 for no selection, so it can serve as "not found" here. Names are
        // compared without regard to case, and the last match is kept.
        int presetId = 0;
        for (int i = 0; i < presetsBox->getNumItems(); ++i)
            if (presetsBox->getItemText (i).equalsIgnoreCase (request.preset))
                presetId = presetsBox->getItemId (i);

        if (presetId == 0)
        {
            juce::StringArray names;
            for (int i = 0; i < presetsBox->getNumItems(); ++i)
                names.add (presetsBox->getItemText (i));
            printError ("--preset " + request.preset + ": expected one of " + names.joinIntoString (", "));
            return exitRefused;
        }

        presetsBox->setSelectedId (presetId, juce::sendNotificationSync);
    }

    //==========================================================================
    // Offline: every block waits for the analysis it posted, so what the editor
    // shows does not depend on how fast this machine is.
    const double rate = bass.sampleRate;
    const int block = request.blockSize;
    processor.setNonRealtime (true);
    processor.prepareToPlay (rate, block);

    // Read after prepareToPlay, since a plug-in may set its latency there, and then taken as
    // constant for the whole render.
    const int latency = processor.getLatencySamples();
    const int inputFrames = bass.audio.getNumSamples();
    // Input sample i comes out at i + latency, so the render runs that much longer to bring out
    // the tail: 48000 input frames with a latency of 480 make 48480.
    const int totalFrames = inputFrames + latency;

    // With a tempo the plug-in hears a song playing, moved on before every block.
    std::unique_ptr<Host::SteadyPlayHead> playHead;
    if (request.tempo)
    {
        playHead = std::make_unique<Host::SteadyPlayHead> (*request.tempo, request.startBeats.value_or (0.0), rate);
        processor.setPlayHead (playHead.get());
    }

    juce::AudioBuffer<float> buffer (mainChannels + kickChannels, block);
    juce::AudioBuffer<float> output (mainChannels, totalFrames);
    juce::MidiBuffer midi;

    // The editor ticks 30 times a second of audio, as it would while playing,
    // and keeps the audio's time: what it shows follows from the audio alone.
    const double tickFrames = rate / 30.0;
    double nextTick = tickFrames;
    double audioSeconds = 0.0;
    // The lambda holds a reference, so audioSeconds must be brought up to date before each
    // timerCallback, as both calls below do.
    editor.setClock ([&audioSeconds] { return audioSeconds; });

    // For the report: the plug-in's own gain-reduction meter, the kicks it
    // tracked, and every change of the correction in force, with the number of
    // kicks tracked by then (the change followed the latest of them).
    float largestReduction = 0.0f;
    int kicksTracked = 0;
    // This is the baseline after state, settings and preparation, so the timeline records changes
    // made during the render and not the starting value.
    auto inForce = readCorrection (processor);

    // Every onset the plug-in recorded and every restart of its envelope, read
    // from its capture after each block, in input samples (latency taken off).
    const auto& ring = processor.captureRing();
    const int decimation = ring.getDecimation();
    // Both cursors start at the ring's present positions, so whatever it already holds is left out
    // of the lists.
    int nextOnsetEntry = ring.nextOnsetEntry();
    uint64_t nextFrame = ring.writePos();
    float lastPhase = -1.0f;
    std::vector<int64_t> heardKicks, envelopeRestarts;
    // Maps a capture frame to the last sample of its group and takes the latency off. With a
    // decimation of 8 and a latency of 100, frame 99 gives 100 * 8 - 1 - 100 = 699. Frames
    // captured early in the latency period give negative results.
    auto inputSampleOfFrame = [decimation, latency] (double frame) { return (int64_t) std::llround ((frame + 1.0) * decimation - 1.0) - latency; };
    juce::Array<juce::var> timeline;

    for (int start = 0; start < totalFrames; start += block)
    {
        const int n = std::min (block, totalFrames - start);
        // The last block may be shorter: 1000 frames in blocks of 512 make 512 and 488. n never
        // exceeds the first allocation, so the memory is reused. The clear is essential, since the
        // buffer still holds the previous block's output and the copies below may fill just part
        // of it.
        buffer.setSize (mainChannels + kickChannels, n, false, false, true);
        buffer.clear();

        // With 1000 input frames and blocks of 512, the second block has 488 samples left. Past
        // the end the difference is negative and is limited to 0, so the plug-in gets silence
        // while its latency drains.
        const int available = juce::jlimit (0, n, inputFrames - start);
        for (int c = 0; c < mainChannels && available > 0; ++c)
            buffer.copyFrom (c, 0, bass.audio, c, start, available);

        // The kick has its own length: a short one is followed by silence, and one longer than the
        // render is cut off.
        const int kickAvailable = juce::jlimit (0, n, kick.audio.getNumSamples() - start);
        for (int c = 0; c < kickChannels && kickAvailable > 0; ++c)
            buffer.copyFrom (mainChannels + c, 0, kick.audio, c, start, kickAvailable);

        if (playHead != nullptr)
            playHead->moveTo (start);

        if (request.bypass)
            processor.processBlockBypassed (buffer, midi);
        else
            processor.processBlock (buffer, midi);

        // Processing is in place, so the first mainChannels channels now hold the result; the kick
        // channels behind them are dropped.
        for (int c = 0; c < mainChannels; ++c)
            output.copyFrom (c, start, buffer, c, 0, n);

        largestReduction = std::max (largestReduction, processor.meterGainReductionDb.load());
        // The onset history is circular and its index wraps at onsetHistorySize. Catching up after
        // each block collects entries before newer ones can take their place.
        for (; nextOnsetEntry != ring.nextOnsetEntry(); nextOnsetEntry = (nextOnsetEntry + 1) % CaptureRing::onsetHistorySize)
        {
            const auto entry = ring.onsetEntry (nextOnsetEntry);
            // The bits above the low 16 hold a frame number, and the low 16 a fraction to be
            // subtracted from it in 65536ths. An entry of (100 << 16) | 0x4000 means 100 - 0.25 =
            // 99.75.
            const double frame = (double) (entry >> 16) - (double) (entry & 0xffff) / 65536.0;
            heardKicks.push_back (inputSampleOfFrame (frame));
        }
        // Updated before the correction is compared, so a change in this block is counted as
        // following the kicks found in the same block.
        kicksTracked = (int) heardKicks.size();
        for (const auto end = ring.writePos(); nextFrame < end; ++nextFrame)
        {
            const float phase = ring.at (nextFrame).curvePhase;
            // A negative phase means no curve is running. A restart is a step from negative to
            // non-negative or a fall in phase: the sequence -1, 0, 0.4, 0.8, 0.1 gives restarts at
            // 0 and at 0.1. lastPhase begins at -1, so a first non-negative frame counts too.
            if (phase >= 0.0f && (lastPhase < 0.0f || phase < lastPhase))
                envelopeRestarts.push_back (inputSampleOfFrame ((double) nextFrame));
            lastPhase = phase;
        }

        // The correction is looked at once per block, so a change is dated to the block's end: one
        // in the 512 frames from 1024 gets frame 1536. This counts rendered frames with the
        // latency included, unlike the kick and restart times.
        if (const auto now = readCorrection (processor); now != inForce)
        {
            inForce = now;
            auto change = std::make_unique<juce::DynamicObject>();
            change->setProperty ("frame", start + n);
            change->setProperty ("timeS", (start + n) / rate);
            change->setProperty ("afterKick", kicksTracked);
            change->setProperty ("autoApplied", now.automatic);
            change->setProperty ("shiftMs", now.shiftMs);
            change->setProperty ("rotationDeg", now.rotationDeg);
            change->setProperty ("focusHz", now.focusHz);
            timeline.add (juce::var (change.release()));
        }

        // A large block can span several ticks, hence the loop. At 48000 Hz a first block of 4096
        // frames runs the ticks due at 1600 and 3200 and leaves the one at 4800 for the next
        // block. Each tick has its own time but sees the processor as it stands after the whole
        // block.
        while ((double) (start + n) >= nextTick)
        {
            audioSeconds = nextTick / rate;
            editor.timerCallback();
            nextTick += tickFrames;
        }
    }

    // One more tick at the very end, so the picture reflects the last block even when no regular
    // tick fell on it.
    audioSeconds = totalFrames / rate;
    editor.timerCallback();

    //==========================================================================
    if (request.snapshot != juce::File())
    {
        // A factor of 1 gives one pixel per unit of the editor's bounds, so the picture's size
        // does not depend on the display's own scaling.
        const auto picture = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
        juce::MemoryOutputStream png;
        juce::PNGImageFormat().writeImageToStream (picture, png);

        if (! Host::writeBinaryFile (request.snapshot, png.getMemoryBlock(), error))
        {
            printError (request.snapshot.getFullPathName() + ": " + error);
            return exitRefused;
        }
    }

    // The output with the latency removed, sample for sample in line with the bass. The copy
    // always fits, because output is exactly latency frames longer than the input. Measurements
    // use this buffer whether or not --keep-latency is set.
    juce::AudioBuffer<float> aligned (mainChannels, inputFrames);
    for (int c = 0; c < mainChannels; ++c)
        aligned.copyFrom (c, 0, output, c, latency, inputFrames);

    if (request.out != juce::File())
    {
        // With 48000 input frames and a latency of 480, the file holds 48480 frames from the start
        // of the output when latency is kept, else 48000 frames from sample 480.
        juce::AudioBuffer<float> written (mainChannels, request.keepLatency ? totalFrames : inputFrames);
        for (int c = 0; c < mainChannels; ++c)
            written.copyFrom (c, 0, output, c, request.keepLatency ? 0 : latency, written.getNumSamples());

        if (! Host::writeWavFile (request.out, written, rate, error))
        {
            printError (request.out.getFullPathName() + ": " + error);
            return exitRefused;
        }
    }

    // The state is taken after the render, so it includes the settings and the preset as well as
    // anything processing itself changed.
    if (request.stateOut != juce::File())
    {
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        if (! Host::writeBinaryFile (request.stateOut, state, error))
        {
            printError (request.stateOut.getFullPathName() + ": " + error);
            return exitRefused;
        }
    }

    // These onsets are found in the kick file itself and not taken from heardKicks, so the before
    // and after figures do not depend on what the plug-in detected. They are computed without a
    // report too, as the console line prints them.
    const auto onsets = kickChannels > 0 ? Host::findKickOnsets (kick.audio, rate) : std::vector<int>();
    const auto figures = Host::measureKickBassFigures (kick.audio, bass.audio, aligned, rate, onsets);

    if (request.report != juce::File())
    {
        auto report = std::make_unique<juce::DynamicObject>();
        report->setProperty ("plugin", processor.getName());
       #ifdef JucePlugin_Manufacturer
        report->setProperty ("vendor", JucePlugin_Manufacturer);
       #endif
       #ifdef JucePlugin_VersionString
        report->setProperty ("version", JucePlugin_VersionString);
       #endif
        report->setProperty ("inProcess", true);
        report->setProperty ("bass", request.bass.getFullPathName());
        // An empty var is written as JSON null, so the key is present whether or not the option
        // was given.
        report->setProperty ("kick", request.kick != juce::File() ? juce::var (request.kick.getFullPathName()) : juce::var());
        report->setProperty ("out", request.out != juce::File() ? juce::var (request.out.getFullPathName()) : juce::var());
        report->setProperty ("sampleRate", rate);
        report->setProperty ("channels", mainChannels);
        report->setProperty ("kickChannels", kickChannels);
        report->setProperty ("blockSize", block);
        report->setProperty ("latencySamples", latency);
        report->setProperty ("latencyTrimmed", ! request.keepLatency);
        report->setProperty ("bypass", request.bypass);
        report->setProperty ("framesRendered", (juce::int64) totalFrames);
        if (auto* trigger = processor.parameters.getParameter ("trigger"))
            report->setProperty ("trigger", trigger->getCurrentValueAsText());
        report->setProperty ("tempo", request.tempo ? juce::var (*request.tempo) : juce::var());
        report->setProperty ("startBeats", request.tempo ? juce::var (request.startBeats.value_or (0.0)) : juce::var());

        // Each parameter is reported twice under its ID: as a number in its own units and as the
        // text the parameter shows for it.
        auto parameters = std::make_unique<juce::DynamicObject>();
        auto texts = std::make_unique<juce::DynamicObject>();
        for (auto* q : static_cast<juce::AudioProcessor&> (processor).getParameters())
        {
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (q))
            {
                parameters->setProperty (ranged->paramID, ranged->convertFrom0to1 (ranged->getValue()));
                texts->setProperty (ranged->paramID, ranged->getCurrentValueAsText());
            }
        }
        report->setProperty ("parameters", juce::var (parameters.release()));
        report->setProperty ("parameterText", juce::var (texts.release()));
        report->setProperty ("input", levelsToVar (bass.audio));
        report->setProperty ("output", levelsToVar (aligned));
        // The plug-in's own meter: the largest reduction its ducking applied in any block.
        report->setProperty ("maxGainReductionDb", largestReduction);

        auto analysis = std::make_unique<juce::DynamicObject>();
        const float fundamental = processor.bassFundamentalHz.load();
        // A fundamental of 0 or less means that none was found, and is reported as null rather
        // than as a frequency.
        analysis->setProperty ("bassFundamentalHz", fundamental > 0.0f ? juce::var (fundamental) : juce::var());
        analysis->setProperty ("autoApplied", inForce.automatic);
        auto correction = std::make_unique<juce::DynamicObject>();
        const auto current = processor.currentCorrection();
        correction->setProperty ("shiftMs", current.shiftMs);
        correction->setProperty ("rotationDeg", current.rotationDeg);
        correction->setProperty ("focusHz", processor.focusFrequency());
        correction->setProperty ("invert", processor.invertParam->load() >= 0.5f);
        analysis->setProperty ("correction", juce::var (correction.release()));
        analysis->setProperty ("measurementValid", processor.measurementValid.load());
        analysis->setProperty ("kicksTracked", kicksTracked);
        // Each kick the plug-in heard: where it began and its peak until the
        // next one (150 ms at most), read from the kick file.
        juce::Array<juce::var> kicks;
        for (size_t k = 0; k < heardKicks.size(); ++k)
        {
            // Taking off the latency can put an onset before the file's first sample, so the peak
            // search starts at 0 at the earliest, while timeS keeps the unclamped time. At 48000
            // Hz the window is 7200 samples: a kick at 1000 would end at 8200, but a next one at
            // 5000 ends it there.
            const auto start = std::max<int64_t> (0, heardKicks[k]);
            auto end = start + (int64_t) (0.15 * rate);
            if (k + 1 < heardKicks.size())
                end = std::min (end, heardKicks[k + 1]);
            float peak = 0.0f;
            for (int c = 0; c < kick.audio.getNumChannels(); ++c)
                for (auto i = start; i < std::min<int64_t> (end, kick.audio.getNumSamples()); ++i)
                    peak = std::max (peak, std::abs (kick.audio.getSample (c, (int) i)));
            auto entry = std::make_unique<juce::DynamicObject>();
            entry->setProperty ("timeS", (double) heardKicks[k] / rate);
            entry->setProperty ("peak", peak);
            kicks.add (juce::var (entry.release()));
        }
        analysis->setProperty ("kicks", kicks);
        // Like the kick times, these are seconds on the input's time line, with the latency
        // already taken off.
        juce::Array<juce::var> restarts;
        for (const auto r : envelopeRestarts)
            restarts.add ((double) r / rate);
        analysis->setProperty ("envelopeRestarts", restarts);
        analysis->setProperty ("timeline", timeline);
        analysis->setProperty ("lowBand", Host::figuresToVar (figures));
        report->setProperty ("analysis", juce::var (analysis.release()));

        if (! Host::writeTextFile (request.report, juce::JSON::toString (juce::var (report.release())) + "\n", error))
        {
            printError (request.report.getFullPathName() + ": " + error);
            return exitRefused;
        }
    }

    processor.releaseResources();
    // The processor was declared before playHead and so outlives it; dropping the pointer here
    // keeps it from referring to a destroyed play head.
    processor.setPlayHead (nullptr);

    std::cout << "lumo-render: rendered " << inputFrames << " frames at " << rate << " Hz in process";
    if (kickChannels > 0)
        std::cout << "; " << kicksTracked << (kicksTracked == 1 ? " kick" : " kicks") << " heard";
    // In process we can say what the analysis found: the note, the correction
    // it settled on and how kick and bass now add up.
    if (const float hz = processor.bassFundamentalHz.load(); hz > 0.0f)
    {
        static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
        // MIDI numbering puts 440 Hz at 69 with 12 steps to the octave. 55 Hz gives 69 - 36 = 33,
        // which has remainder 9, so A, and octave 33 / 12 - 1 = 1: "A1".
        const int note = (int) std::lround (69.0 + 12.0 * std::log2 (hz / 440.0));
        // In C++ the remainder of a negative number is negative, so 12 is added and the remainder
        // taken again to keep the index within the table: -3 becomes 9.
        std::cout << "; bass note " << juce::String (hz, 1) << " Hz (" << names[((note % 12) + 12) % 12]
                  << (note / 12 - 1) << ")";
    }
    if (processor.isAutoCorrectionActive())
    {
        const auto c = processor.currentCorrection();
        std::cout << "; auto correction " << juce::String (c.shiftMs, 3) << " ms, "
                  << juce::String (c.rotationDeg, 2) << " deg";
        // The last timeline entry tells when the present correction came into force. An empty
        // timeline means it was the same from the start, so there is no kick to name.
        if (! timeline.isEmpty())
            std::cout << " (applied after kick " << (int) timeline.getLast()["afterKick"] << " of " << kicksTracked << ")";
    }
    // With no window measured there is nothing to compare, so this part of the line is left out.
    if (figures.windows > 0)
        std::cout << "; below " << (int) Host::lowBandHz << " Hz after each kick: correlation "
                  << juce::String (figures.correlationBefore, 2) << " -> " << juce::String (figures.correlationAfter, 2)
                  << ", kick + bass " << juce::String (figures.sumEnergyBeforeDb, 1) << " -> "
                  << juce::String (figures.sumEnergyAfterDb, 1) << " dB";
    if (request.snapshot != juce::File())
        std::cout << "; editor picture in " << request.snapshot.getFullPathName().toStdString();
    std::cout << std::endl;
    return exitOk;
}
} // namespace Quillon::Snapshot
