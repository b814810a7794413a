/*
 * Loads a built plug-in bundle, drives it the way a host would and measures what comes out.
 * Loading picks the VST3 or LV2 format, creates the instance and ties the plug-in's string ids to
 * the host's parameter objects; the later lookups by id go through that table. Changing or
 * querying the bus layout releases the plug-in, so the working order is layout, then prepare, then
 * render. Rendering relies on the latency and block size that preparing settled. The free
 * functions at the end work on plain buffers and need no plug-in.
 */
#include "PluginHost.h"

#include "shell/JuceCompat.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#ifndef LUMO_VST3_BUNDLE
 #define LUMO_VST3_BUNDLE ""
#endif
#ifndef LUMO_LV2_BUNDLE
 #define LUMO_LV2_BUNDLE ""
#endif
#ifndef LUMO_LV2_URI
 #define LUMO_LV2_URI ""
#endif

namespace Quillon::Host
{
namespace
{
// The plug-in's parameter ids in host order. A VST3 host never sees these
// strings, only the numeric ids the JUCE wrapper derives from them, so we keep
// the list here and resolve each one against what the bundle reports.
const char* const knownParameterIds[] = {
    "shift",  "frequency", "depth",      "threshold",  "attack",    "release", "invert", "rotation",
    "follow", "mix",       "lowBand",    "rate",       "timing",    "length",  "gridOffset",
    "followMode", "lookahead", "post",   "snap",       "showKick",  "showIn",  "showOut", "trigger",
};

// The numeric VST3 parameter id the JUCE wrapper gives a string id: its string
// hash with the top bit cleared (some hosts refuse negative ids).
juce::String vst3IdFor (const juce::String& id)
{
    // The cast to unsigned comes first so the mask works on the raw bits: a hash of -2 is
    // 0xfffffffe, which becomes 0x7ffffffe and prints as 2147483646.
    const auto hash = static_cast<juce::uint32> (id.hashCode()) & 0x7fffffffu;
    // mapParameters() compares this with the hosted parameter's id as text, so it has to be the
    // plain decimal form.
    return juce::String (hash);
}

juce::AudioChannelSet channelSetFor (int channels)
{
    // Zero channels means a disabled bus, which is how makeLayout() switches the sidechain off.
    if (channels <= 0)
        return juce::AudioChannelSet::disabled();

    return juce::AudioChannelSet::canonicalChannelSet (channels);
}

// Strict number parsing: the whole text must be a finite number.
std::optional<double> parseNumber (const juce::String& text)
{
    const auto trimmed = text.trim();

    if (trimmed.isEmpty())
        return std::nullopt;

    // Held in a named string because `end` points into its buffer and is read after the strtod
    // call.
    const auto utf8 = trimmed.toStdString();
    char* end = nullptr;
    const double value = std::strtod (utf8.c_str(), &end);

    // Three kinds of text fail here: "abc" leaves `end` at the start, "12x" stops at the x, and
    // "inf", "nan" or an overflowing "1e999" parse but are not finite.
    if (end == utf8.c_str() || *end != '\0' || ! std::isfinite (value))
        return std::nullopt;

    return value;
}

juce::String formatPlain (double value)
{
    // Six decimals guarantee a decimal point, so trimming zeros cannot eat into a whole number:
    // 100 goes "100.000000", "100.", "100". The zeros must go before the point, or the point would
    // not be at the end to be trimmed.
    return juce::String (value, 6).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
}
} // namespace

juce::File defaultBundle()
{
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("LUMO_VST3", {});

    // A relative path is resolved against the working directory; an absolute one is taken as it
    // stands.
    if (fromEnvironment.isNotEmpty())
        return juce::File::getCurrentWorkingDirectory().getChildFile (fromEnvironment);

    return juce::File (juce::String (LUMO_VST3_BUNDLE));
}

juce::File defaultLv2Bundle()
{
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("LUMO_LV2", {});

    if (fromEnvironment.isNotEmpty())
        return juce::File::getCurrentWorkingDirectory().getChildFile (fromEnvironment);

    const juce::String built (LUMO_LV2_BUNDLE);
    return built.isNotEmpty() ? juce::File (built) : juce::File();
}

bool lv2HostingAvailable()
{
   #if JUCE_PLUGINHOST_LV2
    // Compiled-in hosting is not enough: loadLv2() looks the plug-in up by its URI, so one must
    // have been set as well.
    return juce::String (LUMO_LV2_URI).isNotEmpty();
   #else
    return false;
   #endif
}

//==============================================================================
std::unique_ptr<PluginHost> PluginHost::load (const juce::File& bundle, juce::String& error,
                                              double initialSampleRate, int initialBlockSize)
{
    // Kept for the error messages, which start with the bundle's path so a user can tell which one
    // failed.
    const auto path = bundle.getFullPathName();

    if (! bundle.exists())
    {
        error = path + ": no such plug-in bundle";
        return nullptr;
    }

    // The extension alone picks the format; anything not named .lv2 is tried as a VST3.
    if (bundle.hasFileExtension (".lv2"))
        return loadLv2 (bundle, error, initialSampleRate, initialBlockSize);

    auto format = std::make_unique<juce::VST3PluginFormat>();
    juce::OwnedArray<juce::PluginDescription> types;
    format->findAllTypesForFile (types, vst3FileForHosting (bundle).getFullPathName());

    if (types.isEmpty())
    {
        error = path + ": not a loadable VST3 plug-in";
        return nullptr;
    }

    // A bundle may describe several plug-ins; the first one found is used. The description is
    // copied into the host object, so it outlives the local `types` array.
    return instantiate (std::move (format), *types[0], path, initialSampleRate, initialBlockSize, error);
}

// The last step shared by both formats. The format object is moved into the new host together with
// the instance it created, and on failure it is dropped here.
std::unique_ptr<PluginHost> PluginHost::instantiate (std::unique_ptr<juce::AudioPluginFormat> format,
                                                     const juce::PluginDescription& description, const juce::String& path,
                                                     double initialSampleRate, int initialBlockSize, juce::String& error)
{
    juce::String reason;
    auto instance = format->createInstanceFromDescription (description, initialSampleRate, initialBlockSize, reason);

    if (instance == nullptr)
    {
        error = path + ": the plug-in could not be created" + (reason.isNotEmpty() ? " (" + reason + ")" : juce::String());
        return nullptr;
    }

    // Plain new instead of std::make_unique, because the constructor is private and make_unique
    // could not reach it.
    return std::unique_ptr<PluginHost> (new PluginHost (std::move (format), std::move (instance), description));
}

std::unique_ptr<PluginHost> PluginHost::loadLv2 (const juce::File& bundle, juce::String& error,
                                                 double initialSampleRate, int initialBlockSize)
{
    const auto path = bundle.getFullPathName();

   #if JUCE_PLUGINHOST_LV2
    // An LV2 host finds a plug-in by its URI among the bundles in the folders it
    // searches: here the bundle's own folder. JUCE also searches the usual
    // places (~/.lv2, /usr/lib/lv2), where an installed copy would answer to the
    // same URI; the bundle's modification time tells the two apart.
    auto format = std::make_unique<juce::LV2PluginFormat>();
    // Called for its effect on `format`: the list it returns is dropped, and the lookup by URI
    // below relies on this folder having been searched.
    format->searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), false, false);

    juce::OwnedArray<juce::PluginDescription> types;
    format->findAllTypesForFile (types, LUMO_LV2_URI);

    if (types.isEmpty())
    {
        error = path + ": not a loadable LV2 plug-in (no " + juce::String (LUMO_LV2_URI) + " in it)";
        return nullptr;
    }

    // Refusing here is better than carrying on, since a render through the wrong copy would look
    // like a normal result.
    if (types[0]->lastFileModTime != bundle.getLastModificationTime())
    {
        error = path + ": another bundle with the same URI answers first (an installed copy in ~/.lv2 or /usr/lib/lv2?)";
        return nullptr;
    }

    return instantiate (std::move (format), *types[0], path, initialSampleRate, initialBlockSize, error);
   #else
    juce::ignoreUnused (initialSampleRate, initialBlockSize);
    error = path + ": this build hosts VST3 only";
    return nullptr;
   #endif
}

