#pragma once

#include "EffectHost.h"

#include "common/EffectLayout.h"

#include "tests/ui/BareXServer.h"
#include "tests/ui/TempHome.h"
#include "tests/ui/UiTestSupport.h"

#include "ui/Presets.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace testsupport
{
// One effect's editor on a fresh processor per case, opened the way a host
// opens it (createEditor), with a HOME of its own so user presets and
// settings never reach the result. A product's fixture derives from it and
// adds its own helpers.
template <typename Processor, typename Editor>
class EditorFixture : public ::testing::Test
{
protected:
    // Menus open real windows: the bare display needs the atoms before the GUI starts.
    presettest::BareXServerAtoms atoms;

    EditorFixture() { uitest::ensureGui(); }

    void SetUp() override { p = std::make_unique<Processor>(); }

    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        editor.reset();
        p.reset();
    }

    Editor& open()
    {
        editor.reset (dynamic_cast<Editor*> (p->createEditor()));
        if (editor == nullptr)
            throw std::runtime_error ("createEditor made no editor of the product's type");
        return *editor;
    }

    // A fresh processor for the next case of a table; the last case's editor
    // closes first, while its processor still exists.
    void freshProcessor()
    {
        editor.reset();
        SetUp();
    }

    // The next case's editor, opened in the Simple view or the Pro view.
    Editor& openInView (bool simpleView)
    {
        freshProcessor();
        set ("simple", simpleView ? 1.0f : 0.0f);
        return open();
    }

    // Opens the editor as a host does and expects it to have moved no
    // parameter and begun no gesture, also after `settleMs` of messages.
    Editor& openUntouched (int settleMs = 0)
    {
        const auto before = allValues();
        uitest::GestureCounter gestures (*p);
        auto& e = open();
        if (settleMs > 0)
            uitest::pumpMessages (settleMs);
        EXPECT_EQ (allValues(), before);
        EXPECT_TRUE (gestures.changes.empty());
        EXPECT_TRUE (gestures.begins.empty());
        return e;
    }

    // Expects the editor at its design size, resizable within its limits.
    static void expectSize (Editor& e, const quorvi::layout::Size& expected)
    {
        EXPECT_EQ (e.getWidth(), expected.designWidth);
        EXPECT_EQ (e.getHeight(), expected.designHeight);
        EXPECT_TRUE (e.isResizable());
        auto* limits = e.getConstrainer();
        ASSERT_NE (limits, nullptr);
        EXPECT_EQ (limits->getMinimumWidth(), expected.minWidth);
        EXPECT_EQ (limits->getMinimumHeight(), expected.minHeight);
        EXPECT_EQ (limits->getMaximumWidth(), expected.maxWidth);
        EXPECT_EQ (limits->getMaximumHeight(), expected.maxHeight);
    }

    // One mouse drag across the hero dial's slider (placed 300 x 300), from
    // x 10 through 40 to 70.
    void dragHeroDial()
    {
        auto& s = editor->heroDial().slider;
        s.setBounds (0, 0, 300, 300);
        const auto now = juce::Time::getCurrentTime();
        const juce::Point<float> start (10.0f, 10.0f), end (70.0f, 10.0f);
        auto event = [&] (juce::Point<float> pos)
        {
            return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, juce::ModifierKeys::leftButtonModifier,
                                     0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &s, &s, now, start, now, 1, pos != start);
        };
        s.mouseDown (event (start));
        s.mouseDrag (event ({ 40.0f, 10.0f }));
        s.mouseDrag (event (end));
        s.mouseUp (event (end));
    }

    // B (either case, with or without modifiers) flips "bypass" in one
    // gesture per press and other keys are left to the host; the veil fades
    // in while the editor is bypassed and out again after.
    void expectBypassKey (Editor& e)
    {
        ASSERT_EQ (plain ("bypass"), 0.0f);
        uitest::GestureCounter gestures (*p);
        const juce::KeyPress presses[] = { juce::KeyPress ('b'), juce::KeyPress ('B'),
                                           juce::KeyPress ('B', juce::ModifierKeys::shiftModifier, 'B'),
                                           juce::KeyPress ('b', juce::ModifierKeys::commandModifier, 0) };
        float expected = 0.0f;
        int n = 0;
        for (const auto& key : presses)
        {
            EXPECT_TRUE (e.keyPressed (key)) << key.getTextDescription();
            expected = 1.0f - expected;
            ++n;
            EXPECT_EQ (plain ("bypass"), expected) << key.getTextDescription();
            EXPECT_EQ (gestures.beginsOf ("bypass"), n);
            EXPECT_EQ (gestures.endsOf ("bypass"), n);
        }
        for (const auto& other : { juce::KeyPress ('c'), juce::KeyPress ('x'), juce::KeyPress (juce::KeyPress::spaceKey) })
            EXPECT_FALSE (e.keyPressed (other)) << other.getTextDescription();
        EXPECT_EQ (gestures.beginsOf ("bypass"), n);

        EXPECT_TRUE (e.keyPressed (juce::KeyPress ('b')));
        EXPECT_TRUE (uitest::pumpUntil ([&] { return e.bypassVeil().getOpacity() > 0.5f; }));
        EXPECT_TRUE (e.bypassVeil().isVisible());
        EXPECT_TRUE (e.keyPressed (juce::KeyPress ('b')));
        EXPECT_TRUE (uitest::pumpUntil ([&] { return e.bypassVeil().getOpacity() < 0.5f; }));
    }

    // Each parameter of `ids` was written in exactly one gesture.
    template <typename Ids>
    static void expectOneGestureEach (uitest::GestureCounter& gestures, const Ids& ids)
    {
        for (const char* id : ids)
        {
            EXPECT_EQ (gestures.beginsOf (id), 1) << id;
            EXPECT_EQ (gestures.endsOf (id), 1) << id;
        }
    }

    // After a drag of the hero dial: each of its targets was written in one
    // gesture and sits where its window puts the dial's value.
    template <typename Ids>
    void expectDialMovedItsTargets (uitest::GestureCounter& gestures, const Ids& ids)
    {
        expectOneGestureEach (gestures, ids);
        const auto dial = (float) editor->heroDial().getValue();
        for (const char* id : ids)
        {
            const auto& m = mapping (id);
            EXPECT_NEAR (plain (id), m.from + (m.to - m.from) * dial / 100.0f, 0.06f) << id;
        }
    }

    // Opens and closes the editor ten times, the way hosts do, while a tone
    // plays between the openings.
    void openAndCloseWhileAudioRuns()
    {
        effecthost::prepare (*p, 512);
        const auto tone = sine (440.0, effecthost::fs, (int) effecthost::fs / 10, 0.3f);
        for (int i = 0; i < 10; ++i)
        {
            std::unique_ptr<juce::AudioProcessorEditor> ed (p->createEditor());
            ASSERT_NE (dynamic_cast<Editor*> (ed.get()), nullptr);
            auto audio = effecthost::stereo (tone, tone);
            effecthost::run (*p, audio, 512);
            uitest::pumpMessages (20);
            ed.reset();
        }
    }

    float plain (const char* id) { return effecthost::get (*p, id); }
    void set (const char* id, float plainValue) { effecthost::set (*p, id, plainValue); }

    // A value as automation writes it, in a gesture of its own.
    void setWithGesture (const char* id, float plainValue)
    {
        auto* param = p->getParameterTree().getParameter (id);
        param->beginChangeGesture();
        set (id, plainValue);
        param->endChangeGesture();
    }

    std::vector<float> allValues() { return uitest::parameterValues (*p); }

    const nui::HeroDial::Mapping& mapping (const char* id) { return uitest::heroMapping (editor->heroDial(), id); }

    // Plays a mono signal through the processor as a stereo host would.
    void play (const Signal& mono)
    {
        effecthost::prepare (*p, 512);
        auto audio = effecthost::stereo (mono, mono);
        effecthost::run (*p, audio, 512);
    }

    juce::String presetName() { return p->getParameterTree().state.getProperty (nui::presetNameProperty).toString(); }

    // A click on a component's centre, as the mouse gives it.
    static void click (juce::Component& c)
    {
        const auto centre = c.getLocalBounds().getCentre().toFloat();
        c.mouseDown (uitest::mouseAt (c, centre, juce::ModifierKeys::leftButtonModifier));
        c.mouseUp (uitest::mouseAt (c, centre));
    }

    presettest::TempHome home;
    std::unique_ptr<Processor> p;
    std::unique_ptr<Editor> editor;
};
} // namespace testsupport
