// The editor as a DAW opens it: through the VST3 view of the built bundle
// (the plug-in builds its editor when the host asks for the view, run under
// xvfb-run -a), at the size the project keeps and grown by the host's display
// scale, and pictured by lumo-render --in-process --snapshot [--scale].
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

// The project's state as a host stores it, with the plug-in's window size
// set to `scale` as text (nullptr: as the plug-in saved it).
juce::MemoryBlock withWindowScale (PluginHost& host, const char* scale)
{
    const auto state = host.getState();
    auto xml = pluginXml (state);
    if (xml == nullptr)
    {
        ADD_FAILURE() << "the hosted state holds no state of the plug-in's own";
        return state;
    }
    if (scale != nullptr)
        xml->setAttribute ("windowScale", scale);
    return withPluginXml (state, *xml);
}

TEST (EditorHost, HostedEditorOpensAtTheSizeTheProjectKeeps)
{
    struct Case
    {
        const char* stored; // nullptr: the state as a fresh plug-in saves it
        int width, height;
    };
    const Case cases[] = { { nullptr, 1148, 965 }, { "1.5", 1722, 1448 }, { "0.6", 689, 579 }, { "7", 1148, 965 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored != nullptr ? c.stored : "as saved");
        auto host = loadLumo();
        ASSERT_NE (host, nullptr);
        ASSERT_TRUE (host->instance().hasEditor());
        host->setState (withWindowScale (*host, c.stored));

        auto editor = openEditor (host->instance());
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (editor->getWidth(), c.width);
        EXPECT_EQ (editor->getHeight(), c.height);
        // (That it may be resized is checked in-process: JUCE's hosted VST3
        // window does not pass the view's resizability on to isResizable.)
    }
}

// The host's display scale reaches the plug-in through the view's content
// scale, and the window grows by it on top of the size the project keeps.
TEST (EditorHost, TheHostsDisplayScaleResizesTheHostedEditor)
{
    auto host = loadLumo();
    ASSERT_NE (host, nullptr);
    host->setState (withWindowScale (*host, "1.25"));

    auto editor = openEditor (host->instance());
    ASSERT_NE (editor, nullptr);
    ASSERT_EQ (editor->getWidth(), 1435);
    ASSERT_EQ (editor->getHeight(), 1206);

    editor->setScaleFactor (1.5f);
    EXPECT_NEAR (editor->getWidth(), 1435 * 1.5, 1.0);
    EXPECT_NEAR (editor->getHeight(), 1206 * 1.5, 1.0);

    // The project keeps the user's size, not the display's.
    editor.reset();
    const auto xml = pluginXml (host->getState());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getDoubleAttribute ("windowScale"), 1.25);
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

    // --scale paints the window at that size.
    const auto smaller = dir.getChildFile ("editor-75.png");
    juce::ChildProcess scaled;
    ASSERT_TRUE (scaled.start (juce::StringArray { tool.getFullPathName(), "--in-process", "--demo", dir.getFullPathName(),
                                                   "--snapshot", smaller.getFullPathName(), "--scale", "0.75" },
                               juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    const auto scaledOutput = scaled.readAllProcessOutput();
    scaled.waitForProcessToFinish (60000);
    EXPECT_EQ (scaled.getExitCode(), 0u) << scaledOutput;
    const auto smallImage = juce::ImageFileFormat::loadFrom (smaller);
    ASSERT_TRUE (smallImage.isValid()) << scaledOutput;
    EXPECT_EQ (smallImage.getWidth(), 861);
    EXPECT_EQ (smallImage.getHeight(), 724);

    // A size outside 0.6 .. 2, or one without a picture to size, is refused.
    for (const auto& arguments : { juce::StringArray { "--snapshot", smaller.getFullPathName(), "--scale", "3" },
                                   juce::StringArray { "--snapshot", smaller.getFullPathName(), "--scale", "big" },
                                   juce::StringArray { "--scale", "1.5" } })
    {
        SCOPED_TRACE (arguments.joinIntoString (" "));
        juce::StringArray command { tool.getFullPathName(), "--in-process", "--demo", dir.getFullPathName() };
        command.addArray (arguments);
        juce::ChildProcess bad;
        ASSERT_TRUE (bad.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
        const auto said = bad.readAllProcessOutput();
        bad.waitForProcessToFinish (60000);
        EXPECT_EQ (bad.getExitCode(), 2u) << said;
        EXPECT_TRUE (said.contains ("--scale")) << said;
    }

    // The picture needs the in-process path.
    juce::ChildProcess refused;
    ASSERT_TRUE (refused.start (juce::StringArray { tool.getFullPathName(), "--demo", dir.getFullPathName(), "--snapshot",
                                                    picture.getFullPathName() }));
    refused.readAllProcessOutput();
    refused.waitForProcessToFinish (60000);
    EXPECT_EQ (refused.getExitCode(), 2u);

    dir.deleteRecursively();
}
