/*
 * Puts the kit's widgets into one plugin editor and feeds them repeatable data. The parameters
 * created by layout() live in the processor's tree and the widgets bind to them by id, so an id
 * used in the editor has to exist there. Meters, curve and traces pull their values through
 * lambdas: constants, the seeded signal or functions of the tick count. resized() computes the
 * rectangles that paint() draws, runTicks() advances the animated widgets without a message loop,
 * and renderDemo() then takes the picture.
 */
#pragma once

// A demo editor built only from the UI kit, bound to a small parameter tree and
// fed by a synthetic signal. Test-only: it shows the kit without a host.
#include "TreeProcessor.h"
#include "ui/Buttons.h"
#include "ui/EditorShell.h"
#include "ui/HeroDial.h"
#include "ui/LevelMeter.h"
#include "ui/SpectrumView.h"
#include "ui/ZovaKnob.h"

#include <cmath>

namespace uidemo
{
class DemoProcessor : public uitest::TreeProcessor
{
public:
    DemoProcessor() : TreeProcessor (layout(), "Demo") {}

    // Static because the constructor calls it to feed the base class, before this object's own
    // part exists.
    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        using F = juce::AudioParameterFloat;
        using A = juce::AudioParameterFloatAttributes;
        juce::AudioProcessorValueTreeState::ParameterLayout l;
        // Bounds and default are in plain units, such as 2000 to 20000 Hz with 12000 as default;
        // the range has no step, so values are continuous.
        auto add = [&l] (const char* id, const char* name, float lo, float hi, float def, const char* unit) {
            l.add (std::make_unique<F> (juce::ParameterID { id, 1 }, name, juce::NormalisableRange<float> (lo, hi), def, A().withLabel (unit)));
        };
        add ("fix", "Fix", 0, 100, 62, "%");
        add ("nr", "Denoise", 0, 100, 22, "%");
        add ("declick", "De-click", 0, 100, 15, "%");
        add ("room", "Room", 0, 100, 32, "%");
        add ("boxy", "Boxiness", 0, 100, 40, "%");
        add ("harsh", "Harshness", 0, 100, 40, "%");
        add ("air", "Air", 0, 100, 45, "%");
        add ("freq", "Air freq", 2000, 20000, 12000, "Hz");
        add ("release", "Release", 5, 2000, 120, "ms");
        add ("output", "Output", -12, 12, -1.5f, "dB");
        l.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "bypass", 1 }, "Bypass", false));
        l.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "match", 1 }, "Match", true));
        l.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "hq", 1 }, "HQ", true));
        l.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "simple", 1 }, "Simple", false));
        l.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "cell", 1 }, "Cell FX", false));
        l.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "monitor", 1 }, "Monitor",
                                                             juce::StringArray { "OFF", "PHONE", "LAPTOP", "CLUB" }, 0));
        return l;
    }

};

// Voice-like test signal: a few harmonics over a falling noise floor.
class SyntheticSignal
{
public:
    static constexpr double rate = 48000.0;

    // Samples follow on from the previous call, since position, noise and random carry over;
    // splitting a block into two calls gives the same samples as one.
    void fill (float* out, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            const auto t = (double) (position++) / rate;
            double v = 0.0;
            // Harmonics of 180 Hz up to 2160 Hz, falling with the square of their number: 0.35,
            // 0.0875, 0.039 and so on. The twelve amplitudes add up to about 0.55, so with at most
            // 0.2 of noise the output stays inside -1 to 1.
            for (int h = 1; h <= 12; ++h)
                v += std::sin (juce::MathConstants<double>::twoPi * 180.0 * h * t) * 0.35 / (double) (h * h);
            // One-pole low-pass over white noise. The weights add up to 1, so the state cannot
            // leave -1 to 1.
            noise = 0.97f * noise + 0.03f * (random.nextFloat() * 2.0f - 1.0f);
            out[i] = (float) v + 0.2f * noise;
        }
    }

private:
    juce::int64 position = 0;
    float noise = 0.0f;
    // The fixed seed makes two new signals produce the same noise.
    juce::Random random { 42 };
};

class DemoEditor : public nui::FittedEditor
{
public:
    static constexpr int width = 1220, height = 720;