// The table is built in the body, once all members are set, because mapParameters() reads both the
// instance's parameters and the description's format name.
PluginHost::PluginHost (std::unique_ptr<juce::AudioPluginFormat> formatIn,
                        std::unique_ptr<juce::AudioPluginInstance> instanceIn, juce::PluginDescription description)
    : format (std::move (formatIn)), plugin (std::move (instanceIn)), desc (std::move (description))
{
    mapParameters();
}

bool PluginHost::isLv2() const
{
    // The answer decides how parameter ids are spelled in mapParameters() and whether prepare()
    // runs a silent block.
    return desc.pluginFormatName == "LV2";
}

PluginHost::~PluginHost()
{
    // Runs before the members are destroyed, so a prepared instance is still alive to be told to
    // let go of its resources.
    release();
}

// Fills idToParameter, once per host object. It first indexes the hosted parameters by the id the
// host sees, then translates each known string id to that form and looks it up. The stored
// pointers belong to the plug-in instance and are valid as long as it lives.
void PluginHost::mapParameters()
{
    std::map<juce::String, juce::AudioProcessorParameter*> byHostId;

    for (auto* p : plugin->getParameters())
        if (auto* hosted = dynamic_cast<juce::AudioPluginInstance::HostedParameter*> (p))
            byHostId[hosted->getParameterID()] = p;

    // JUCE's LV2 host names a parameter the plug-in describes (rather than a
    // control port) "des:" and its URI: the plug-in's URI and the id.
    const auto hostIdFor = [this] (const juce::String& id)
    { return isLv2() ? "des:" + juce::String (LUMO_LV2_URI) + ":" + id : vst3IdFor (id); };

    for (const auto* id : knownParameterIds)
    {
        const auto found = byHostId.find (hostIdFor (id));

        // An id the bundle does not report is left out without an error here; setParameter() later
        // refuses it as unknown.
        if (found != byHostId.end())
            idToParameter.emplace_back (id, found->second);
    }

    // The list above is in a fixed order of its own, so sorting by the index the bundle reports is
    // what makes parameterIds() follow the real host order.
    std::sort (idToParameter.begin(), idToParameter.end(),
               [] (const auto& a, const auto& b) { return a.second->getParameterIndex() < b.second->getParameterIndex(); });
}

