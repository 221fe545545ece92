/*
 * Drives the real editor over a real processor and checks that widgets, parameters and tabs stay
 * in step. The fixture owns both objects; a test opens the editor on a tab, picks widgets by their
 * position in each tab's component list, and then writes parameters, calls handlers or sends mouse
 * events. Results are read back from the parameters, the widgets or a rendered image. Because the
 * tests and the layout find widgets by position, the order in which the tabs build their lists is
 * itself under test. Values that a timer refreshes need a pumped message loop or a direct
 * timerCallback() first.
 */
#include "zorbel/editor/PluginEditor.h"

#include "../../../ui/BareXServer.h"
#include "../../../ui/TempHome.h"
#include "../../../ui/UiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
// Before any test starts the GUI: the drag test opens a real window.
const presettest::BareXServerAtoms windowAtoms;

// Created on the first call and deliberately kept for the rest of the process, so all tests share
// one home and no static destructor removes it while something may still use it.
presettest::TempHome& tabsHome()
{
    static auto* home = new presettest::TempHome();
    return *home;
}

float rawOf (ZorbelProcessor& p, const juce::String& id)
{
    return p.apvts.getRawParameterValue (id)->load();
}

// setValueNotifyingHost() takes a value from 0 to 1, so the plain value goes through the
// parameter's own range first. The id must name an existing parameter, since the pointer is used
// unchecked.
void setPlain (ZorbelProcessor& p, const juce::String& id, float plain)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

// Slots count from 1, as in the parameter ids: slot 2 writes mod2Src, mod2Dst and mod2Amt. Source
// 0 is "Off", so such a route does not count as an assignment.
void setRoute (ZorbelProcessor& p, int slot, int source, int destination, float amount)
{
    const auto id = "mod" + juce::String (slot);
    setPlain (p, id + "Src", (float) source);
    setPlain (p, id + "Dst", (float) destination);
    setPlain (p, id + "Amt", amount);
}

class ZorbelTabsTest : public ::testing::Test
{
protected:
    ZorbelTabsTest()
    {
        uitest::ensureGui();
        tabsHome();
    }

    // The editor was built on a reference to the processor, so it must go first. If a test put it
    // on the desktop, its window is taken down before the editor is destroyed.
    void TearDown() override
    {
        if (editor != nullptr && editor->isOnDesktop())
            editor->removeFromDesktop();
        editor.reset();
        p.reset();
    }

    // The "simple" parameter is cleared before the editor is built, so it starts in the full view
    // with tabs. The assignment builds the new editor before it deletes an old one, which is why
    // tests that open twice reset the pointer first.
    ZorbelEditor& openPro (int tab)
    {
        p->apvts.getParameter ("simple")->setValueNotifyingHost (0.0f);
        editor = std::make_unique<ZorbelEditor> (*p);
        uitest::pumpMessages (30);
        editor->setTab (tab);
        return *editor;
    }

    // Needed by tests that use WindowMouse: only a component on the desktop has a peer to receive
    // events. The longer pump gives the window time to appear.
    ZorbelEditor& openOnDesktop (int tab)
    {
        auto& e = openPro (tab);
        e.setTopLeftPosition (20, 20);
        e.addToDesktop (0);
        e.setVisible (true);
        uitest::pumpMessages (200);
        return e;
    }

    // Yields nullptr when the entry has another type, which turns a shifted list into a failed
    // check. The index itself is not checked, and an editor must be open.
    template <typename T>
    T* synthAt (size_t i)
    {
        return dynamic_cast<T*> (editor->getSynthTab().getComponents()[i].get());
    }

    template <typename T>
    T* modAt (size_t i)
    {
        return dynamic_cast<T*> (editor->getModTab().getComponents()[i].get());
    }

    // Declared first, so it is constructed before the processor and the editor and destroyed after
    // them.
    uitest::GuiFirst gui;
    std::unique_ptr<ZorbelProcessor> p = std::make_unique<ZorbelProcessor>();
    std::unique_ptr<ZorbelEditor> editor;
};

