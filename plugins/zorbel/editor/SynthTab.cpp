// The Synth tab's widgets, in the order the layout finds them by.
#include "SynthTab.h"

#include "EditorText.h"

namespace zorbel
{
using nui::ds::Weight;

SynthTab::SynthTab (EditorHost& h, juce::Colour tabAccent) : TabPanel (h, tabAccent)
{
    openInstrumentTabButton.getProperties().set ("ds.variant", "primary");
    openInstrumentTabButton.setTooltip ("The active engine's controls live on the Instrument tab.");
    openInstrumentTabButton.onClick = [this] { host.showTab (3); };
    addChildComponent (openInstrumentTabButton);

    const auto addRingKnob = [this] (const juce::String& id, const juce::String& caption, int destination)
    {
        auto knob = std::make_unique<ModRingKnob> (processor, id, caption, accent, destination);
        addChildComponent (*knob);
        auto* raw = knob.get();
        ringKnobs.push_back (std::move (knob));
        return raw;
    };
    const auto wavetableOnly = [this] (juce::Component* c) { wavetableComponents.push_back (c); };

    for (const juce::String p : { "a", "b" })
    {
        const bool b = p == "b";
        wavetableOnly (addLabel (b ? "Oscillator B" : "Oscillator A", nui::ds::text1, 10.0f));
        wavetableOnly (addCombo (p + "Table", choicesOf (p + "Table"),
                                 "Wavetable for this oscillator. Captured holds imports and capture results."));
        wavetableOnly (addCombo (p + "Warp", choicesOf (p + "Warp"),
                                 "Phase warp: sync, bend and PWM reshape the cycle; FM phase-modulates A from B."));
        wavetableOnly (addRingKnob (p + "Pos", "Position", b ? 2 : 1));
        wavetableOnly (addKnob (p + "WarpAmt", "Warp"));
        wavetableOnly (addRingKnob (p + "Level", "Level", b ? 4 : 3));
        wavetableOnly (addRingKnob (p + "Pan", "Pan", 10));
        wavetableOnly (addKnob (p + "Uni", "Unison"));
        wavetableOnly (addKnob (p + "Detune", "Detune"));
        wavetableOnly (addKnob (p + "Width", "Width"));
        wavetableOnly (addKnob (p + "Oct", "Octave"));
        wavetableOnly (addKnob (p + "Semi", "Semi"));
        wavetableOnly (addKnob (p + "Fine", "Fine"));
        // The toggle joins the wavetable list before the tab's.
        auto toggle = std::make_unique<juce::TextButton> ("On");
        toggle->setClickingTogglesState (true);
        toggle->setTooltip ("Turn this oscillator on or off.");
        addChildComponent (*toggle);
        attachButton (p + "On", *toggle);
        wavetableOnly (toggle.get());
        components.push_back (std::move (toggle));
    }

    waveViewA = std::make_unique<WaveView> (processor, false, accent);
    waveViewB = std::make_unique<WaveView> (processor, true, accent);
    for (auto* view : { waveViewA.get(), waveViewB.get() })
    {
        addChildComponent (*view);
        wavetableOnly (view);
    }

    wavetableOnly (addLabel ("Sub and noise", nui::ds::text1, 10.0f));
    wavetableOnly (addRingKnob ("subLevel", "Sub", 11));
    wavetableOnly (addCombo ("subOct", choicesOf ("subOct"), "Sub oscillator octave."));
    wavetableOnly (addCombo ("subShape", choicesOf ("subShape"), "Sub oscillator shape."));
    wavetableOnly (addRingKnob ("noiseLevel", "Noise", 12));
    wavetableOnly (addKnob ("noiseColor", "Color"));

    addLabel ("Filter", nui::ds::text1, 10.0f);
    // "Ladder" stands for the parameter's "Low-pass ladder".
    addCombo ("fltMode", { "Low-pass 12", "Ladder", "High-pass 12", "Band-pass 12", "Notch" },
              "Per-voice filter type. Ladder is the 4-pole Moog-style filter.");
    addRingKnob ("cutoff", "Cutoff", 8);
    addRingKnob ("res", "Resonance", 9);
    addKnob ("fltDrive", "Drive");
    addKnob ("fltEnv", "Env amount");
    addKnob ("fltKey", "Key track");

    for (int e : { 1, 2 })
    {
        addLabel (e == 1 ? "Amp envelope" : "Filter envelope", nui::ds::text1, 10.0f);
        const auto id = "env" + juce::String (e);
        addKnob (id + "A", "Attack");
        addKnob (id + "D", "Decay");
        addKnob (id + "S", "Sustain");
        addKnob (id + "R", "Release");
    }

    addLabel ("Voice", nui::ds::text1, 10.0f);
    addCombo ("poly", choicesOf ("poly"), "Poly plays chords, mono retriggers, legato glides between held notes.");
    addKnob ("glide", "Glide");
    addKnob ("outGain", "Output");
    macro1Knob = addKnob ("macro1", "Macro 1");
    macro2Knob = addKnob ("macro2", "Macro 2");

    env1Curve = std::make_unique<AdsrCurve> (processor, 1, accent);
    env2Curve = std::make_unique<AdsrCurve> (processor, 2, accent);
    addChildComponent (*env1Curve);
    addChildComponent (*env2Curve);

    subReadoutLabel = addLabel ({}, nui::ds::text2, 10.0f);
    subReadoutLabel->setJustificationType (juce::Justification::centredRight);
    wavetableOnly (subReadoutLabel);

    const std::pair<const char*, int> chips[] = { { "Env 3", 3 },   { "Env 4", 4 },  { "LFO 1", 5 },   { "LFO 2", 6 },
                                                  { "LFO 3", 7 },   { "LFO 4", 8 },  { "Macro 1", 11 }, { "Macro 2", 12 } };
    for (const auto& [caption, source] : chips)
    {
        auto chip = std::make_unique<ModSourceChip> (source, caption, accent);
        addChildComponent (*chip);
        modSourceChips.push_back (std::move (chip));
    }
}

AdsrCurve* SynthTab::getEnvelopeCurve (int envelope) const noexcept
{
    switch (envelope)
    {
        case 1: return env1Curve.get();
        case 2: return env2Curve.get();
        default: return nullptr;
    }
}

void SynthTab::showTab (bool shown)
{
    setVisible (shown);
    showComponents (shown);
    for (auto& k : ringKnobs)
        k->setVisible (shown);
    for (auto& c : modSourceChips)
        c->setVisible (shown);

    // After the whole tab: the wavetable-only widgets hide again under
    // another engine.
    shownEngine = (int) raw ("engine");
    for (auto* c : wavetableComponents)
        c->setVisible (shown && shownEngine == 0);
    openInstrumentTabButton.setVisible (shown && shownEngine != 0);
    env1Curve->setVisible (shown);
    env2Curve->setVisible (shown);
}

void SynthTab::layoutContent (Rect content, std::vector<Card>& cards)
{
    coverContent (content);
    if (components.size() < 48 || ringKnobs.size() < 10)
        return;
    const auto l = layoutSynthTab (content, shownEngine, (int) modSourceChips.size());
    oscAArea = local (l.oscA);
    oscBArea = local (l.oscB);
    subNoiseArea = local (l.subNoise);
    cards.insert (cards.end(), l.cards.begin(), l.cards.end());

    const auto at = [this] (size_t i) { return components[i].get(); };
    const auto ring = [this] (size_t i) { return static_cast<juce::Component*> (ringKnobs[i].get()); };
    for (size_t o = 0; o < 2; ++o)
    {
        const auto b = o * 11;
        const auto& osc = l.osc[o];
        place (at (b), {});
        place (at (b + 1), osc.table);
        place (at (b + 2), osc.warp);
        place (at (b + 10), osc.on);
        place (o == 0 ? waveViewA.get() : waveViewB.get(), osc.wave);
        placeCells ({ ring (o * 3), at (b + 3), ring (o * 3 + 1), ring (o * 3 + 2), at (b + 4), at (b + 5), at (b + 6),
                      at (b + 7), at (b + 8), at (b + 9) },
                    osc.knobs);
    }
    place (&openInstrumentTabButton, l.openInstrumentButton);

    for (size_t i : { 22u, 26u, 31u, 36u, 41u })
        place (at (i), {});
    place (at (23), l.subOct);
    place (at (24), l.subShape);
    placeCells ({ ring (6), ring (7), at (25) }, l.subKnobs);
    place (at (27), l.filterMode);
    placeCells ({ ring (8), ring (9), at (28), at (29), at (30) }, l.filterKnobs);
    place (at (42), l.voiceMode);
    for (size_t i = 0; i < modSourceChips.size() && i < l.chips.size(); ++i)
        place (modSourceChips[i].get(), l.chips[i]);
    placeCells ({ at (43), at (44), macro1Knob, macro2Knob }, l.voiceKnobs);
    place (env1Curve.get(), l.env1Curve);
    place (env2Curve.get(), l.env2Curve);
    placeCells ({ at (32), at (33), at (34), at (35) }, l.env1Knobs);
    placeCells ({ at (37), at (38), at (39), at (40) }, l.env2Knobs);
    place (subReadoutLabel, l.subReadout);
}

void SynthTab::paint (juce::Graphics& g)
{
    if (shownEngine == 0)
        return;
    static const char* const engNames[] = { "", "Pluck", "Hammer", "Sample" };
    const auto u = oscAArea.getUnion (oscBArea);
    if (u.isEmpty())
        return;
    const auto m = u.getHeight() - 34 > 12 ? (u.getHeight() - 106) / 2 : -30;
    const auto yb = u.getY() + m;
    g.setColour (nui::ds::text0);
    g.setFont (nui::ds::font (20.0f, Weight::semiBold));
    g.drawText (juce::String (engNames[juce::jlimit (1, 3, shownEngine)]) + " engine is playing", u.getX() + 10, yb - 2,
                u.getWidth() - 20, 30, juce::Justification::centred, true);
    g.setColour (nui::ds::text1);
    g.setFont (nui::ds::font (14.0f, Weight::regular));
    g.drawText ("The wavetable oscillators are bypassed. String, hammer and body controls are on the Instrument tab.",
                u.getX() + 10, yb + 28, u.getWidth() - 20, 30, juce::Justification::centred, true);
    const auto& s = subNoiseArea;
    g.setColour (nui::ds::text2);
    g.setFont (nui::ds::font (13.0f, Weight::regular));
    g.drawText ("Only on the wavetable engine", s.getX() + 10, s.getY() + 34, s.getWidth() - 20,
                std::max (s.getHeight() - 34, 12) - 12, juce::Justification::centred, true);
}

void SynthTab::refresh()
{
    if (subReadoutLabel->isVisible())
        subReadoutLabel->setText (subReadoutText (raw ("subLevel"), raw ("subOct"), processor.engine.lastNoteHz.load()),
                                  juce::dontSendNotification);
}
} // namespace zorbel