//==============================================================================
juce::AudioProcessor::BusesLayout PluginHost::makeLayout (int mainChannels, int sidechainChannels)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channelSetFor (mainChannels));
    // The sidechain bus is added even with 0 channels, as a disabled bus, so its place at input
    // index 1 is kept. makeLayout (2, 1) gives stereo and mono in, stereo out.
    layout.inputBuses.add (channelSetFor (sidechainChannels));
    layout.outputBuses.add (channelSetFor (mainChannels));
    return layout;
}

bool PluginHost::supportsLayout (const juce::AudioProcessor::BusesLayout& layout)
{
    release();
    // This asks without applying anything, but the plug-in stays released afterwards and needs
    // prepare() before it can render again.
    return plugin->checkBusesLayoutSupported (layout);
}

bool PluginHost::setLayout (int mainChannelCount, int sidechainChannelCount)
{
    // Buses may not change while the plug-in is running. Whether the layout is taken or refused,
    // prepare() has to follow before the next render.
    release();
    auto layout = makeLayout (mainChannelCount, sidechainChannelCount);

    // A plug-in without the sidechain bus still takes the main buses.
    while (layout.inputBuses.size() > plugin->getBusCount (true))
        layout.inputBuses.removeLast();

    return plugin->setBusesLayout (layout);
}

int PluginHost::mainChannels() const
{
    // Read from the output side; makeLayout() gives main in and main out the same width.
    return plugin->getBusCount (false) > 0 ? plugin->getChannelCountOfBus (false, 0) : 0;
}

int PluginHost::sidechainChannels() const
{
    // The sidechain is the second input bus, so a plug-in with fewer than two has none.
    if (plugin->getBusCount (true) < 2)
        return 0;

    auto* bus = plugin->getBus (true, 1);
    return bus != nullptr && bus->isEnabled() ? bus->getNumberOfChannels() : 0;
}

//==============================================================================
void PluginHost::setNonRealtime (bool offline)
{
    plugin->setNonRealtime (offline);
}

