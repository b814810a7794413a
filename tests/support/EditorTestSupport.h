#pragma once

// Helpers shared by the in-process editor tests: the editor's controls found
// by name, pictures written next to the test binary, a colour comparison, and
// a processor with an open editor.

#include "ProcessorFixture.h"
#include "editor/ControlLookup.h"
#include "editor/Editor.h"
#include "shell/Processor.h"

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace Quillon::test
{
inline constexpr double rate48k = 48000.0;

// One of the editor's controls, found by its name as a user finds it by its
// label; a missing one fails the test.
template <typename Control>
Control& control (juce::Component& editor, const juce::String& name)
{
    if (auto* found = findControlNamed<Control> (editor, name))
        return *found;
    throw std::runtime_error (("the editor has no control named " + name).toStdString());
}

// The bands and controls the window is made of, in the order they are
// painted, each in design coordinates: the editor shows them on one surface,
// its first child, and what moves on every tick on a layer over it, drawn
// through the same scale.
inline juce::Array<juce::Component*> windowParts (juce::Component& editor)
{
    if (editor.getNumChildComponents() != 2)
        throw std::runtime_error ("the editor shows its bands and controls on one surface, and a layer over it");
    auto* surface = editor.getChildComponent (0);
    auto* over = editor.getChildComponent (1);
    if (over->getTransform() != surface->getTransform() || over->getBounds() != surface->getBounds())
        throw std::runtime_error ("the layer over the surface lies where the surface does, through its scale");
    auto parts = surface->getChildren();
    parts.addArray (over->getChildren());
    return parts;
}

inline juce::Slider& slider (juce::Component& editor, const juce::String& name) { return control<juce::Slider> (editor, name); }
inline juce::Button& button (juce::Component& editor, const juce::String& name) { return control<juce::Button> (editor, name); }
inline juce::ComboBox& comboBox (juce::Component& editor, const juce::String& name) { return control<juce::ComboBox> (editor, name); }

// What a click on the button does, at once (a real click is delivered later,
// through the message queue).
inline void click (juce::Component& editor, const juce::String& name)
{
    auto& b = button (editor, name);
    if (b.onClick == nullptr)
        throw std::runtime_error (("nothing happens on a click of " + name).toStdString());
    b.onClick();
}

// A 55 Hz bass 2 ms behind the kick, then 300 blocks of 480 samples with the
// editor ticking every tenth block once the analysis has had its turn: the
// session the pictures after a render and the paint benchmark are taken from.
inline void playBassLateWithEditorTicking (BlockDriver& driver, Editor& editor)
{
    const double rate = driver.sampleRate;
    driver.bass = [rate] (int64_t n) {
        return 0.35f * (float) std::sin (juce::MathConstants<double>::twoPi * 55.0 * ((double) n / rate - 0.002));
    };

    for (int block = 0; block < 300; ++block)
    {
        driver.run (480);
        if (block % 10 == 0)
        {
            driver.processor.analysisHandoff().waitForPassFinished (50);
            editor.timerCallback();
        }
    }
    editor.timerCallback();
}

// A file in the folder that holds the test binary; `name` may include subfolders.
inline juce::File buildFolderFile (const juce::String& name)
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getChildFile (name);
}

// Writes `image` as a PNG to `name` in the test binary's folder (`name` carries its extension),
// replacing any earlier picture of that name.
inline void writePng (const juce::Image& image, const juce::String& name)
{
    auto file = buildFolderFile (name);
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

// Writes `image` as editor-pictures/<name>.png next to the test binary, for a person to look at.
inline void writePicture (const juce::Image& image, const juce::String& name)
{
    writePng (image, "editor-pictures/" + name + ".png");
}

// Largest channel difference between two colours.
inline int colourDistance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()) });
}

// How many pixels of `area` differ between a and b by more than `tolerance` in a channel.
inline int differingPixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area, int tolerance = 0)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += colourDistance (a.getPixelAt (x, y), b.getPixelAt (x, y)) > tolerance ? 1 : 0;
    return count;
}

inline int differingPixels (const juce::Image& a, const juce::Image& b, int tolerance = 0)
{
    return differingPixels (a, b, a.getBounds(), tolerance);
}

// How far a pixel of the kept pictures may be from painting afresh: the kept
// controls are composed from transparent images, which rounds a little
// differently, and a band drawn into its own image puts an anti-aliased edge
// a sixteenth of a pixel's coverage off. A stale picture differs by far more.
inline constexpr int roundingOfKeptImages = 24;

// The window as a host paints it (opaque), through the kept images; `scale`
// is the host's display scale.
inline juce::Image paintKept (Editor& editor, float scale = 1.0f, juce::Rectangle<int> clip = {})
{
    juce::Image image (juce::Image::RGB, juce::roundToInt ((float) editor.getWidth() * scale),
                       juce::roundToInt ((float) editor.getHeight() * scale), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    if (! clip.isEmpty())
        g.reduceClipRegion (clip);
    editor.paintEntireComponent (g, false);
    return image;
}

// The window painted afresh: every band and control drawn in place through
// the surface's scale, no kept image used.
inline juce::Image paintAfresh (Editor& editor, float scale = 1.0f)
{
    juce::Image image (juce::Image::RGB, juce::roundToInt ((float) editor.getWidth() * scale),
                       juce::roundToInt ((float) editor.getHeight() * scale), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    {
        juce::Graphics::ScopedSaveState saved (g);
        editor.paint (g);
    }
    g.addTransform (editor.getChildComponent (0)->getTransform());
    for (auto* child : windowParts (editor))
    {
        if (! child->isVisible())
            continue;
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (child->getBoundsInParent());
        g.setOrigin (child->getPosition());
        child->paintEntireComponent (g, false);
    }
    return image;
}

// A processor prepared at 48 kHz with its analysis thread stopped (so requests stay
// in their mailboxes), a BlockDriver on it, and normally an open editor.
struct EditorRig
{
    Processor processor;
    BlockDriver driver { processor, rate48k };
    std::unique_ptr<Editor> editor;

    // Pass false to leave the editor closed; the test then opens it when it wants.
    explicit EditorRig (bool openEditor = true)
    {
        processor.prepareToPlay (rate48k, 480);
        stopAnalysis (processor);
        if (openEditor)
            editor.reset (dynamic_cast<Editor*> (processor.createEditor()));
    }

    ~EditorRig()
    {
        editor.reset();
        processor.releaseResources();
    }

    EditorRig (const EditorRig&) = delete;
    EditorRig& operator= (const EditorRig&) = delete;

    // Sets the curve as a loaded file does, and lets the editor's controls follow it.
    void setCurve (const EnvelopeCurve& c)
    {
        processor.setCurve (c);
        editor->refreshCurveControls();
    }

    EnvelopeCurve curve() const { return processor.getCurve(); }
};
} // namespace Quillon::test