// Real mouse events through the editor's window, so that JUCE's own drag and
// drop container runs the drag from chip to knob.
struct WindowMouse
{
    juce::Component& top;

    // Positions are relative to the window. There is no separate press or release event: JUCE
    // derives both from the change in button modifiers between one call and the next, so the order
    // of calls matters.
    void send (juce::Point<float> pos, juce::ModifierKeys mods)
    {
        top.getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, pos, mods,
                                         juce::MouseInputSource::defaultPressure,
                                         juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
    }

    juce::Point<float> centreOf (juce::Component& c) const
    {
        return top.getLocalPoint (&c, c.getLocalBounds().getCentre()).toFloat();
    }

    // Move, press, release: the first event puts the pointer over the component with no button
    // held, so that the second counts as a press there.
    void click (juce::Component& c, juce::ModifierKeys::Flags button)
    {
        const auto at = centreOf (c);
        send (at, {});
        send (at, juce::ModifierKeys (button));
        send (at, {});
        uitest::pumpMessages (30);
    }

    // Ten moves of a tenth of the way each, with the button held, let JUCE recognise a drag and
    // then follow it to the target. A single jump from start to end would not resemble that path.
    void drag (juce::Component& from, juce::Component& to)
    {
        const auto a = centreOf (from), b = centreOf (to);
        const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
        send (a, {});
        send (a, left);
        for (int i = 1; i <= 10; ++i)
            send (a + (b - a) * ((float) i / 10.0f), left);
        send (b, {});
        // The container lets go of its drag image on its own timer.
        uitest::pumpMessages (450);
    }
};
} // namespace

TEST_F (ZorbelTabsTest, BuildersKeepTheirListOrders)
{
    auto& e = openPro (0);
    // The sizes are asserted fatally because everything below indexes these lists. A widget added
    // in the middle shifts the positions after it, here and in the other tests.
    ASSERT_EQ (e.getSynthTab().getComponents().size(), 48u);
    ASSERT_EQ (e.getSynthTab().getRingKnobs().size(), 10u);
    ASSERT_EQ (e.getSynthTab().getModSourceChips().size(), 8u);
    ASSERT_EQ (e.getModTab().getComponents().size(), 66u);
    ASSERT_EQ (e.getInstTab().getComponents().size(), 18u);
    ASSERT_EQ (e.getInstTab().getEngineButtons().size(), 4);
    ASSERT_EQ (e.getFxTab().getFxStrips().size(), 8u);

    // The ring knobs: parameter and destination, in list order.
    const struct
    {
        const char* id;
        int destination;
    } rings[] = { { "aPos", 1 }, { "aLevel", 3 }, { "aPan", 10 }, { "bPos", 2 },     { "bLevel", 4 },
                  { "bPan", 10 }, { "subLevel", 11 }, { "noiseLevel", 12 }, { "cutoff", 8 }, { "res", 9 } };
    // Moving the parameter from 0 to its upper end must raise the slider, which proves that this
    // knob is attached to this id. No messages are pumped, so the attachment has to update the
    // slider at once.
    for (size_t i = 0; i < 10; ++i)
    {
        auto& knob = *e.getSynthTab().getRingKnobs()[i];
        EXPECT_EQ (knob.getDestination(), rings[i].destination) << i;
        setPlain (*p, rings[i].id, 0.0f);
        const auto low = knob.getKnob().slider.getValue();
        setPlain (*p, rings[i].id, p->apvts.getParameterRange (rings[i].id).end);
        EXPECT_GT (knob.getKnob().slider.getValue(), low) << rings[i].id;
    }

    // Entries the layout finds by position.
    const struct
    {
        size_t index;
        const char* caption;
    } labels[] = { { 0, "Oscillator A" }, { 11, "Oscillator B" }, { 22, "Sub and noise" }, { 26, "Filter" },
                   { 31, "Amp envelope" }, { 36, "Filter envelope" }, { 41, "Voice" } };
    for (const auto& l : labels)
    {
        auto* label = synthAt<juce::Label> (l.index);
        ASSERT_NE (label, nullptr) << l.index;
        EXPECT_EQ (label->getText(), l.caption);
        EXPECT_FLOAT_EQ (label->getFont().getHeight(), nui::ds::font (12.0f, nui::ds::Weight::medium).getHeight());
    }
    EXPECT_EQ (synthAt<juce::TextButton> (10)->getButtonText(), "On");
    EXPECT_EQ (synthAt<nui::ZovaKnob> (45), e.getSynthTab().getMacroKnob (0));
    EXPECT_EQ (synthAt<nui::ZovaKnob> (46), e.getSynthTab().getMacroKnob (1));
    EXPECT_EQ (synthAt<juce::Label> (47), &e.getSynthTab().getSubReadoutLabel());
    const char* const chipLabels[] = { "Env 3", "Env 4", "LFO 1", "LFO 2", "LFO 3", "LFO 4", "Macro 1", "Macro 2" };
    // Chip index and source number differ: LFO 1 is chip 2 but source 5, and the macros jump to 11
    // and 12. The drag tests below rely on both numbers.
    const int chipSources[] = { 3, 4, 5, 6, 7, 8, 11, 12 };
    for (size_t i = 0; i < 8; ++i)
    {
        EXPECT_EQ (e.getSynthTab().getModSourceChips()[i]->getLabel(), chipLabels[i]);
        EXPECT_EQ (e.getSynthTab().getModSourceChips()[i]->getSource(), chipSources[i]);
    }
    EXPECT_EQ (modAt<juce::Label> (10)->getText(), "LFO 1");
    EXPECT_EQ (modAt<juce::Label> (22)->getText(), "LFO 4");
    EXPECT_NE (modAt<juce::Slider> (65), nullptr);
    EXPECT_EQ (dynamic_cast<juce::Label*> (e.getInstTab().getComponents()[17].get())->getText(), "Capture a note");
    EXPECT_EQ (dynamic_cast<juce::TextButton*> (e.getInstTab().getComponents()[16].get())->getButtonText(), "Una corda");
}