void PluginHost::prepare (double sampleRate, int blockSize)
{
    // The plug-in settles its latency while it activates, but JUCE's VST3 host
    // asks for it just before activating and otherwise learns the new value only
    // through a restart request that waits for the message loop. Activating a
    // second time at the same rate and block size reads the settled value at once.
    for (int pass = 0; pass < 2; ++pass)
    {
        // On the second pass this undoes the first activation, which is what makes the plug-in
        // start afresh.
        release();
        plugin->setRateAndBufferSizeDetails (sampleRate, blockSize);
        plugin->prepareToPlay (sampleRate, blockSize);
        // Set inside the loop, not after it: release() does nothing unless this flag is on, so the
        // second pass would otherwise activate on top of the first.
        prepared = true;

        // An LV2 plug-in reports its latency through an output port, which the
        // host reads only after a run: one block of silence tells it, and the
        // second pass starts the plug-in afresh.
        if (pass == 0 && isLv2())
        {
            // Processing is in place, so the one buffer must be wide enough for whichever side has
            // more channels.
            juce::AudioBuffer<float> silence (std::max (plugin->getTotalNumInputChannels(),
                                                        plugin->getTotalNumOutputChannels()), blockSize);
            silence.clear();
            juce::MidiBuffer none;
            plugin->processBlock (silence, none);
        }
    }

    // render() caps its block size and times its realtime pacing with these two. release() leaves
    // them as they are, so `prepared` is what tells whether they are in force.
    preparedRate = sampleRate;
    preparedBlock = blockSize;
}

void PluginHost::release()
{
    // The flag makes repeated calls harmless: layout changes, prepare() and the destructor can
    // each call this without checking first.
    if (prepared)
        plugin->releaseResources();

    prepared = false;
}

int PluginHost::latencySamples() const
{
    // Read this after prepare(), which runs its two passes to settle the value.
    return plugin->getLatencySamples();
}

//==============================================================================
juce::StringArray PluginHost::parameterIds() const
{
    juce::StringArray ids;

    for (const auto& entry : idToParameter)
        ids.add (entry.first);

    return ids;
}

juce::AudioProcessorParameter* PluginHost::parameter (const juce::String& id) const
{
    // The match is exact and case-sensitive. The table is short, so a linear search does.
    for (const auto& entry : idToParameter)
        if (entry.first == id)
            return entry.second;

    return nullptr;
}

std::optional<ParameterInfo> PluginHost::parameterInfo (const juce::String& id) const
{
    auto* p = parameter (id);

    if (p == nullptr)
        return std::nullopt;

    ParameterInfo info;
    info.id = id;
    info.name = p->getName (256);
    info.label = p->getLabel();
    info.defaultNormalised = p->getDefaultValue();
    info.hostIndex = p->getParameterIndex();

    const int steps = p->getNumSteps();

    // Needing at least two steps keeps the division by steps - 1 below, and the same one in
    // setParameterPlain(), away from zero.
    if (p->isDiscrete() && steps >= 2)
    {
        info.kind = ParameterInfo::Kind::discrete;

        // Choice names are read by asking for the text at evenly spaced positions: with three
        // choices these are 0, 0.5 and 1.
        for (int i = 0; i < steps; ++i)
            info.choices.add (p->getText ((float) i / (float) (steps - 1), 256));

        info.minimum = 0.0f;
        info.maximum = (float) (steps - 1);
    }
    else
    {
        // The host learns a range the way a user does: from the texts at both ends.
        info.kind = ParameterInfo::Kind::continuous;
        // getFloatValue() reads the leading number and ignores what follows, so a text such as
        // "-24 dB" gives -24.
        info.minimum = p->getText (0.0f, 256).getFloatValue();
        info.maximum = p->getText (1.0f, 256).getFloatValue();
    }

    return info;
}