    explicit DemoEditor (DemoProcessor& p)
        : nui::FittedEditor (p), processor (p)
    {
        setLookAndFeel (&lookAndFeel);
        // This already calls resized(), so the members it lays out must exist by now; the strip's
        // optional slots are not enabled yet.
        setSize (width, height);
        setResizable (true, true);
        setResizeLimits (width / 2, height / 2, width, height);

        presetBox.getProperties().set ("ds.variant", "bare");
        presetBox.addItem ("Voice Memo Gold", 1);
        presetBox.setSelectedId (1, juce::dontSendNotification);
        for (auto* c : std::initializer_list<juce::Component*> { &presetBox, &prev, &next, &star, &mode, &hero, &autoFix, &cellFx,
                                                                 &levels, &spectrum, &trace, &strip })
            addAndMakeVisible (c);
        star.setToggleState (true, juce::dontSendNotification);

        for (auto& k : knobs)
            addAndMakeVisible (*k);

        autoFix.setPrimary (true);
        autoFix.setSubText ("Listen and set");
        cellFx.attachToggle (p.tree, "cell");
        cellFx.setSubText ("Old phone call");

        strip.enableHq (p.tree, "hq");
        strip.enableMonitor (p.tree, "monitor", { "OFF", "PHONE", "LAPTOP", "CLUB" });
        strip.readout.lufsSource = [] { return -14.6f; };
        strip.readout.truePeakSource = [] { return -1.4f; };
        strip.readout.correlationSource = [] { return 0.82f; };

        spectrum.setName ("Output spectrum");
        spectrum.setSource ([this] (float* out, int n) { signal.fill (out, n); }, [] { return SyntheticSignal::rate; });
        trace.title = "Gain reduction";
        trace.addLane ("Leveller", [this] { return -4.0f - 3.0f * (float) std::sin (0.2 * ticks); }, juce::Colours::transparentBlack);
        trace.addLane ("De-ess", [this] { return -1.5f * (float) std::max (0.0, std::sin (0.5 * ticks)); }, juce::Colours::transparentBlack);
        trace.addLane ("Air", [] { return 2.5f; }, nui::palette::cyan);
        // Refers to the lane added last, so it has to stay directly behind the Air lane.
        trace.lanes.back().upward = true;

        // Not addAndMakeVisible: the veil decides on its own visibility from the bypass parameter.
        addChildComponent (veil);
        mode.onModeChange = [this] (bool simple) { showMode (simple); };
        showMode (mode.isSimple());
        // The strip's width depends on the slots just enabled.
        resized();

        // refit() works from base, so base has to be set first; with it unset the fit stays 1.
        base = { 0, 0, width, height };
        refit();
    }

    // The look-and-feel is a member and dies before the Component base, which must not keep
    // pointing to it.
    ~DemoEditor() override { setLookAndFeel (nullptr); }

    // Simple view: the hero card and the compact strip; Pro adds the knobs.
    void showMode (bool simple)
    {
        // The strip's preferred width changes with this, so it has to come before resized().
        strip.setCompact (simple);
        for (auto& k : knobs)
            k->setVisible (! simple);
        resized();
        repaint();
    }

    // Runs the widgets' timers, as a few seconds of an open editor would.
    void runTicks (int n)
    {
        // Calls the timer callbacks directly, so no message loop is needed and the count is exact.
        // ticks rises after a round: a new editor's first round sees 0, and later calls carry on
        // from there. The veil is not stepped here.
        for (int i = 0; i < n; ++i, ++ticks)
        {
            spectrum.timerCallback();
            trace.timerCallback();
            levels.in.timerCallback();
            levels.out.timerCallback();
            strip.readout.timerCallback();
        }
    }

    void paint (juce::Graphics& g) override
    {
        nui::paintShell (g, shell, "Brackwell", "Vocal repair", accent);
        nui::ds::paintSection (g, heroCard, "Fix");
        nui::ds::paintSection (g, knobCard, "Repair");
    }

