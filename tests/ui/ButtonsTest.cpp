/*
 * Checks button behaviour in two ways: by counting callbacks and parameter gestures on a test
 * processor, and by reading pixels from rendered images. Macro button clicks are synthetic mouse
 * events handled within the call, and its flash timer is ticked by hand, so those tests depend on
 * no real time. Clicks on the mode toggle and changes from the host arrive through the message
 * queue instead, so pumpMessages has to run before their results are read.
 */
#include "ui/Buttons.h"
#include "ui/ZovaLookAndFeel.h"

#include "UiTestSupport.h"

#include <thread>

using namespace uitest;

namespace
{
struct ButtonsTest : ::testing::Test
{
    void SetUp() override { ensureGui(); }

    // The press always lands at (5, 5), inside the button, so the release point alone decides
    // whether the click counts.
    void click (nui::MacroButton& b, juce::Point<float> releaseAt)
    {
        b.mouseDown (mouseAt (b, { 5.0f, 5.0f }));
        b.mouseUp (mouseAt (b, releaseAt));
    }

    // A new one for each test, since the framework builds a fixture per test. As a member it
    // outlives the widgets that the test bodies bind to its tree.
    TestProcessor processor;
};
} // namespace

TEST_F (ButtonsTest, MacroButtonWritesItsParameterOnlyForReleasesInside)
{
    nui::MacroButton button ("Repair", nui::ds::accent::brackwell);
    button.setBounds (0, 0, 120, 44);
    button.attachToggle (processor.tree, "toggle");
    // Starts counting after the attachment is made, so the totals below come from the clicks
    // alone.
    GestureCounter gestures (processor);
    int clicks = 0;
    button.onClick = [&] { ++clicks; };

    click (button, { 200.0f, 10.0f });   // dragged out before release
    EXPECT_EQ (clicks, 0);
    EXPECT_EQ (gestures.changesOf ("toggle"), 0);

    click (button, { 60.0f, 20.0f });
    EXPECT_EQ (clicks, 1);
    EXPECT_GT (processor.plain ("toggle"), 0.5f);
    EXPECT_TRUE (button.isOn());
    click (button, { 60.0f, 20.0f });
    EXPECT_LT (processor.plain ("toggle"), 0.5f);
    EXPECT_EQ (gestures.beginsOf ("toggle"), 2);
    EXPECT_EQ (gestures.endsOf ("toggle"), 2);

    // Forced on: every click writes 0, also when it already is 0.
    button.setActive (true);
    click (button, { 60.0f, 20.0f });
    click (button, { 60.0f, 20.0f });
    EXPECT_LT (processor.plain ("toggle"), 0.5f);
    // The four writes are 1 and 0 from the plain clicks, then 0 and 0 while forced on. The release
    // outside added none.
    EXPECT_EQ (gestures.changesOf ("toggle"), 4);
    EXPECT_EQ (clicks, 4);
}

TEST_F (ButtonsTest, MacroButtonUnboundOnlyRunsItsCallback)
{
    nui::MacroButton button ("Details", nui::ds::accent::brackwell);
    button.setBounds (0, 0, 120, 44);
    // No parameter answers to this id, so a click has nothing to flip and isOn changes only
    // through setActive.
    button.attachToggle (processor.tree, "nope");
    int clicks = 0;
    button.onClick = [&] { ++clicks; };
    click (button, { 10.0f, 10.0f });
    EXPECT_EQ (clicks, 1);
    EXPECT_FALSE (button.isOn());
    button.setActive (true);
    EXPECT_TRUE (button.isOn());
}

TEST_F (ButtonsTest, MacroButtonFlashEndsAfterItsTicks)
{
    nui::MacroButton button ("Auto fix", nui::ds::accent::brackwell);
    button.setSubText ("Listen and set");
    // A tick counts as 66 ms: after one, 66 of the 100 ms have passed and the text stays; the
    // second passes 100 and restores the sub text.
    button.flash ("Fixed 5 tools", 100);
    EXPECT_EQ (button.getSubText(), "Fixed 5 tools");
    button.timerCallback();
    EXPECT_EQ (button.getSubText(), "Fixed 5 tools");
    button.timerCallback();   // 132 ms
    EXPECT_EQ (button.getSubText(), "Listen and set");

    // A new flash during a flash replaces the text and restarts the countdown.
    button.flash ("One", 2400);
    for (int i = 0; i < 20; ++i)
        button.timerCallback();
    button.flash ("Two", 200);
    // Sub text set during a flash is held back and appears once the flash ends.
    button.setSubText ("Idle");
    EXPECT_EQ (button.getSubText(), "Two");
    // Three ticks make 198 ms, just short of 200, so the fourth is the one that ends the flash.
    // Time left over from the 2400 ms flash would keep it going far longer.
    for (int i = 0; i < 3; ++i)
        button.timerCallback();
    EXPECT_NE (button.getSubText(), "Idle");
    button.timerCallback();
    EXPECT_EQ (button.getSubText(), "Idle");
}