// Text is tried in a fixed order for discrete parameters: a choice's name, then the true/false
// words for a switch, then a whole-number index. Continuous parameters take a number and nothing
// else. The range check is left to setParameterPlain() in both cases.
bool PluginHost::setParameter (const juce::String& id, const juce::String& value, juce::String& error)
{
    const auto info = parameterInfo (id);

    if (! info)
    {
        error = id + "=" + value + ": unknown parameter id (valid ids: " + parameterIds().joinIntoString (", ") + ")";
        return false;
    }

    const auto text = value.trim();

    if (info->kind == ParameterInfo::Kind::continuous)
    {
        const auto number = parseNumber (text);

        if (! number)
        {
            error = id + "=" + value + ": not a number";
            return false;
        }

        return setParameterPlain (id, *number, error);
    }

    // Names are compared without regard to case and win over indices: if the choices were "4", "2"
    // and "1", the text "2" would pick the second one, not index 2.
    int index = info->choices.indexOf (text, true);

    // The extra words apply just to a two-way choice that reads exactly Off and On, so another
    // two-way choice cannot be set by "true".
    if (index < 0 && info->choices.size() == 2 && info->choices[0] == "Off" && info->choices[1] == "On")
    {
        if (text.equalsIgnoreCase ("false") || text.equalsIgnoreCase ("no"))
            index = 0;
        else if (text.equalsIgnoreCase ("true") || text.equalsIgnoreCase ("yes"))
            index = 1;
    }

    if (index < 0)
    {
        const auto number = parseNumber (text);

        // A fraction is refused rather than rounded: "1.5" fails here. With three choices "3"
        // passes this test and is then refused as out of range.
        if (! number || *number != std::floor (*number))
        {
            error = id + "=" + value + ": not one of " + info->choices.joinIntoString (", ")
                    + " (or an index 0.." + juce::String (info->choices.size() - 1) + ")";
            return false;
        }

        return setParameterPlain (id, *number, error);
    }

    return setParameterPlain (id, index, error);
}

bool PluginHost::setParameterPlain (const juce::String& id, double plainValue, juce::String& error)
{
    const auto info = parameterInfo (id);

    if (! info)
    {
        error = id + ": unknown parameter id (valid ids: " + parameterIds().joinIntoString (", ") + ")";
        return false;
    }

    // The ends come from displayed text, rounded to the parameter's step, so allow
    // a hair of slack rather than refuse the very value the plug-in shows.
    const double slack = 1.0e-6 * std::max (1.0, (double) info->maximum - (double) info->minimum);

    // The finite test is needed on its own, because both comparisons are false for a NaN. For a
    // range of -24 to 24 the slack is 0.000048, so 24.00001 passes and 24.001 does not.
    if (! std::isfinite (plainValue) || plainValue < info->minimum - slack || plainValue > info->maximum + slack)
    {
        error = id + "=" + formatPlain (plainValue) + ": out of range " + formatPlain (info->minimum) + " to "
                + formatPlain (info->maximum) + (info->label.isNotEmpty() ? " " + info->label : juce::String());
        return false;
    }

    // Not null: parameterInfo() has already found the same id.
    auto* p = parameter (id);
    float normalised = 0.0f;

    if (info->kind == ParameterInfo::Kind::discrete)
    {
        // Rounding removes what the slack let through. Index 1 of three choices becomes 1 / 2 =
        // 0.5, the same position parameterInfo() read that choice's name from.
        normalised = (float) (std::round (plainValue) / (double) (info->choices.size() - 1));
    }
    else
    {
        // The plug-in converts its own units, skew and step included.
        normalised = p->getValueForText (juce::String (plainValue, 6));
    }

    // The clamp guards against a conversion that lands slightly outside 0..1, which the slack
    // above makes possible.
    p->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, normalised));
    return true;
}

bool PluginHost::setParameterNormalised (const juce::String& id, float normalised)
{
    auto* p = parameter (id);

    if (p == nullptr)
        return false;

    // Unlike setParameterPlain(), a value outside 0..1 is pulled to the nearest end without an
    // error.
    p->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, normalised));
    return true;
}

double PluginHost::plainValue (const juce::String& id) const
{
    auto* p = parameter (id);

    // An unknown id reads as 0.0, the same as a real zero; use parameter() where the two must be
    // told apart.
    if (p == nullptr)
        return 0.0;

    const int steps = p->getNumSteps();

    // The reverse of setParameterPlain(): 0.5 with three steps is 0.5 * 2 = 1. Rounding absorbs
    // the float error of positions such as 1/3.
    if (p->isDiscrete() && steps >= 2)
        return (double) juce::roundToInt (p->getValue() * (float) (steps - 1));

    // Taken from the displayed text, so the result is in the parameter's own units but no finer
    // than what the plug-in shows.
    return p->getText (p->getValue(), 256).getDoubleValue();
}

juce::String PluginHost::textValue (const juce::String& id) const
{
    auto* p = parameter (id);
    return p != nullptr ? p->getText (p->getValue(), 256) : juce::String();
}

juce::AudioProcessorParameter* PluginHost::bypassParameter() const
{
    return plugin->getBypassParameter();
}

//==============================================================================
juce::MemoryBlock PluginHost::getState()
{
    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    return state;
}

