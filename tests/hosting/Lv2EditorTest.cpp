// An LV2 plug-in's editor open in a host: what the plug-in changes itself (a
// preset, a restored state the host's ports know nothing of) reaches the
// host's controls, since only a plug-in's UI may write to a control port.
#include "tools/render/Host.h"

#include "Lv2Values.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

using namespace testsupport;
using namespace hosting;

namespace
{
constexpr double fs = 48000.0;
constexpr int blockSize = 512;

std::string label (const ::testing::TestParamInfo<ProductBundle>& info)
{
    return info.param.product.removeCharacters (" ").toStdString();
}

juce::String hostState (juce::AudioPluginInstance& p)
{
    juce::MemoryBlock state;
    p.getStateInformation (state);
    return state.toString();
}

void play (juce::AudioPluginInstance& p)
{
    auto audio = toBuffer (sine (220.0, fs, 4 * blockSize, 0.3f), 2);
    quorvi::host::render (p, audio, blockSize, {}, nullptr);
}

// The parameters whose port shows another value than the plug-in holds.
juce::StringArray mismatches (const juce::String& state, const std::map<juce::String, Port>& ports)
{
    juce::StringArray result;
    const auto shown = portValuesIn (state);
    for (const auto& [id, value] : pluginValuesIn (state))
    {
        const auto& port = ports.at (id);
        if (shown.count (id) == 0 || std::abs (shown.at (id) - value) > 0.002 * (port.maximum - port.minimum) + 1.0e-6)
            result.add (id + ": shows " + juce::String (shown.count (id) != 0 ? shown.at (id) : std::nan ("")) + ", holds "
                        + juce::String (value));
    }
    return result;
}

// JUCE only looks the window manager's atoms up, and a bare Xvfb has none
// until someone creates them: the first window would die with BadAtom. They
// are created on a connection held open while the test runs.
class Lv2Editor : public ::testing::TestWithParam<ProductBundle>
{
protected:
    void SetUp() override
    {
        ASSERT_NE (display, nullptr) << "no X display";
        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                                  "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                                  "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_DIALOG",
                                  "_XEMBED", "_XEMBED_INFO" })
            XInternAtom (display, name, False);
    }

    void TearDown() override
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    Display* display = XOpenDisplay (nullptr);
};

TEST_P (Lv2Editor, ValuesThePluginChangesReachTheHostsControls)
{
    const auto ports = describedPorts (GetParam().file);
    ASSERT_FALSE (ports.empty());
    auto loaded = quorvi::host::load (GetParam().file, fs, blockSize);
    ASSERT_NE (loaded.plugin, nullptr) << loaded.error;
    auto& plugin = *loaded.plugin;
    quorvi::host::prepare (plugin, fs, blockSize);

    // A state of the plug-in's own with every parameter moved, without port
    // values (as an older host saved it): restoring it changes the plug-in
    // behind the host's ports.
    for (auto* p : plugin.getParameters())
        if (p != plugin.getBypassParameter())
            p->setValueNotifyingHost (p->getValue() < 0.5f ? 1.0f : 0.0f);
    play (plugin);
    const auto moved = withoutPortValues (hostState (plugin));
    for (auto* p : plugin.getParameters())
        if (p != plugin.getBypassParameter())
            p->setValueNotifyingHost (p->getValue() < 0.5f ? 1.0f : 0.0f);
    play (plugin);
    ASSERT_TRUE (mismatches (hostState (plugin), ports).isEmpty());

    {
        // The host's window is on the desktop before the editor goes in.
        juce::Component window;
        window.setSize (400, 300);
        window.addToDesktop (0);
        window.setVisible (true);
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        window.addAndMakeVisible (*editor);
        window.setSize (editor->getWidth(), editor->getHeight());

        plugin.setStateInformation (moved.toRawUTF8(), (int) moved.getNumBytesAsUTF8());
        play (plugin);
        ASSERT_FALSE (mismatches (hostState (plugin), ports).isEmpty()) << "the restore moved the plug-in";

        // The editor passes the values on from the host's idle calls; this
        // host applies what its UI wrote with the next block (bounded wait).
        for (int i = 0; i < 100 && ! mismatches (hostState (plugin), ports).isEmpty(); ++i)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
            play (plugin);
        }
        EXPECT_EQ (mismatches (hostState (plugin), ports), juce::StringArray());

        editor.reset();
        window.removeFromDesktop();
    }

    // The host's ports now hold the plug-in's values: playing on keeps them.
    play (plugin);
    EXPECT_EQ (pluginValuesIn (hostState (plugin)), pluginValuesIn (moved));
    loaded.plugin.reset();
    quorvi::host::settle();
}
} // namespace

INSTANTIATE_TEST_SUITE_P (Bundles, Lv2Editor, ::testing::ValuesIn (bundlesIn ("LV2")), label);
