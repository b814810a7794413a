#pragma once

// The editor in a window that paints as a host's window does: only what the
// editor asked to be repainted since the last paint. No display is needed.

#include "editor/Editor.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Quillon::test
{
// The window a host gives the editor, reduced to what painting needs: it
// keeps the areas the editor asks to be repainted, which the window's next
// paint draws.
class RepaintGatheringWindow : public juce::ComponentPeer
{
public:
    explicit RepaintGatheringWindow (juce::Component& c) : juce::ComponentPeer (c, 0) {}

    juce::RectangleList<int> toRepaint;

    void repaint (const juce::Rectangle<int>& area) override { toRepaint.add (area); }
    void performAnyPendingRepaintsNow() override {}

    void* getNativeHandle() const override { return nullptr; }
    void setVisible (bool) override {}
    void setTitle (const juce::String&) override {}
    void setBounds (const juce::Rectangle<int>& newBounds, bool) override { bounds = newBounds; }
    juce::Rectangle<int> getBounds() const override { return bounds; }
    juce::Point<float> localToGlobal (juce::Point<float> p) override { return p + bounds.getPosition().toFloat(); }
    juce::Point<float> globalToLocal (juce::Point<float> p) override { return p - bounds.getPosition().toFloat(); }
    void setMinimised (bool) override {}
    bool isMinimised() const override { return false; }
   #if JUCE_MAJOR_VERSION >= 8
    bool isShowing() const override { return true; }
   #endif
    void setFullScreen (bool) override {}
    bool isFullScreen() const override { return false; }
    void setIcon (const juce::Image&) override {}
    bool contains (juce::Point<int> p, bool) const override { return bounds.withZeroOrigin().contains (p); }
    OptionalBorderSize getFrameSizeIfPresent() const override { return {}; }
    juce::BorderSize<int> getFrameSize() const override { return {}; }
    bool setAlwaysOnTop (bool) override { return false; }
    void toFront (bool) override {}
    void toBehind (juce::ComponentPeer*) override {}
    bool isFocused() const override { return false; }
    void grabFocus() override {}
    void setAlpha (float) override {}
    juce::StringArray getAvailableRenderingEngines() override { return { "Software Renderer" }; }
    void textInputRequired (juce::Point<int>, juce::TextInputTarget&) override {}

private:
    juce::Rectangle<int> bounds;
};

// Put on the desktop (addToDesktop), it sits in a RepaintGatheringWindow.
struct WindowedEditor : public Editor
{
    using Editor::Editor;

    juce::ComponentPeer* createNewPeer (int, void*) override { return new RepaintGatheringWindow (*this); }
};

inline RepaintGatheringWindow& gatheringWindow (Editor& editor)
{
    return *static_cast<RepaintGatheringWindow*> (editor.getPeer());
}

// Paints into `window` what was asked to be repainted since the last paint,
// and nothing else.
inline void paintWhatWasAsked (Editor& editor, juce::Image& window)
{
    auto& w = gatheringWindow (editor);
    if (w.toRepaint.isEmpty())
        return;
    juce::Graphics g (window);
    g.reduceClipRegion (w.toRepaint);
    editor.paintEntireComponent (g, false);
    w.toRepaint.clear();
}
} // namespace Quillon::test
