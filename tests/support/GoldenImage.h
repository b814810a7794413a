#pragma once

// Golden pictures: small crops of what the editor paints, kept as PNGs in
// tests/fixtures/editor/, and compared with a tolerance, since the renderer's
// anti-aliasing and image filtering differ a little between JUCE versions and
// platforms. Set LUMO_WRITE_EDITOR_FIXTURES=1 to write them afresh from what
// is painted now (see tests/fixtures/README.md). A picture that does not
// match is written next to the test binary (editor-pictures/golden-*.png).

#include "EditorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace Quillon::test
{
// How far apart two pictures of the same size are, over every pixel's red,
// green and blue: the largest difference of a channel and the mean one.
struct ImageDifference
{
    int largest = 0;
    double mean = 0.0;
};

inline ImageDifference imageDifference (const juce::Image& a, const juce::Image& b)
{
    ImageDifference d;
    double sum = 0.0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            for (const int delta : { std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                     std::abs (p.getBlue() - q.getBlue()) })
            {
                d.largest = std::max (d.largest, delta);
                sum += delta;
            }
        }
    d.mean = sum / std::max (1.0, 3.0 * a.getWidth() * a.getHeight());
    return d;
}

inline juce::File goldenFile (const juce::String& name)
{
    return juce::File (juce::String (LUMO_EDITOR_FIXTURES)).getChildFile (name + ".png");
}

inline bool writingGoldenImages()
{
    const char* flag = std::getenv ("LUMO_WRITE_EDITOR_FIXTURES");
    return flag != nullptr && std::string (flag) == "1";
}

// `image` against tests/fixtures/editor/<name>.png: no channel of any pixel
// further off than `largest`, and on average no further than `mean`.
inline ::testing::AssertionResult matchesGolden (const juce::Image& image, const juce::String& name, int largest, double mean)
{
    const auto file = goldenFile (name);
    const auto opaque = image.convertedToFormat (juce::Image::RGB);

    if (writingGoldenImages())
    {
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        juce::FileOutputStream out (file);
        if (! out.openedOk() || ! juce::PNGImageFormat().writeImageToStream (opaque, out))
            return ::testing::AssertionFailure() << "could not write " << file.getFullPathName();
        return ::testing::AssertionSuccess();
    }

    const auto golden = juce::ImageFileFormat::loadFrom (file);
    if (! golden.isValid())
        return ::testing::AssertionFailure() << "no golden picture at " << file.getFullPathName();

    if (golden.getBounds() != opaque.getBounds())
    {
        writePicture (opaque, "golden-" + name);
        return ::testing::AssertionFailure() << name << " is " << opaque.getWidth() << " x " << opaque.getHeight()
                                             << ", its golden picture " << golden.getWidth() << " x " << golden.getHeight();
    }

    const auto d = imageDifference (opaque, golden);
    if (d.largest > largest || d.mean > mean)
    {
        writePicture (opaque, "golden-" + name);
        return ::testing::AssertionFailure() << name << " differs from its golden picture by up to " << d.largest
                                             << " (allowed " << largest << "), " << d.mean << " on average (allowed " << mean
                                             << "); painted now: editor-pictures/golden-" << name << ".png";
    }
    return ::testing::AssertionSuccess();
}
} // namespace Quillon::test
