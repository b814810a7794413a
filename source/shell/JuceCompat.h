#pragma once

// What differs between JUCE 7 and JUCE 8 for the plug-in shell, its host and
// its tests; the editor's fonts have their own (editor/FontCompat.h).

#include <juce_audio_processors/juce_audio_processors.h>

// JUCE's own single step of its message loop on Linux and Windows. It has no
// public form while modal loops are off (as they are in the plug-in's build),
// and JUCE 8 moved it into its `detail` namespace; this is the one place that
// names it, for the tests, which step the loop themselves.
#if ! (JUCE_MAC || JUCE_IOS || JUCE_ANDROID)
 #if JUCE_MAJOR_VERSION >= 8
namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}
 #else
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}
 #endif
#endif

namespace Quillon
{
#if ! (JUCE_MAC || JUCE_IOS || JUCE_ANDROID)
// Delivers one waiting message (async update, timer tick, window event) on the
// message thread; false when nothing was waiting.
inline bool dispatchNextPendingMessage()
{
 #if JUCE_MAJOR_VERSION >= 8
    return juce::detail::dispatchNextMessageOnSystemQueue (true);
 #else
    return juce::dispatchNextMessageOnSystemQueue (true);
 #endif
}
#endif

// JUCE 8's listener lists keep the iterators of the calls running through them
// in a vector, which grows (allocates) on a list's first call. A parameter's
// first change from host automation arrives on the audio thread, so each
// parameter calls its listeners once here, on the message thread, before any
// audio runs. The caller keeps its own listeners from acting on it. JUCE 7's
// lists do not allocate to call.
inline void primeParameterListeners (juce::AudioProcessor& processor)
{
#if JUCE_MAJOR_VERSION >= 8
    for (auto* parameter : processor.getParameters())
        parameter->sendValueChangedMessageToListeners (parameter->getValue());
#else
    juce::ignoreUnused (processor);
#endif
}

// The file a host hands to JUCE's VST3 hosting for a bundle. JUCE 7 on Windows
// opens only the DLL inside (Contents/x86_64-win/NAME.vst3) and refuses the
// bundle folder; JUCE 8, and JUCE 7 elsewhere, take the folder itself.
inline juce::File vst3FileForHosting (const juce::File& bundle)
{
#if JUCE_WINDOWS && JUCE_MAJOR_VERSION < 8
    if (bundle.isDirectory())
    {
   #if JUCE_64BIT
        const char* const architecture = "x86_64-win";
   #else
        const char* const architecture = "x86-win";
   #endif
        const auto dll = bundle.getChildFile ("Contents").getChildFile (architecture).getChildFile (bundle.getFileName());
        if (dll.existsAsFile())
            return dll;
    }
#endif
    return bundle;
}
} // namespace Quillon