TEST_F (ButtonsTest, MacroButtonShowsTwoLinesFrom39Pixels)
{
    auto renderButton = [] (int height, const juce::String& sub) {
        nui::MacroButton b ("Cell FX", nui::ds::accent::tollen);
        b.setSubText (sub);
        b.setBounds (0, 0, 140, height);
        return render (b);
    };
    auto same = [] (const juce::Image& a, const juce::Image& b) {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    };
    // At 38 pixels the sub text must leave no trace, so the images with and without it match pixel
    // for pixel; one pixel more and they must differ.
    EXPECT_TRUE (same (renderButton (38, "Phone call"), renderButton (38, "")));
    EXPECT_FALSE (same (renderButton (39, "Phone call"), renderButton (39, "")));
    EXPECT_GT (brightPixels (renderButton (39, ""), { 10, 0, 120, 39 }), 20);
    EXPECT_FALSE (paintsOutsideBounds (*std::make_unique<nui::MacroButton> ("x", nui::ds::accent::tollen)));
}

TEST_F (ButtonsTest, ModeToggleWritesEveryClickAndReportsRealChanges)
{
    nui::ModeToggle toggle (processor.tree, "simple", nui::ds::accent::brackwell);
    toggle.setBounds (0, 0, 128, 30);
    // A 3-pixel inset leaves 122 by 24 of the 128 by 30, split into halves of 61: the left starts
    // at 3, the right at 64.
    EXPECT_EQ (toggle.simpleButton().getBounds(), juce::Rectangle<int> (3, 3, 61, 24));
    EXPECT_EQ (toggle.proButton().getBounds(), juce::Rectangle<int> (64, 3, 61, 24));
    EXPECT_TRUE (toggle.simpleButton().getToggleState());

    GestureCounter gestures (processor);
    juce::Array<bool> reported;
    toggle.onModeChange = [&] (bool simple) { reported.add (simple); };

    for (int i = 0; i < 2; ++i)
    {
        // triggerClick only posts the click, so each one is pumped through before the next. The
        // second finds the mode already off: it still makes a gesture but reports no change.
        toggle.proButton().triggerClick();
        pumpMessages();
    }
    EXPECT_EQ (gestures.beginsOf ("simple"), 2);
    EXPECT_EQ (gestures.endsOf ("simple"), 2);
    EXPECT_EQ (reported, juce::Array<bool> { false });
    EXPECT_TRUE (toggle.proButton().getToggleState());
    EXPECT_FALSE (toggle.simpleButton().getToggleState());

    // Host automation from another thread reaches the editor on the message thread.
    std::thread host ([&] { processor.param ("simple").setValueNotifyingHost (1.0f); });
    host.join();
    // The host thread has finished, yet nothing new is reported until the message thread runs.
    EXPECT_EQ (reported.size(), 1);
    pumpMessages();
    EXPECT_EQ (reported, (juce::Array<bool> { false, true }));
    EXPECT_TRUE (toggle.simpleButton().getToggleState());
}

TEST_F (ButtonsTest, ModeToggleWithoutParameterIsALocalSwitch)
{
    nui::ModeToggle toggle (processor.tree, "missing", nui::ds::accent::brackwell);
    juce::Array<bool> reported;
    toggle.onModeChange = [&] (bool simple) { reported.add (simple); };
    EXPECT_TRUE (toggle.isSimple());
    toggle.proButton().triggerClick();
    pumpMessages();
    toggle.simpleButton().triggerClick();
    pumpMessages();
    EXPECT_EQ (reported, (juce::Array<bool> { false, true }));
}

TEST_F (ButtonsTest, IconButtonStarFillsWhenOn)
{
    const auto gold = nui::palette::gold;
    for (bool on : { false, true })
    {
        nui::IconButton star (nui::IconButton::Icon::star, gold);
        star.setToggleState (on, juce::dontSendNotification);
        star.setBounds (0, 0, 28, 28);
        const auto image = render (star);
        // The pixel lies near the centre of the star, inside its outline, so it is gold only when
        // the shape is filled. Comparing with the state checks both cases.
        EXPECT_EQ (near (image.getPixelAt (14, 15), gold, 10), on) << on;
    }
    for (auto icon : { nui::IconButton::Icon::chevronLeft, nui::IconButton::Icon::chevronRight, nui::IconButton::Icon::dice,
                       nui::IconButton::Icon::dots })
    {
        nui::IconButton b (icon, gold);
        b.setBounds (0, 0, 28, 28);
        // These glyphs are looked for in the text colour, although gold is passed in; the alpha
        // limit leaves out faint edge pixels.
        EXPECT_GT (countPixels (render (b), { 0, 0, 28, 28 }, [] (juce::Colour c) { return near (c, nui::ds::text1, 30) && c.getAlpha() > 100; }), 3);
        EXPECT_FALSE (paintsOutsideBounds (b));
    }
}