    void resized() override
    {
        shell = nui::chrome::layoutShell (getWidth(), getHeight());
        auto preset = shell.presetArea;
        prev.setBounds (preset.removeFromLeft (34));
        next.setBounds (preset.removeFromRight (34));
        // Taken from the right after next, so the star sits to its left; at full size 640 px minus
        // three times 34 leaves 538 for the box.
        star.setBounds (preset.removeFromRight (34));
        presetBox.setBounds (preset);
        mode.setBounds (shell.modeArea);
        strip.setBounds (nui::chrome::stripArea (shell, strip.preferredWidth()));
        veil.setBounds (getLocalBounds());

        auto body = shell.body.reduced (16, 12);
        auto bottom = body.removeFromBottom (200);
        body.removeFromBottom (12);
        // At 1220 x 720 the row is 1188 wide: minus two gaps of 12, 1164 is shared by weight as
        // 388, 582 and 194.
        const auto top = nui::chrome::splitRow (body, { 4, 6, 2 }, 12);
        heroCard = top[0];
        knobCard = top[1];
        levels.setBounds (top[2]);

        auto heroArea = heroCard.reduced (12).withTrimmedTop (30);
        auto buttons = heroArea.removeFromBottom (48);
        const auto halves = nui::chrome::splitRow (buttons, { 1, 1 }, 12);
        autoFix.setBounds (halves[0]);
        cellFx.setBounds (halves[1]);
        hero.setBounds (heroArea);

        juce::Array<juce::Component*> list;
        for (auto& k : knobs)
            list.add (k.get());
        nui::chrome::placeGrid (knobCard.reduced (12).withTrimmedTop (30), list, 110, 124);

        const auto row = nui::chrome::splitRow (bottom, { 3, 2 }, 12);
        spectrum.setBounds (row[0]);
        trace.setBounds (row[1]);
    }

    DemoProcessor& processor;
    const juce::Colour accent = nui::ds::accent::brackwell;
    nui::ZovaLookAndFeel lookAndFeel { accent };
    nui::chrome::Shell shell;
    juce::Rectangle<int> heroCard, knobCard;

    juce::ComboBox presetBox;
    nui::IconButton prev { nui::IconButton::Icon::chevronLeft, accent }, next { nui::IconButton::Icon::chevronRight, accent },
        star { nui::IconButton::Icon::star, nui::palette::gold };
    nui::ModeToggle mode { processor.tree, "simple", accent };
    // A target gives an id and a range in the parameter's units; with the dial at 100, fix reaches
    // 85 and air 65.
    nui::HeroDial hero { processor.tree, "Fix", "Mic repair", accent,
                         { { "fix", 40, 85 }, { "nr", 5, 40 }, { "room", 15, 50 }, { "boxy", 20, 60 }, { "harsh", 20, 60 }, { "air", 25, 65 } } };
    nui::MacroButton autoFix { "Auto fix", accent }, cellFx { "Cell FX", accent };
    // Built by a lambda called on the spot, since a vector of unique_ptr cannot be copied from a
    // braced list. It reads processor and accent, which therefore have to be declared above; the
    // same holds for the other widgets that use them.
    std::vector<std::unique_ptr<nui::ZovaKnob>> knobs = [this] {
        std::vector<std::unique_ptr<nui::ZovaKnob>> list;
        for (auto [id, caption] : { std::pair { "nr", "Denoise" }, { "declick", "De-click" }, { "room", "Room" }, { "boxy", "Boxiness" },
                                    { "harsh", "Harshness" }, { "air", "Air" }, { "freq", "Air freq" }, { "release", "Release" },
                                    { "output", "Output" } })
            list.push_back (std::make_unique<nui::ZovaKnob> (processor.tree, id, caption, accent));
        return list;
    }();
    nui::LevelsCard levels { accent, [this] { return 0.42f + 0.2f * (float) std::sin (0.3 * ticks); }, [] { return 0.63f; } };
    nui::SpectrumView spectrum { accent };
    nui::GrTraceView trace { accent };
    nui::AbControls strip { processor.tree, "bypass", "match", accent };
    nui::BypassVeil veil { processor.tree, "bypass" };
    juce::TooltipWindow tooltips { this, 600 };

    SyntheticSignal signal;
    int ticks = 0;
};

// Uses local bounds at scale 1, so the picture keeps the editor's own size, whatever transform
// refit() has set.
inline juce::Image renderDemo (DemoEditor& editor)
{
    return editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
}
} // namespace uidemo
