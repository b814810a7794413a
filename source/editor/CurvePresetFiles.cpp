#include "CurvePresetFiles.h"

#include "Editor.h"
#include "shell/Processor.h"

namespace Quillon
{
juce::File curveSaveTarget (const juce::File& chosen)
{
    if (chosen.hasFileExtension ("lvcurve"))
        return chosen;
    return chosen.getSiblingFile (chosen.getFileName() + ".lvcurve");
}

//==============================================================================
void Editor::choosePresetFile (bool save)
{
    // One chooser at a time: a new one replaces (and closes) the previous.
    curveFileChooser = std::make_unique<juce::FileChooser> (save ? "Save envelope" : "Load envelope",
                                                            juce::File::getSpecialLocation (juce::File::userDocumentsDirectory),
                                                            "*.lvcurve", true, false, nullptr);

    using Flags = juce::FileBrowserComponent::FileChooserFlags;
    const int chooserFlags = save ? (Flags::saveMode | Flags::canSelectFiles | Flags::warnAboutOverwriting)
                           : (Flags::openMode | Flags::canSelectFiles);

    // The host may close the window while the dialog is open.
    juce::Component::SafePointer<Editor> editor (this);
    curveFileChooser->launchAsync (chooserFlags, [editor, save] (const juce::FileChooser& chooser) {
        if (editor == nullptr)
            return;
        const auto file = chooser.getResult();
        if (file != juce::File())
            editor->curveFileChosen (save, file);
    });
}

void Editor::curveFileChosen (bool save, const juce::File& chosen)
{
    if (chosen == juce::File())
        return;

    if (save)
    {
        const auto target = curveSaveTarget (chosen);

        // The dialog only warned about the name as typed, not about the one
        // with the extension added, so an existing file is never overwritten here.
        if (target != chosen && target.exists())
            curveFileMessage = "Name already in use";
        else
            curveFileMessage = processorRef.saveCurveFile (target) ? "Saved" : "Save failed";
        return;
    }

    const auto before = processorRef.getCurve();
    if (processorRef.loadCurveFile (chosen))
    {
        saveUndo (before);
        waitingForKick = false;
        curveFileMessage = "Loaded";
        refreshCurveControls();
    }
    else
    {
        // The curve and the undo slot stay exactly as they were.
        curveFileMessage = "Invalid curve";
    }
}

void Editor::curvePresetChosen()
{
    const int id = curvePresetsBox.getSelectedId();
    const auto& presets = curvePresets();
    if (id < 1 || id > (int) presets.size())
        return;

    saveUndo (processorRef.getCurve());
    if (! processorRef.getCurve().active)
        processorRef.activateCurve();

    auto c = processorRef.getCurve();
    const auto& preset = presets[(size_t) id - 1];
    c.points = {};
    for (int i = 0; i < preset.pointCount; ++i)
        c.points[(size_t) i] = { preset.times[i], preset.depths[i], 0.0f };
    c.pointCount = preset.pointCount;
    c.rounded = id >= 4;
    waitingForKick = false;

    commitCurve (c);

    // Back to "Presets", so the same preset can be chosen again right away.
    curvePresetsBox.setSelectedId (0, juce::dontSendNotification);
}
} // namespace Quillon