void PluginHost::setState (const juce::MemoryBlock& state)
{
    plugin->setStateInformation (state.getData(), (int) state.getSize());
}

//==============================================================================
void PluginHost::processBlock (juce::AudioBuffer<float>& buffer, bool bypassed)
{
    // The buffer is a member reused from call to call. Events the plug-in wrote into it during one
    // block would otherwise be fed back as input to the next.
    midi.clear();

    if (bypassed)
        plugin->processBlockBypassed (buffer, midi);
    else
        plugin->processBlock (buffer, midi);
}

juce::int64 PluginHost::framesToRender (juce::int64 bassFrames) const
{
    // With 48000 frames of bass and a latency of 480 this is 48480: the extra frames push the last
    // of the bass out of the plug-in.
    return bassFrames + latencySamples();
}

juce::AudioBuffer<float> PluginHost::render (const juce::AudioBuffer<float>& bass, const juce::AudioBuffer<float>* kick,
                                             const RenderOptions& options)
{
    jassert (prepared);

    // At least 1, so that `mains - 1` below is a valid channel index even when no main output is
    // reported.
    const int mains = std::max (1, mainChannels());
    const int sides = sidechainChannels();
    const int latency = latencySamples();
    // Never hand the plug-in a block larger than the one it was prepared for.
    const int blockSize = juce::jlimit (1, std::max (1, preparedBlock), options.blockSize);
    const juce::int64 bassFrames = bass.getNumSamples();
    const juce::int64 total = framesToRender (bassFrames);
    const int outChannels = std::max (1, bass.getNumChannels());
    // Frames dropped from the front of the output. With them gone, the output is exactly as long
    // as the bass.
    const int trim = options.keepLatency ? 0 : latency;

    juce::AudioBuffer<float> output (outChannels, (int) (total - trim));
    output.clear();

    // One buffer serves as input and output, so it has to hold main plus sidechain channels or all
    // outputs, whichever is more.
    const int blockChannels = std::max (mains + sides, plugin->getTotalNumOutputChannels());
    juce::AudioBuffer<float> block (blockChannels, blockSize);

    const double startMs = juce::Time::getMillisecondCounterHiRes();
    // The fallback just keeps the pacing arithmetic below from dividing by zero.
    const double sampleRate = preparedRate > 0.0 ? preparedRate : 48000.0;

    for (juce::int64 pos = 0; pos < total; pos += blockSize)
    {
        // The last block may be short: 1000 frames in blocks of 512 run as 512 and 488.
        const int n = (int) std::min<juce::int64> (blockSize, total - pos);

        if (options.beforeBlock)
            options.beforeBlock (pos);

        // The view shares the block's memory and merely limits the length to n, so the audio is
        // not copied or reallocated.
        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), blockChannels, n);
        // The memory still holds the previous block's output. Without the clear it would sound
        // wherever feed() writes nothing, such as past a source's end or on an unfed sidechain.
        view.clear();

        // Feeds channels [first, first + count) from `source`, wrapping its channels
        // (a mono source fills every channel), silence past its end.
        auto feed = [&] (const juce::AudioBuffer<float>& source, int first, int count)
        {
            if (source.getNumChannels() == 0 || pos >= source.getNumSamples())
                return;

            // A source that ends inside this block fills its first part, and the cleared rest
            // stays silent.
            const int available = (int) std::min<juce::int64> (n, source.getNumSamples() - pos);

            for (int c = 0; c < count; ++c)
                view.copyFrom (first + c, 0, source, c % source.getNumChannels(), (int) pos, available);
        };

        feed (bass, 0, mains);

        // With the sidechain off the block may have no channels for the kick, so it is left out
        // even when one was given.
        if (kick != nullptr && sides > 0)
            feed (*kick, mains, sides);

        processBlock (view, options.bypass);

        for (int i = 0; i < n; ++i)
        {
            // With a trim of 480, frame 0 maps to -480 and is skipped, and frame 480 becomes
            // output frame 0. The test is made per frame because the latency can end in the middle
            // of a block.
            const juce::int64 dest = pos + i - trim;

            if (dest < 0 || dest >= output.getNumSamples())
                continue;

            // Output channels beyond the main ones repeat the last main channel: a stereo bass
            // through a mono layout gets channel 0 on both sides. Sidechain channels are not read.
            for (int c = 0; c < outChannels; ++c)
                output.setSample (c, (int) dest, view.getSample (std::min (c, mains - 1), i));
        }

        if (options.realtime)
        {
            // Due times count from the start of the render, not from the previous block, so
            // sleeping too long once does not add up. At 48000 Hz the first 512 frames are due
            // after about 10.7 ms.
            const double dueMs = startMs + 1000.0 * (double) (pos + n) / sampleRate;
            const double waitMs = dueMs - juce::Time::getMillisecondCounterHiRes();

            if (waitMs > 0.0)
                juce::Thread::sleep ((int) std::ceil (waitMs));
        }

        if (options.progress)
            options.progress (pos + n, total);
    }

    return output;
}