TEST_F (ZorbelTabsTest, CombosShowTheirChoiceFromTheStart)
{
    // Stored before the editor opens: each box shows it with id = choice + 1.
    const struct
    {
        const char* id;
        int choice;
        const char* text;
    } cases[] = { { "fltMode", 1, "Ladder" }, { "lfo2Sync", 0, "Free" }, { "lfo2Sync", 9, "1/16T" },
                  { "lfo3Shape", 4, "Sample and hold" }, { "aTable", 5, "Captured" }, { "dlySync", 0, "1/4" },
                  { "mod4Dst", 15, "Reverb mix" }, { "pkWood", 3, "Rosewood" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        // The value is stored while no editor exists, so the box can only have read it while being
        // built and not from a later change.
        editor.reset();
        setPlain (*p, c.id, (float) c.choice);
        auto& e = openPro (0);
        // The box is found by its title, which equals the parameter's name, across the lists of
        // four tabs; hidden tabs count too, as their widgets already exist. The first match wins.
        juce::ComboBox* box = nullptr;
        for (const auto* list : { &e.getSynthTab().getComponents(), &e.getModTab().getComponents(), &e.getFxTab().getComponents(), &e.getInstTab().getComponents() })
            for (const auto& comp : *list)
                if (auto* b = dynamic_cast<juce::ComboBox*> (comp.get()); b != nullptr && b->getTitle() == p->apvts.getParameter (c.id)->getName (64))
                    box = box == nullptr ? b : box;
        ASSERT_NE (box, nullptr);
        EXPECT_EQ (box->getSelectedId(), c.choice + 1);
        EXPECT_EQ (box->getText(), c.text);
    }

    // Picking "Ladder" writes choice 1.
    editor.reset();
    setPlain (*p, "fltMode", 0.0f);
    auto& e = openPro (0);
    auto* filter = synthAt<juce::ComboBox> (27);
    EXPECT_EQ (filter->getItemText (1), "Ladder");
    filter->setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ ((int) rawOf (*p, "fltMode"), 1);
}

TEST_F (ZorbelTabsTest, MatrixSlidersAreTitledAndResetToZero)
{
    auto& e = openPro (1);
    for (int n = 1; n <= 12; ++n)
    {
        // Each route has three entries in the list with the amount last, so route 1 is at 32 and
        // route 12 at 65, the end of the list.
        auto* slider = modAt<juce::Slider> ((size_t) (29 + 3 * n));
        ASSERT_NE (slider, nullptr) << n;
        EXPECT_EQ (slider->getTitle(), "Route " + juce::String (n) + " amount");
        const auto id = "mod" + juce::String (n) + "Amt";
        setPlain (*p, id, n % 2 == 0 ? 55.0f : -40.0f);
        slider->mouseDoubleClick (uitest::mouseAt (*slider, { 5.0f, 5.0f }));
        EXPECT_FLOAT_EQ (rawOf (*p, id), 0.0f) << n;
    }
    juce::ignoreUnused (e);
}

TEST_F (ZorbelTabsTest, EngineButtonsWriteOneGestureAndTheSynthTabFollows)
{
    auto& e = openPro (0);
    // isVisible() reports a component's own flag and not that of its parents, so the count shows
    // what the tab switched on or off for the engine.
    const auto oscillatorWidgets = [&e]
    {
        int shown = 0;
        for (auto* c : e.getSynthTab().getWavetableComponents())
            shown += c->isVisible() ? 1 : 0;
        return shown;
    };
    EXPECT_EQ (oscillatorWidgets(), (int) e.getSynthTab().getWavetableComponents().size());
    EXPECT_FALSE (e.getSynthTab().getOpenInstrumentTabButton().isVisible());

    // Engine 3 comes twice because pressing the button that is already on must still write exactly
    // one gesture and leave it on. The final 0 checks that the oscillator widgets come back.
    for (int engine : { 1, 2, 3, 3, 0 })
    {
        SCOPED_TRACE (engine);
        uitest::GestureCounter gestures (*p);
        e.getInstTab().getEngineButtons()[engine]->onClick();
        EXPECT_EQ (gestures.beginsOf ("engine"), 1);
        EXPECT_EQ (gestures.endsOf ("engine"), 1);
        EXPECT_EQ ((int) rawOf (*p, "engine"), engine);
        e.timerCallback(); // the 250 ms refresh
        EXPECT_TRUE (e.getInstTab().getEngineButtons()[engine]->getToggleState());
        EXPECT_EQ (oscillatorWidgets(), engine == 0 ? (int) e.getSynthTab().getWavetableComponents().size() : 0);
        EXPECT_EQ (e.getSynthTab().getOpenInstrumentTabButton().isVisible(), engine != 0);
        // The filter, envelope and voice controls, cutoff and resonance rings
        // and the chips stay.
        EXPECT_TRUE (e.getSynthTab().getRingKnobs()[8]->isVisible());
        EXPECT_TRUE (e.getSynthTab().getRingKnobs()[9]->isVisible());
        EXPECT_TRUE (e.getSynthTab().getMacroKnob (0)->isVisible());
        EXPECT_TRUE (e.getSynthTab().getModSourceChips()[7]->isVisible());
        EXPECT_TRUE (e.getSynthTab().getEnvelopeCurve (2)->isVisible());
    }
}

TEST_F (ZorbelTabsTest, MacroKnobPairsMoveTogether)
{
    auto& e = openPro (0);
    auto* mod1 = modAt<nui::ZovaKnob> (27);
    auto* mod2 = modAt<nui::ZovaKnob> (28);
    ASSERT_NE (mod1, nullptr);
    ASSERT_NE (mod2, nullptr);
    // Macro 1 is moved from the Synth tab and macro 2 from the Mod tab, so the link is tested in
    // both directions.
    e.getSynthTab().getMacroKnob (0)->slider.setValue (64.0, juce::sendNotificationSync);
    mod2->slider.setValue (12.0, juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ (mod1->slider.getValue(), 64.0);
    EXPECT_DOUBLE_EQ (e.getSynthTab().getMacroKnob (1)->slider.getValue(), 12.0);
}

TEST_F (ZorbelTabsTest, ChipsDropOntoRingKnobsThroughTheContainer)
{
    auto& e = openOnDesktop (0);
    WindowMouse mouse { e };
    auto& cutoff = *e.getSynthTab().getRingKnobs()[8];
    auto& chipLfo1 = *e.getSynthTab().getModSourceChips()[2];
    auto& chipMacro2 = *e.getSynthTab().getModSourceChips()[7];

    // Slot 1 taken by another route, slot 2 free: the drop lands in slot 2.
    setRoute (*p, 1, 9, 7, 50.0f);
    mouse.drag (chipLfo1, cutoff);
    EXPECT_EQ ((int) rawOf (*p, "mod2Src"), 5);
    EXPECT_EQ ((int) rawOf (*p, "mod2Dst"), 8);
    EXPECT_FLOAT_EQ (rawOf (*p, "mod2Amt"), 30.0f);
    EXPECT_FALSE (cutoff.isDragHovering());

    // A second drop of another source fills the next slot.
    mouse.drag (chipMacro2, cutoff);
    EXPECT_EQ ((int) rawOf (*p, "mod3Src"), 12);
    EXPECT_EQ ((int) rawOf (*p, "mod3Dst"), 8);
    EXPECT_EQ (cutoff.countAssignments(), 2);

    // A full matrix changes nothing.
    for (int k = 4; k <= 12; ++k)
        setRoute (*p, k, 1, 15, 10.0f);
    // Slots 1 to 3 are in use already and the loop filled 4 to 12. Comparing all parameters also
    // catches a drop that overwrites a route.
    const auto before = uitest::parameterValues (*p);
    mouse.drag (chipLfo1, cutoff);
    EXPECT_EQ (uitest::parameterValues (*p), before);
}

TEST_F (ZorbelTabsTest, RightClickClearsTheDestinationAndPanKnobsShareIt)
{
    auto& e = openOnDesktop (0);
    WindowMouse mouse { e };
    auto& panA = *e.getSynthTab().getRingKnobs()[2];
    auto& panB = *e.getSynthTab().getRingKnobs()[5];
    setRoute (*p, 2, 5, 10, 40.0f);
    setRoute (*p, 5, 11, 10, -20.0f);
    setRoute (*p, 6, 0, 10, 15.0f); // already "Off": reset too
    setRoute (*p, 7, 6, 8, 25.0f);  // another destination stays
    // getAssignmentCount() returns what the last timer tick stored, so the ticks are run by hand.
    // countAssignments(), used after the clicks, needs no tick. Routes 2 and 5 count; route 6 has
    // the right destination but source 0.
    panA.timerCallback();
    panB.timerCallback();
    EXPECT_EQ (panA.getAssignmentCount(), 2);
    EXPECT_EQ (panB.getAssignmentCount(), 2);

    // A left click does nothing; a right click on the inner knob, which
    // covers the ring knob, clears the destination on both pan knobs.
    auto& slider = panB.getKnob().slider;
    mouse.click (slider, juce::ModifierKeys::leftButtonModifier);
    EXPECT_EQ (panA.countAssignments(), 2);
    mouse.click (slider, juce::ModifierKeys::rightButtonModifier);
    for (int k : { 2, 5, 6 })
    {
        EXPECT_EQ ((int) rawOf (*p, "mod" + juce::String (k) + "Src"), 0) << k;
        EXPECT_EQ ((int) rawOf (*p, "mod" + juce::String (k) + "Dst"), 0) << k;
    }
    // Clearing resets source and destination but leaves the amounts as they were.
    EXPECT_FLOAT_EQ (rawOf (*p, "mod2Amt"), 40.0f);
    EXPECT_FLOAT_EQ (rawOf (*p, "mod5Amt"), -20.0f);
    EXPECT_EQ ((int) rawOf (*p, "mod7Dst"), 8);
    EXPECT_EQ (panA.countAssignments(), 0);
}

TEST_F (ZorbelTabsTest, ForeignDragsAreRefusedAndRingsFollowTheMatrix)
{
    auto& e = openPro (0);
    auto& level = *e.getSynthTab().getRingKnobs()[1];
    const struct
    {
        juce::var description;
        bool accepted;
    } drags[] = { { "modsrc:5", true }, { "modsrc:", true }, { "MODSRC:5", false }, { "file:5", false }, { juce::var(), false } };
    // Acceptance depends on the exact prefix, including its case, and not on a number after it. A
    // void description, as another drag source might send, is refused.
    for (const auto& d : drags)
    {
        const juce::DragAndDropTarget::SourceDetails details (d.description, nullptr, {});
        EXPECT_EQ (level.isInterestedInDragSource (details), d.accepted) << d.description.toString();
    }
    // Reading stops at the first character that is not a digit, and no digits at all give 0, the
    // "Off" source.
    EXPECT_EQ (zorbel::modroute::sourceOf ("modsrc:12x"), 12);
    EXPECT_EQ (zorbel::modroute::sourceOf ("modsrc:"), 0);

    // Routes made on the Mod tab reach the rings within a tick; an amount
    // alone does not count.
    setRoute (*p, 9, 3, 3, 60.0f);
    EXPECT_TRUE (uitest::pumpUntil ([&] { return level.getAssignmentCount() == 1; }, 1000));
    setPlain (*p, "mod9Amt", -60.0f);
    level.timerCallback();
    EXPECT_EQ (level.getAssignmentCount(), 1);
    setPlain (*p, "mod9Src", 0.0f);
    EXPECT_TRUE (uitest::pumpUntil ([&] { return level.getAssignmentCount() == 0; }, 1000));
}

TEST_F (ZorbelTabsTest, RingsDrawOneArcPerRoute)
{
    auto& e = openPro (0);
    auto& cutoff = *e.getSynthTab().getRingKnobs()[8];
    cutoff.setSize (96, 110);
    const auto ring = cutoff.ringBounds();
    const auto accent = nui::ds::accent::zorbel, warn = nui::ds::warn;
    // Counts pixels near a colour on the ring itself. Dividing the offset from the centre by the
    // half width and half height makes r equal 1 on the ring even if its bounds are not square;
    // only pixels within 0.03 of that count.
    const auto coloured = [&] (juce::Colour want)
    {
        const auto image = uitest::render (cutoff);
        // Only the ring's band: the knob's own value arc lies inside it.
        int n = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto d = juce::Point<float> ((float) x + 0.5f, (float) y + 0.5f) - ring.getCentre();
                const auto r = std::hypot (d.x / (ring.getWidth() / 2.0f), d.y / (ring.getHeight() / 2.0f));
                if (std::abs (r - 1.0f) < 0.03f && uitest::near (image.getPixelAt (x, y), want, 40))
                    ++n;
            }
        return n;
    };
    EXPECT_EQ (coloured (accent), 0);
    setRoute (*p, 1, 5, 8, 30.0f);
    const auto one = coloured (accent);
    EXPECT_GT (one, 0);
    setRoute (*p, 2, 6, 8, 100.0f);
    // The first arc is subtracted to leave the second alone. An amount of 30 spans 0.72 rad, so
    // 100 would span 2.4 and is held at 2.2. The ratio is about 3.06, with a wide tolerance
    // because pixel counts of thin arcs are rough.
    const auto clamped = coloured (accent) - one;
    // 2.2 rad against 0.72 rad, drawn the same way.
    EXPECT_NEAR ((double) clamped / one, 2.2 / 0.72, 0.8);
    setRoute (*p, 3, 7, 8, -100.0f);
    EXPECT_GT (coloured (warn), 0);
}

TEST_F (ZorbelTabsTest, FxArrowsReorderTheRack)
{
    auto& e = openPro (2);
    // Indexed by stage, not by place in the chain, and returned by reference. Each call therefore
    // shows the slot, card and buttons as they are after the latest move.
    const auto strip = [&e] (int stage) -> const zorbel::FxTab::FxStrip& { return e.getFxTab().getFxStrips()[(size_t) stage]; };
    EXPECT_FALSE (strip (0).earlierButton->isEnabled());
    EXPECT_FALSE (strip (7).laterButton->isEnabled());
    EXPECT_EQ (strip (5).enableButton, nullptr);
    EXPECT_EQ (strip (5).combo, nullptr);
    EXPECT_NE (strip (3).combo, nullptr);
    EXPECT_EQ (strip (3).combo->getItemText (0), "1/4");

    strip (0).laterButton->onClick();
    EXPECT_EQ (p->getFxOrder(), "1,0,2,3,4,5,6,7");
    EXPECT_EQ (strip (1).slot, 1);
    EXPECT_EQ (strip (0).slot, 2);
    EXPECT_FALSE (strip (1).earlierButton->isEnabled());
    EXPECT_TRUE (strip (0).earlierButton->isEnabled() && strip (0).laterButton->isEnabled());
    bool titled = false;
    for (const auto& [area, title] : e.getCards())
        titled = titled || (title == "2  Distortion" && area == strip (0).card);
    EXPECT_TRUE (titled);

    // Back again restores the order; moves past the ends change nothing.
    strip (0).earlierButton->onClick();
    EXPECT_EQ (p->getFxOrder(), "0,1,2,3,4,5,6,7");
    e.getFxTab().moveFxStage (0, -1);
    e.getFxTab().moveFxStage (7, +1);
    EXPECT_EQ (p->getFxOrder(), "0,1,2,3,4,5,6,7");
    // Each click swaps Distortion with its next neighbour, so seven clicks carry it from place 1
    // to 8 while the other stages move up one and keep their order.
    for (int i = 0; i < 7; ++i)
        strip (0).laterButton->onClick();
    EXPECT_EQ (p->getFxOrder(), "1,2,3,4,5,6,7,0");
    EXPECT_EQ (strip (0).slot, 8);
    EXPECT_FALSE (strip (0).laterButton->isEnabled());
}

TEST_F (ZorbelTabsTest, EachTabShowsOnlyItsWidgets)
{
    auto& e = openPro (0);
    const auto anyShown = [] (const zorbel::TabPanel::ComponentList& list)
    {
        return std::any_of (list.begin(), list.end(), [] (const auto& c) { return c->isVisible(); });
    };
    // Tabs 4 and 5 own none of the four lists, so for them every comparison expects hidden
    // widgets.
    for (int tab = 0; tab < 6; ++tab)
    {
        e.setTab (tab);
        EXPECT_EQ (anyShown (e.getSynthTab().getComponents()), tab == 0) << tab;
        EXPECT_EQ (anyShown (e.getModTab().getComponents()), tab == 1) << tab;
        EXPECT_EQ (anyShown (e.getFxTab().getComponents()), tab == 2) << tab;
        EXPECT_EQ (anyShown (e.getInstTab().getComponents()), tab == 3) << tab;
        EXPECT_EQ (e.getInstTab().getEngineButtons()[0]->isVisible(), tab == 3) << tab;
        EXPECT_EQ (e.getInstTab().getWavetableDropZone()->isVisible(), tab == 3) << tab;
        EXPECT_EQ (e.getModTab().getLfoScope (3)->isVisible(), tab == 1) << tab;
        EXPECT_EQ (e.getModTab().getEnvelopeCurve (4)->isVisible(), tab == 1) << tab;
        EXPECT_EQ (e.getSynthTab().getWaveView (1)->isVisible(), tab == 0) << tab;
        // Every shown widget sits inside one of the tab's cards: the editor's
        // own and those of the open tab's panel, in the editor's coordinates.
        std::vector<juce::Rectangle<int>> shown;
        for (auto* child : e.getChildren())
        {
            if (! child->isVisible())
                continue;
            if (dynamic_cast<zorbel::TabPanel*> (child) == nullptr)
            {
                shown.push_back (child->getBounds());
                continue;
            }
            for (auto* widget : child->getChildren())
                if (widget->isVisible())
                    shown.push_back (e.getLocalArea (child, widget->getBounds()));
        }
        int placed = 0;
        for (const auto& bounds : shown)
        {
            // Skips widgets without a size and those that start above the content, whose top is y
            // 118, or below its bottom, since the cards do not cover the editor's header and
            // footer.
            if (bounds.isEmpty() || bounds.getY() < 118 || bounds.getY() > e.getFrame().content.getBottom())
                continue;
            ++placed;
            bool inCard = false;
            for (const auto& [area, title] : e.getCards())
                inCard = inCard || area.contains (bounds);
            // From tab 3 on, a widget may lie outside the cards, as the engine buttons do; it
            // still counts as placed.
            EXPECT_TRUE (inCard || tab >= 3) << tab << " " << bounds.toString();
        }
        // Guards against an empty pass: with nothing shown, the loop above would check nothing.
        EXPECT_GT (placed, 10) << tab;
    }
}

TEST_F (ZorbelTabsTest, MatrixAmountsKeepTheirDigitsClearOfTheBarAtEverySize)
{
    auto& e = openPro (1);
    setPlain (*p, "mod1Amt", 30.0f);
    setPlain (*p, "mod2Amt", -30.0f);
    const auto accent = nui::ds::accent::zorbel;
    for (const auto& size : { juce::Point<int> (ZorbelEditor::minWidth, ZorbelEditor::minHeight),
                              juce::Point<int> (ZorbelEditor::defaultWidth, ZorbelEditor::defaultHeight),
                              juce::Point<int> (ZorbelEditor::maxWidth, ZorbelEditor::maxHeight) })
    {
        e.setSize (size.x, size.y);
        uitest::pumpMessages (30);
        const auto image = uitest::render (e);
        uitest::writeTestPng (image, "zorbel-mod-" + juce::String (size.x) + "x" + juce::String (size.y) + ".png");
        for (const size_t slot : { 1u, 2u })
        {
            SCOPED_TRACE (size.toString() + ", route " + juce::String ((int) slot));
            auto* amount = modAt<juce::Slider> (29 + 3 * slot);
            ASSERT_NE (amount, nullptr);
            ASSERT_TRUE (amount->isVisible());
            const auto area = e.getLocalArea (amount, amount->getLocalBounds());
            // The digits: bright grey ink; the bar: the accent.
            juce::Rectangle<int> digits;
            // Grows a box around the bright pixels with little colour, which leaves out the
            // accent-coloured bar. The result is the smallest rectangle holding the digits, in the
            // coordinates of the editor's image.
            for (int y = area.getY(); y < area.getBottom(); ++y)
                for (int x = area.getX(); x < area.getRight(); ++x)
                    if (const auto c = image.getPixelAt (x, y); c.getSaturation() < 0.2f && c.getBrightness() > 0.5f)
                        digits = digits.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : digits.getUnion ({ x, y, 1, 1 });
            ASSERT_GT (digits.getWidth(), 12) << "the amount is written";
            const auto isAccent = [&] (juce::Colour c) { return uitest::near (c, accent, 12); };
            // Searching the whole box, gaps between digits included, catches a bar behind the text
            // even where the ink covers it. The check after it makes sure that a bar is drawn at
            // all.
            EXPECT_EQ (uitest::countPixels (image, digits, isAccent), 0) << "the bar runs behind the digits";
            EXPECT_GT (uitest::countPixels (image, area, isAccent), 20) << "the bar shows the amount";
        }
    }
}
