#pragma once

// A small host around the built "Lumo Vell.vst3" (or, on Linux, "Lumo Vell.lv2"):
// it loads the bundle through JUCE's VST3 or LV2 hosting, so whoever uses it
// (lumo-render, the host tests) hears and sees exactly what a DAW would. Everything here talks to the hosted
// juce::AudioPluginInstance only; nothing reaches into the plug-in's own code.
//
// Threads: load, layout, parameters, state and prepare belong on the message
// thread (the thread that owns a juce::ScopedJuceInitialiser_GUI). processBlock()
// and render() may run on the message thread or on a worker acting as the audio
// thread.

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <optional>

namespace Quillon::Host
{
// The bundle this build produced. LUMO_VST3 in the environment wins, so the tools
// and tests can be pointed at a copy elsewhere.
juce::File defaultBundle();

// The LV2 bundle this build produced (LUMO_LV2 in the environment wins), or
// File() where the build makes none (Windows). Loading it needs JUCE's LV2
// hosting, which lv2HostingAvailable() says this build has.
juce::File defaultLv2Bundle();
bool lv2HostingAvailable();

// How one parameter looks from the host's side, keyed by the plug-in's id.
struct ParameterInfo
{
    enum class Kind
    {
        continuous, // set in its own units, within [minimum, maximum]
        discrete    // a choice or a switch: set by name or index 0..choices.size()-1
    };

    juce::String id;           // "depth"
    juce::String name;         // "Ducking Depth", as the host lists it
    juce::String label;        // "dB"
    Kind kind = Kind::continuous;
    float minimum = 0.0f;      // plain range; for discrete parameters 0..choices.size()-1
    float maximum = 1.0f;
    juce::StringArray choices; // discrete only: "Hold", "Beat", "Note"; switches read "Off", "On"
    float defaultNormalised = 0.0f;
    int hostIndex = -1;        // position in the host's parameter list
};

// Block-by-block rendering choices.
struct RenderOptions
{
    int blockSize = 512;       // at most the prepared block size
    bool bypass = false;       // process through the host's bypass (processBlockBypassed)
    bool keepLatency = false;  // false: drop the reported latency so output n lines up with input n
    bool realtime = false;     // pace blocks at the audio rate instead of as fast as possible
    std::function<void (juce::int64 framesDone, juce::int64 framesTotal)> progress; // called between blocks
    // Called before each block with the plug-in-time frame it starts at: the place
    // for automation (set a parameter here and it takes effect from this block).
    std::function<void (juce::int64 blockStart)> beforeBlock;
};

class PluginHost
{
public:
    // Loads the bundle, a VST3 or (named *.lv2) an LV2; nullptr and a one-line
    // reason in `error` when it cannot.
    static std::unique_ptr<PluginHost> load (const juce::File& bundle, juce::String& error,
                                             double initialSampleRate = 48000.0, int initialBlockSize = 512);
    ~PluginHost();

    juce::AudioPluginInstance& instance() noexcept { return *plugin; }
    const juce::PluginDescription& description() const noexcept { return desc; }

    //==========================================================================
    // Buses. Main in and out carry `mainChannels`; the "Kick" sidechain carries
    // `sidechainChannels`, 0 meaning the bus is disabled.
    static juce::AudioProcessor::BusesLayout makeLayout (int mainChannels, int sidechainChannels);
    bool supportsLayout (const juce::AudioProcessor::BusesLayout& layout); // releases first: a running VST3 cannot be asked
    bool setLayout (int mainChannels, int sidechainChannels); // releases first; false when refused
    int mainChannels() const;
    int sidechainChannels() const; // 0 when disabled or absent

    //==========================================================================
    // Lifecycle. prepare() always releases first, so calling it again starts
    // from a freshly prepared plug-in.
    void setNonRealtime (bool offline);
    void prepare (double sampleRate, int blockSize);
    void release();
    bool isPrepared() const noexcept { return prepared; }
    double sampleRate() const noexcept { return preparedRate; }
    int blockSize() const noexcept { return preparedBlock; }
    int latencySamples() const;

