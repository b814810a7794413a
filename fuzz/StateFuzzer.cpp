// Fuzzes Processor::setStateInformation, the one entry point that takes bytes
// straight out of a host project file.
//
// Each input is tried twice: as the raw blob the host would pass, and (unless
// it already carries the framework's header) as the XML text inside a correct
// wrapper, so the fuzzer spends its time on the attributes rather than on
// guessing the header. After every restore the curve and state invariants must
// hold, and whatever was accepted must survive its own save: the saved blob
// describes the parameters as they now are and restores to the same curve,
// view, window size and fundamental.

#include "FuzzSupport.h"

#include <juce_events/juce_events.h>

#include <cstdio>

namespace
{
using namespace Quillon;
using namespace Quillon::fuzz;

Processor* processor = nullptr;

bool restore (const void* data, size_t size)
{
    const int before = processor->analysisEpochs().stateGeneration();
    processor->setStateInformation (data, (int) size);
    return processor->analysisEpochs().stateGeneration() != before;
}

// The saved state must describe the parameters as they are, so that a project
// saved right after a restore sounds the same when opened in a new instance.
void checkSavedParameters (const juce::MemoryBlock& saved)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    LUMO_FUZZ_CHECK (xml != nullptr);

    for (auto* param : static_cast<juce::AudioProcessor*> (processor)->getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        LUMO_FUZZ_CHECK (ranged != nullptr);

        const auto* entry = xml->getChildByAttribute ("id", ranged->getParameterID());
        const bool described = entry != nullptr && entry->hasAttribute ("value")
                            && std::abs (ranged->convertTo0to1 ((float) entry->getDoubleAttribute ("value")) - ranged->getValue()) <= 1.0e-6f;

        if (! described)
        {
            std::fprintf (stderr, "parameter \"%s\" is %g but the saved state says: %s\n",
                          ranged->getParameterID().toRawUTF8(), (double) ranged->convertFrom0to1 (ranged->getValue()),
                          entry != nullptr ? entry->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()).toRawUTF8() : "(no entry)");
            LUMO_FUZZ_CHECK (described);
        }
    }
}

void checkRoundTrip()
{
    const auto accepted = processor->getCurve();
    const auto acceptedView = processor->getScopeSettings();
    const float acceptedHz = processor->bassFundamentalHz.load();
    const double acceptedScale = processor->getWindowScale();

    juce::MemoryBlock saved;
    processor->getStateInformation (saved);
    LUMO_FUZZ_CHECK (saved.getSize() > 0);
    checkSavedParameters (saved);

    LUMO_FUZZ_CHECK (restore (saved.getData(), saved.getSize()));
    checkProcessorState (*processor);

    LUMO_FUZZ_CHECK (identical (processor->getCurve(), accepted));
    const auto view = processor->getScopeSettings();
    LUMO_FUZZ_CHECK (sameBits (view.timeZoom, acceptedView.timeZoom));
    LUMO_FUZZ_CHECK (sameBits (view.heightZoom, acceptedView.heightZoom));
    LUMO_FUZZ_CHECK (sameBits (view.bassZoom, acceptedView.bassZoom));
    LUMO_FUZZ_CHECK (view.kickSync == acceptedView.kickSync);
    LUMO_FUZZ_CHECK (sameBits (processor->bassFundamentalHz.load(), acceptedHz));
    LUMO_FUZZ_CHECK (processor->getWindowScale() == acceptedScale);
}

void tryBlob (const void* data, size_t size)
{
    const auto before = processor->getCurve();
    juce::MemoryBlock savedBefore;
    processor->getStateInformation (savedBefore);

    const bool accepted = restore (data, size);

    checkProcessorState (*processor);

    if (accepted)
    {
        checkRoundTrip();
        return;
    }

    // A refused blob changes nothing at all.
    LUMO_FUZZ_CHECK (identical (processor->getCurve(), before));
    juce::MemoryBlock savedAfter;
    processor->getStateInformation (savedAfter);
    LUMO_FUZZ_CHECK (savedAfter == savedBefore);
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Kept for the whole run: the processor, like a host's, sees one state after another.
    // Never torn down: JUCE's own statics go first at exit, and shutting the
    // framework down after them frees its shutdown list twice.
    juce::initialiseJuce_GUI();
    processor = new Processor();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    tryBlob (data, size);

    if (! looksWrapped (data, size))
    {
        const auto wrapped = wrapStateText (data, size);
        tryBlob (wrapped.getData(), wrapped.getSize());
    }

    return 0;
}
