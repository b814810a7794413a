// The editor as a DAW opens it: through the VST3 view of the built bundle
// (the plug-in builds its editor when the host asks for the view, run under
// xvfb-run -a), and pictured by lumo-render --in-process --snapshot.
//
// The host's window is not put on the desktop here: a bare Xvfb has no window
// manager, and JUCE's desktop windows then trip over missing window-manager
// atoms (BadAtom) before any plug-in code runs.

#include "HostSupport.h"

#include <gtest/gtest.h>

using namespace HostTest;

namespace
{
// Asks the hosted plug-in for its editor view, as a DAW opening the window does.
std::unique_ptr<juce::AudioProcessorEditor> openEditor (juce::AudioPluginInstance& plugin)
{
    return std::unique_ptr<juce::AudioProcessorEditor> (plugin.createEditor());
}

juce::File renderTool()
{
#ifdef LUMO_RENDER_EXE
    return juce::File (juce::String (LUMO_RENDER_EXE));
#else
    return {};
#endif
}
} // namespace

TEST (EditorHost, HostedEditorOpensAtItsFixedSize)
{
    auto host = loadLumo();
    ASSERT_NE (host, nullptr);
    ASSERT_TRUE (host->instance().hasEditor());

    auto editor = openEditor (host->instance());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 1148);
    EXPECT_EQ (editor->getHeight(), 965);
    // (That it cannot be resized is checked in-process: JUCE's hosted VST3
    // window does not pass the view's resizability on to isResizable.)
}

TEST (EditorHost, OpeningAndClosingItFiftyTimesLeavesThePlugInWorking)
{
    const double rate = 48000.0;
    auto host = loadLumo (rate, 512);
    ASSERT_NE (host, nullptr);
    host->prepare (rate, 512);

    for (int i = 0; i < 50; ++i)
    {
        auto editor = openEditor (host->instance());
        ASSERT_NE (editor, nullptr) << "opening " << i;
        EXPECT_EQ (editor->getWidth(), 1148);
    }

    juce::String error;
    ASSERT_TRUE (host->setParameter ("depth", "12", error)) << error;
    const int frames = framesFor (1.0, rate);
    const auto bass = sineBass (rate, frames, 2, 55.0, 0.4f);
    const auto kick = kickHits (rate, frames, 2, { 0.25, 0.75 });
    const auto out = host->render (bass, &kick, {});

    // Ducked under the kick, untouched before it.
    const int hit = framesFor (0.25, rate);
    EXPECT_LT (rmsOf (out, hit + framesFor (0.01, rate), framesFor (0.03, rate)),
               0.5 * rmsOf (bass, hit + framesFor (0.01, rate), framesFor (0.03, rate)));
    EXPECT_NEAR (rmsOf (out, framesFor (0.1, rate), framesFor (0.1, rate)),
                 rmsOf (bass, framesFor (0.1, rate), framesFor (0.1, rate)), 0.02);
}

TEST (EditorHost, RenderToolPicturesTheEditorAfterAnInProcessRender)
{
    const auto tool = renderTool();
    if (! tool.existsAsFile())
        GTEST_SKIP() << "lumo-render is not part of this build";

    juce::TemporaryFile folder;
    const auto dir = folder.getFile();
    ASSERT_TRUE (dir.createDirectory());
    const auto picture = dir.getChildFile ("editor.png");

    juce::ChildProcess process;
    ASSERT_TRUE (process.start (juce::StringArray { tool.getFullPathName(), "--in-process", "--demo", dir.getFullPathName(),
                                                    "--set", "follow=1", "--snapshot", picture.getFullPathName() },
                                juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    EXPECT_EQ (process.getExitCode(), 0u) << output;

    const auto image = juce::ImageFileFormat::loadFrom (picture);
    ASSERT_TRUE (image.isValid()) << output;
    EXPECT_EQ (image.getWidth(), 1148);
    EXPECT_EQ (image.getHeight(), 965);
    EXPECT_EQ (image.getPixelAt (300, 73), juce::Colour (0xff090b10)) << "the background between header and scope";
    EXPECT_TRUE (dir.getChildFile ("bass_processed.wav").existsAsFile());

    // The picture needs the in-process path.
    juce::ChildProcess refused;
    ASSERT_TRUE (refused.start (juce::StringArray { tool.getFullPathName(), "--demo", dir.getFullPathName(), "--snapshot",
                                                    picture.getFullPathName() }));
    refused.readAllProcessOutput();
    refused.waitForProcessToFinish (60000);
    EXPECT_EQ (refused.getExitCode(), 2u);

    dir.deleteRecursively();
}