    //==========================================================================
    // Parameters by the plug-in's ids ("depth", "followMode", ...), in host order.
    juce::StringArray parameterIds() const;
    juce::AudioProcessorParameter* parameter (const juce::String& id) const;
    std::optional<ParameterInfo> parameterInfo (const juce::String& id) const;

    // Sets a parameter from text in its own units: "12", "-1.5"; a choice by name
    // or index ("Note", "2"); a switch by "on"/"off", "true"/"false" or "1"/"0".
    // False with a one-line reason (unknown id, not a number, out of range).
    bool setParameter (const juce::String& id, const juce::String& value, juce::String& error);
    bool setParameterPlain (const juce::String& id, double plainValue, juce::String& error);
    bool setParameterNormalised (const juce::String& id, float normalised);

    double plainValue (const juce::String& id) const; // choices and switches give their index
    juce::String textValue (const juce::String& id) const;

    // The host's bypass switch (the VST3 bypass parameter), or nullptr.
    juce::AudioProcessorParameter* bypassParameter() const;

    //==========================================================================
    // State: the hosted instance's blob, as a DAW stores it in a project.
    juce::MemoryBlock getState();
    void setState (const juce::MemoryBlock& state);

    //==========================================================================
    // One host block in place: `buffer` holds main then sidechain channels, as
    // JUCE lays them out (main 0..m-1, sidechain m..m+s-1).
    void processBlock (juce::AudioBuffer<float>& buffer, bool bypassed);

    // Renders `bass` (and `kick` on the sidechain, or silence when null) in blocks
    // of options.blockSize. The plug-in must be prepared. It renders the bass
    // length plus the latency, so trimming cuts nothing at the end:
    //   keepLatency false -> bass.getNumSamples() frames, output n aligned with input n
    //   keepLatency true  -> bass.getNumSamples() + latency frames, as the plug-in emitted them
    // A kick longer than the bass keeps sounding into the tail; a shorter one is
    // padded with silence. Returns bass-many channels.
    juce::AudioBuffer<float> render (const juce::AudioBuffer<float>& bass, const juce::AudioBuffer<float>* kick,
                                     const RenderOptions& options);

    // Frames render() pushes through the plug-in for `bassFrames` of input.
    juce::int64 framesToRender (juce::int64 bassFrames) const;

private:
    PluginHost (std::unique_ptr<juce::AudioPluginFormat>, std::unique_ptr<juce::AudioPluginInstance>,
                juce::PluginDescription);
    // The plug-in of `description` made by `format`, or nullptr and `error`.
    static std::unique_ptr<PluginHost> instantiate (std::unique_ptr<juce::AudioPluginFormat> format,
                                                    const juce::PluginDescription& description, const juce::String& path,
                                                    double initialSampleRate, int initialBlockSize, juce::String& error);
    static std::unique_ptr<PluginHost> loadLv2 (const juce::File& bundle, juce::String& error,
                                                double initialSampleRate, int initialBlockSize);
    void mapParameters();
    bool isLv2() const;

    std::unique_ptr<juce::AudioPluginFormat> format; // outlives the instance it made
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::PluginDescription desc;
    std::vector<std::pair<juce::String, juce::AudioProcessorParameter*>> idToParameter; // host order
    bool prepared = false;
    double preparedRate = 0.0;
    int preparedBlock = 0;
    juce::MidiBuffer midi;
};

//==============================================================================
// Level summaries used by reports and tests.
struct Levels
{
    float peak = 0.0f;
    float rms = 0.0f;
};

Levels measureLevels (const juce::AudioBuffer<float>& buffer, int start = 0, int length = -1);

// The largest gain reduction seen, in dB (>= 0), from the input against the
// aligned output (output n belongs to input n). The plug-in may move the bass by
// up to `maxShiftMs`, so each short output window is compared with the quietest
// input window within that reach: misalignment never reads as reduction.
float largestGainReductionDb (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& alignedOutput,
                              double sampleRate, double maxShiftMs = 12.0);
} // namespace Quillon::Host
