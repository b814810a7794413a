// lumo-demo-picture: the demo's before and after as a picture, for those who
// would rather look than read. Around one kick it draws the low band (below
// 150 Hz, as the figures read it) of the kick, the bass and their sum, first
// with the bass as it came and then as the plug-in put it right.
//
//   lumo-demo-picture KICK.wav BASS.wav PROCESSED.wav OUT.png
//
// PROCESSED.wav must be lined up with BASS.wav (lumo-render's default) and
// rendered with ducking off, so the picture shows the alignment alone.

#include "AudioFiles.h"
#include "KickBassFigures.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <iostream>

namespace
{
constexpr int width = 1200, panelHeight = 300, margin = 16;
// Together these span 165 ms: at 48 kHz the picture starts 720 samples ahead of the onset and
// covers 7920 samples.
constexpr double beforeKickMs = 15.0, afterKickMs = 150.0;

// Mean power of a + b in dB. The two are added before squaring, so their phase counts: samples of
// 0.5 and 0.5 give 1.0, while 0.5 and -0.5 give nothing. The 1.0e-20 keeps the logarithm finite,
// so silence reads -200 dB. The caller keeps start + length inside both vectors and length above
// zero.
double energyDb (const std::vector<double>& a, const std::vector<double>& b, int start, int length)
{
    double sum = 0.0;
    for (int i = start; i < start + length; ++i)
        sum += (a[(size_t) i] + b[(size_t) i]) * (a[(size_t) i] + b[(size_t) i]);
    return 10.0 * std::log10 (sum / length + 1.0e-20);
}

// Spreads `length` samples over the full width, the first on the left edge and the last on the
// right, which needs at least two of them. Screen y grows downwards, so the sample is subtracted
// from the centre; a scaled value of 0.9 ends at 90% of the half height.
void drawTrace (juce::Graphics& g, juce::Rectangle<float> area, const std::vector<double>& signal, int start, int length,
                double scale, juce::Colour colour, float thickness)
{
    juce::Path path;
    for (int i = 0; i < length; ++i)
    {
        const float x = area.getX() + area.getWidth() * (float) i / (float) (length - 1);
        const float y = area.getCentreY() - (float) (signal[(size_t) (start + i)] * scale) * area.getHeight() * 0.5f;
        if (i == 0)
            path.startNewSubPath (x, y);
        else
            path.lineTo (x, y);
    }
    g.setColour (colour);
    g.strokePath (path, juce::PathStrokeType (thickness));
}
} // namespace