//==============================================================================
Levels measureLevels (const juce::AudioBuffer<float>& buffer, int start, int length)
{
    Levels levels;
    // The start is clamped first because the length below is limited by what remains after it.
    start = juce::jlimit (0, buffer.getNumSamples(), start);
    // A negative length means up to the end of the buffer. An empty range or a buffer without
    // channels returns zero for both levels.
    length = length < 0 ? buffer.getNumSamples() - start : std::min (length, buffer.getNumSamples() - start);

    if (length <= 0 || buffer.getNumChannels() == 0)
        return levels;

    double sumSquares = 0.0;

    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const float* data = buffer.getReadPointer (c, start);

        for (int i = 0; i < length; ++i)
        {
            levels.peak = std::max (levels.peak, std::abs (data[i]));
            sumSquares += (double) data[i] * (double) data[i];
        }
    }

    // The mean runs over all channels together: one channel at a constant 0.5 beside a silent one
    // gives sqrt (0.125), about 0.354, not 0.5.
    levels.rms = (float) std::sqrt (sumSquares / ((double) length * buffer.getNumChannels()));
    return levels;
}

float largestGainReductionDb (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& alignedOutput,
                              double sampleRate, double maxShiftMs)
{
    // 40 ms windows hold more than a period of the lowest bass, so a phase
    // rotation alone barely moves a window's level; a 5 ms hop tracks the duck.
    const int window = std::max (1, (int) (0.040 * sampleRate));
    // At 48000 Hz the window is 1920 frames and the hop 240; the lower limit of 1 keeps the loop
    // below advancing at very low rates.
    const int hop = std::max (1, (int) (0.005 * sampleRate));
    const int length = std::min (input.getNumSamples(), alignedOutput.getNumSamples());

    // Audio shorter than one window cannot be compared, so it reports no reduction.
    if (length < window)
        return 0.0f;

    std::vector<float> inRms, outRms;

    for (int start = 0; start + window <= length; start += hop)
    {
        inRms.push_back (measureLevels (input, start, window).rms);
        outRms.push_back (measureLevels (alignedOutput, start, window).rms);
    }

    // The shift in whole hops, rounded up so the reach is not cut short: 12 ms at 48000 Hz is 576
    // frames, 576 / 240 = 2.4, so 3 windows to each side.
    const int reach = (int) std::ceil (maxShiftMs * 0.001 * sampleRate / hop);
    constexpr float audible = 1.0e-4f; // -80 dBFS: below this there is nothing to duck
    float largest = 0.0f;

    for (int k = 0; k < (int) inRms.size(); ++k)
    {
        float quietestIn = inRms[(size_t) k];

        // For k = 10 and a reach of 3 this looks at input windows 7 to 13, fewer at either end of
        // the audio.
        for (int j = std::max (0, k - reach); j <= std::min ((int) inRms.size() - 1, k + reach); ++j)
            quietestIn = std::min (quietestIn, inRms[(size_t) j]);

        // If any input window in reach is near silence, the bass itself starts or stops there, and
        // a quiet output says nothing about ducking.
        if (quietestIn < audible)
            continue;

        // An input of 0.5 against an output of 0.25 gives 20 * log10 (2), about 6 dB. The floor
        // under the output keeps a fully silent window from dividing by zero.
        const float reduction = 20.0f * std::log10 (quietestIn / std::max (outRms[(size_t) k], 1.0e-7f));
        // Starting from 0 means a window that got louder does not count. The cap matters for
        // silent output: 0.5 against the floor would read about 134 dB and is reported as 120.
        largest = std::max (largest, std::min (reduction, 120.0f));
    }

    return largest;
}
} // namespace Quillon::Host
