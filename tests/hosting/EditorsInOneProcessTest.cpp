// Every product's VST3 editor open in one host process, as on the tracks of
// one session, then the first product closed while the others play on, then
// the rest closed. Each bundle must keep its own UI kit (look and feel,
// fonts): while the bundles exported theirs as GNU unique symbols, all of
// them used the first one's copy, and closing the others' editors after it
// crashed the host.
#include "tools/render/Host.h"

#include "HostState.h"
#include "Measure.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

using namespace testsupport;

namespace
{
constexpr double fs = 48000.0;
constexpr int blockSize = 512;

// A bare X server without a window manager refuses some window properties
// JUCE sets; Xlib's default handler would end the process for them (the
// editor tool tolerates them the same way).
int tolerate (Display*, XErrorEvent*)
{
    return 0;
}

void pump (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

struct Track
{
    juce::String product;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<quorvi::host::EditorWindow> window;
};

float playedRmsDb (juce::AudioPluginInstance& plugin)
{
    auto audio = toBuffer (noise ((int) (0.25 * fs), 0.2f, 5), 2);
    quorvi::host::render (plugin, audio, blockSize, {}, nullptr);
    return rmsDb (channel (audio, 0));
}

TEST (EditorsInOneProcess, ClosingOneProductLeavesTheOthersEditorsWorking)
{
    XSetErrorHandler (tolerate);
    std::vector<Track> tracks;
    for (const auto& b : hosting::bundlesIn ("VST3"))
    {
        auto loaded = quorvi::host::load (b.file, fs, blockSize);
        ASSERT_NE (loaded.plugin, nullptr) << loaded.error;
        quorvi::host::prepare (*loaded.plugin, fs, blockSize);
        auto* editor = loaded.plugin->createEditorIfNeeded();
        ASSERT_NE (editor, nullptr) << b.product;
        tracks.push_back ({ b.product, std::move (loaded.plugin), std::make_unique<quorvi::host::EditorWindow> (editor) });
        XSetErrorHandler (tolerate);
        pump (200);
    }
    ASSERT_GE (tracks.size(), 2u);

    tracks.front().window.reset();
    tracks.front().plugin.reset();
    pump (300);

    for (size_t i = 1; i < tracks.size(); ++i)
    {
        auto& t = tracks[i];
        EXPECT_GT (t.window->editor->getWidth(), 0) << t.product;
        t.window->editor->repaint();
        // The instrument plays nothing without notes; the effects pass the noise on.
        const auto level = playedRmsDb (*t.plugin);
        if (t.product != "Quorvi Zorbel")
        {
            EXPECT_GT (level, -40.0f) << t.product << " plays nothing once " << tracks.front().product << " is closed";
        }
    }
    pump (300);

    for (auto& t : tracks)
        t.window.reset();
    pump (300);
    for (auto& t : tracks)
        t.plugin.reset();
    pump (300);
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), 0);
}
} // namespace
