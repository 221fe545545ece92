// The Synth tab's widgets, in the order the layout finds them by.
#include "PluginEditor.h"

// Fills synthComponents in a fixed order that layoutSynthContent later reads by index, so
// inserting, removing or moving an add call shifts the entries after it. One run leaves 48 entries
// there and 10 in ringKnobs, the minimum that layout demands before it places anything.
void ZorbelEditor::buildSynthTab()
{
    auto& list = synthComponents;
    // Ring knobs are owned by ringKnobs, not by the tab's list, so they take no index there. The
    // returned raw pointer stays valid when the vector grows, because only the unique_ptr moves
    // and the knob itself does not.
    const auto addRingKnob = [this] (const juce::String& id, const juce::String& caption, int destination)
    {
        auto knob = std::make_unique<ModRingKnob> (processor, id, caption, accent, destination);
        addChildComponent (*knob);
        auto* raw = knob.get();
        ringKnobs.push_back (std::move (knob));
        return raw;
    };
    // Holds plain pointers to components owned elsewhere. applyTabWidgets uses them to hide these
    // widgets again when another engine is selected.
    const auto wavetableOnly = [this] (juce::Component* c) { wavetableComponents.push_back (c); };

    // Parameter ids are built from the prefix, for example "a" + "Table" gives "aTable". Each pass
    // adds eleven list entries and three ring knobs, so oscillator B starts at list index 11 and
    // ring index 3.
    for (const juce::String p : { "a", "b" })
    {
        const bool b = p == "b";
        wavetableOnly (addLabel (list, b ? "Oscillator B" : "Oscillator A", nui::ds::text1, 10.0f));
        wavetableOnly (addCombo (list, p + "Table", choicesOf (p + "Table"),
                                 "Wavetable for this oscillator. Captured holds imports and capture results."));
        wavetableOnly (addCombo (list, p + "Warp", choicesOf (p + "Warp"),
                                 "Phase warp: sync, bend and PWM reshape the cycle; FM phase-modulates A from B."));
        wavetableOnly (addRingKnob (p + "Pos", "Position", b ? 2 : 1));
        wavetableOnly (addKnob (list, p + "WarpAmt", "Warp", accent));
        wavetableOnly (addRingKnob (p + "Level", "Level", b ? 4 : 3));
        // Both oscillators pass destination 10 here, while Position and Level pass a different
        // number for each oscillator.
        wavetableOnly (addRingKnob (p + "Pan", "Pan", 10));
        wavetableOnly (addKnob (list, p + "Uni", "Unison", accent));
        wavetableOnly (addKnob (list, p + "Detune", "Detune", accent));
        wavetableOnly (addKnob (list, p + "Width", "Width", accent));
        wavetableOnly (addKnob (list, p + "Oct", "Octave", accent));
        wavetableOnly (addKnob (list, p + "Semi", "Semi", accent));
        wavetableOnly (addKnob (list, p + "Fine", "Fine", accent));
        // The toggle joins the wavetable list before the tab's.
        auto toggle = std::make_unique<juce::TextButton> ("On");
        toggle->setClickingTogglesState (true);
        toggle->setTooltip ("Turn this oscillator on or off.");
        addChildComponent (*toggle);
        buttonAttachments.push_back (std::make_unique<ButtonAttachment> (processor.apvts, p + "On", *toggle));
        // The pointer has to be taken before the next line, since moving the unique_ptr into the
        // list leaves toggle null.
        wavetableOnly (toggle.get());
        list.push_back (std::move (toggle));
    }

    // The wave views stay outside the tab's list, so they shift no index, and their visibility
    // comes from the wavetable list alone.
    waveViewA = std::make_unique<WaveView> (processor, false, accent);
    waveViewB = std::make_unique<WaveView> (processor, true, accent);
    for (auto* view : { waveViewA.get(), waveViewB.get() })
    {
        addChildComponent (*view);
        wavetableOnly (view);
    }

    wavetableOnly (addLabel (list, "Sub and noise", nui::ds::text1, 10.0f));
    wavetableOnly (addRingKnob ("subLevel", "Sub", 11));
    wavetableOnly (addCombo (list, "subOct", choicesOf ("subOct"), "Sub oscillator octave."));
    wavetableOnly (addCombo (list, "subShape", choicesOf ("subShape"), "Sub oscillator shape."));
    wavetableOnly (addRingKnob ("noiseLevel", "Noise", 12));
    wavetableOnly (addKnob (list, "noiseColor", "Color", accent));

    // Everything from here to the envelope curves stays off the wavetable list and so remains
    // visible under the other engines.
    addLabel (list, "Filter", nui::ds::text1, 10.0f);
    // "Ladder" stands for the parameter's "Low-pass ladder".
    addCombo (list, "fltMode", { "Low-pass 12", "Ladder", "High-pass 12", "Band-pass 12", "Notch" },
              "Per-voice filter type. Ladder is the 4-pole Moog-style filter.");
    addRingKnob ("cutoff", "Cutoff", 8);
    addRingKnob ("res", "Resonance", 9);
    addKnob (list, "fltDrive", "Drive", accent);
    addKnob (list, "fltEnv", "Env amount", accent);
    addKnob (list, "fltKey", "Key track", accent);

    // Ids run from "env1A" to "env2R". The two passes fill indices 31 to 35 and 36 to 40, each
    // starting with its heading.
    for (int e : { 1, 2 })
    {
        addLabel (list, e == 1 ? "Amp envelope" : "Filter envelope", nui::ds::text1, 10.0f);
        const auto id = "env" + juce::String (e);
        addKnob (list, id + "A", "Attack", accent);
        addKnob (list, id + "D", "Decay", accent);
        addKnob (list, id + "S", "Sustain", accent);
        addKnob (list, id + "R", "Release", accent);
    }

    addLabel (list, "Voice", nui::ds::text1, 10.0f);
    addCombo (list, "poly", choicesOf ("poly"), "Poly plays chords, mono retriggers, legato glides between held notes.");
    addKnob (list, "glide", "Glide", accent);
    addKnob (list, "outGain", "Output", accent);
    // The macro knobs take indices 45 and 46, but the layout reaches them through these pointers.
    macro1Knob = addKnob (list, "macro1", "Macro 1", accent);
    macro2Knob = addKnob (list, "macro2", "Macro 2", accent);

    env1Curve = std::make_unique<AdsrCurve> (processor, 1, accent);
    env2Curve = std::make_unique<AdsrCurve> (processor, 2, accent);
    addChildComponent (*env1Curve);
    addChildComponent (*env2Curve);

    // The readout is the last entry, index 47, and starts with no text. Its right alignment
    // replaces the left alignment set by addLabel.
    subReadoutLabel = addLabel (list, {}, nui::ds::text2, 10.0f);
    subReadoutLabel->setJustificationType (juce::Justification::centredRight);
    wavetableOnly (subReadoutLabel);

    // The number of chips also steers the layout: layoutEnvVoice receives it and puts eight chips
    // in one row only when the card's inner width is at least 570 px.
    const std::pair<const char*, int> chips[] = { { "Env 3", 3 },   { "Env 4", 4 },  { "LFO 1", 5 },   { "LFO 2", 6 },
                                                  { "LFO 3", 7 },   { "LFO 4", 8 },  { "Macro 1", 11 }, { "Macro 2", 12 } };
    for (const auto& [caption, source] : chips)
    {
        auto chip = std::make_unique<ModSourceChip> (source, caption, accent);
        addChildComponent (*chip);
        modSourceChips.push_back (std::move (chip));
    }
}