int main (int argc, char** argv)
{
    // Exit code 2 means bad arguments or unusable input; 1 is kept for a picture that cannot be
    // written.
    if (argc != 5)
    {
        std::cerr << "usage: lumo-demo-picture KICK.wav BASS.wav PROCESSED.wav OUT.png\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    Quillon::Host::AudioFile kick, bass, processed;
    juce::String reason;
    for (const auto& [path, file] : { std::pair (argv[1], &kick), std::pair (argv[2], &bass), std::pair (argv[3], &processed) })
        if (! Quillon::Host::readAudioFile (juce::File::getCurrentWorkingDirectory().getChildFile (path), *file, reason))
        {
            std::cerr << "lumo-demo-picture: " << path << ": " << reason << "\n";
            return 2;
        }

    const double rate = bass.sampleRate;
    // The shortest file sets the length of all three bands, so one index is valid in each of them.
    const int frames = std::min ({ kick.audio.getNumSamples(), bass.audio.getNumSamples(), processed.audio.getNumSamples() });
    const auto onsets = Quillon::Host::findKickOnsets (kick.audio, rate);
    if (onsets.size() < 2)
    {
        std::cerr << "lumo-demo-picture: too few kicks in " << argv[1] << "\n";
        return 2;
    }

    // A kick from the middle of the take: the correction is in force by then.
    const int onset = onsets[onsets.size() / 2];
    // A kick less than 15 ms into the take starts the picture at sample 0; its marker then moves
    // left, because it is placed from onset - start.
    const int start = std::max (0, onset - (int) (beforeKickMs * 0.001 * rate));
    const int length = std::min (frames - start, (int) ((beforeKickMs + afterKickMs) * 0.001 * rate));
    // The energy window opens at the onset itself, so the lead-in that is drawn does not count in
    // the dB figures.
    const int window = std::min (frames - onset, (int) (Quillon::Host::kickWindowSeconds * rate));

    // The whole take is filtered rather than the drawn slice, so the filter settles at the ends of
    // the take and not at the edges of the picture.
    const auto k = Quillon::Host::monoLowBand (kick.audio, frames, rate);
    const auto b = Quillon::Host::monoLowBand (bass.audio, frames, rate);
    const auto p = Quillon::Host::monoLowBand (processed.audio, frames, rate);

    // Both panels share one scale, taken from the larger of the two sums, so their heights can be
    // compared. A peak of 1.2 gives a scale of 0.75; the tiny starting value avoids a division by
    // zero on silence.
    double peak = 1.0e-9;
    for (int i = start; i < start + length; ++i)
        peak = std::max ({ peak, std::abs (k[(size_t) i] + b[(size_t) i]), std::abs (k[(size_t) i] + p[(size_t) i]) });
    const double scale = 0.9 / peak;

    juce::Image image (juce::Image::RGB, width, 2 * panelHeight + 3 * margin, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff15181d));

    const double before = energyDb (k, b, onset, window), after = energyDb (k, p, onset, window);
    // In drawing order. The pointers refer to b and p, which outlive the loop. A plus sign is
    // added by hand because the number's text carries only a minus.
    const std::pair<const std::vector<double>*, juce::String> panels[] = {
        { &b, "Before: kick + bass as recorded, the bass 5 ms late (" + juce::String (before, 1) + " dB in the 100 ms after the kick)" },
        { &p, "After: Auto Phase Correction (" + juce::String (after, 1) + " dB, " + (after >= before ? "+" : "")
                  + juce::String (after - before, 1) + " dB)" },
    };

    for (int row = 0; row < 2; ++row)
    {
        const auto area = juce::Rectangle<float> ((float) margin, (float) (margin + row * (panelHeight + margin)),
                                                  (float) (width - 2 * margin), (float) panelHeight);
        g.setColour (juce::Colour (0xff1f242b));
        g.fillRect (area);
        g.setColour (juce::Colour (0xff39414c));
        g.drawHorizontalLine ((int) area.getCentreY(), area.getX(), area.getRight());
        // The same mapping as in drawTrace, so the line stands exactly where the traces reach the
        // onset sample.
        const float kickX = area.getX() + area.getWidth() * (float) (onset - start) / (float) (length - 1);
        g.drawVerticalLine ((int) kickX, area.getY(), area.getBottom());

        const auto& bassBand = *panels[row].first;
        std::vector<double> sum (k.size());
        for (size_t i = 0; i < sum.size(); ++i)
            sum[i] = k[i] + bassBand[i];

        // The sum is drawn last so that it lies on top of its two parts.
        drawTrace (g, area, k, start, length, scale, juce::Colour (0xff6f8fb3), 1.5f);
        drawTrace (g, area, bassBand, start, length, scale, juce::Colour (0xffc2893a), 1.5f);
        drawTrace (g, area, sum, start, length, scale, juce::Colours::white, 2.5f);

        g.setColour (juce::Colours::white);
        g.setFont (17.0f);
        g.drawText (panels[row].second, area.reduced (10.0f, 6.0f), juce::Justification::topLeft);
        g.setFont (14.0f);
        g.setColour (juce::Colour (0xffa0a8b4));
        g.drawText ("below 150 Hz: kick (blue), bass (amber), kick + bass (white); the line marks the kick",
                    area.reduced (10.0f, 6.0f), juce::Justification::bottomLeft);
    }

    const auto target = juce::File::getCurrentWorkingDirectory().getChildFile (argv[4]);
    juce::MemoryOutputStream png;
    juce::PNGImageFormat format;
    // The PNG is encoded in memory first, and the target is touched only if that succeeded.
    if (! format.writeImageToStream (image, png) || ! target.replaceWithData (png.getData(), png.getDataSize()))
    {
        std::cerr << "lumo-demo-picture: cannot write " << target.getFullPathName() << "\n";
        return 1;
    }
    std::cout << "lumo-demo-picture: " << target.getFullPathName() << " (kick at " << juce::String (onset / rate, 2)
              << " s: " << juce::String (before, 1) << " -> " << juce::String (after, 1) << " dB)\n";
    return 0;
}
