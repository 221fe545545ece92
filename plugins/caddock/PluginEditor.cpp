/*
 * Builds the plug-in's window on the shared effect editor and feeds it live readings. The
 * constructor adds controls tied to parameter ids, and hands the meters and traces callbacks that
 * pull values from the engine whenever they are asked. The Freeze button's sub line is the one
 * piece of state kept here, refreshed on opening, on a click and from refreshReadouts.
 */
#include "PluginEditor.h"

#include "EditorLayout.h"
#include "Presets.h"
#include "ThrowCaption.h"

#include "ui/Design.h"

namespace
{
// In section order: "Throw" (4), "Character" (3), "Space" (3), "Output" (1).
const std::vector<quorvi::EffectEditor::Knob> knobTable {
    { "throw", "Throw" }, { "duck", "Duck" },   { "reverse", "Reverse" }, { "stutter", "Stutter" },
    { "demon", "Demon" }, { "phone", "Phone" }, { "width", "Width" },     { "space", "Space" },
    { "decay", "Decay" }, { "size", "Size" },   { "mix", "Mix" },
};

float load (const std::atomic<float>& value) noexcept
{
    // Relaxed order is enough: each value is shown by itself and guards no other data.
    return value.load (std::memory_order_relaxed);
}
} // namespace

std::vector<nui::HeroDial::Mapping> CaddockEditor::heroMappings()
{
    return { { "throw", 15.0f, 55.0f }, { "reverse", 10.0f, 45.0f }, { "space", 20.0f, 60.0f }, { "width", 25.0f, 65.0f } };
}

void CaddockEditor::copyNewest (const caddock::Engine& engine, float* dst, int n) noexcept
{
    // With nothing to copy, dst is left untouched.
    if (n <= 0)
        return;
    const auto& ring = engine.getDisplayRing();
    ndsp::DisplayRing::copyLatest (ring.data(), ring.writeCount(), dst, n);
}

CaddockEditor::CaddockEditor (CaddockProcessor& p)
    : quorvi::EffectEditor (p, "Caddock", "Throws that sit behind the beat", nui::ds::accent::caddock, caddock::presets::all()),
      processor (p)
{
    // The callbacks below capture the engine itself, which lives in the processor, so they outlast
    // this constructor but must not outlive the processor.
    auto& engine = processor.getEngine();

    // Each section is a first index and a count into knobTable: "Space" starts at 7 and takes
    // space, decay and size. Moving a knob between sections means changing these numbers too.
    addKnobs (knobTable, { { "Throw", 0, 4 }, { "Character", 4, 3 }, { "Space", 7, 3 }, { "Output", 10, 1 } });
    addHeroDial ("Throw", juce::String(), heroMappings());
    addCompareStrip (false, { [&engine] { return engine.getMomentaryLufs(); }, [&engine] { return engine.getTruePeakDb(); },
                              [&engine] { return engine.getCorrelation(); } });

    freezeButton = addButton ("Freeze", "Hold the tail",
                              "Holds the Space tail as a pad you can leave hanging under the next section.");
    freezeButton->attachToggle (params, "freeze");
    freezeButton->onClick = [this] { refreshFreeze(); };
    // The stutter's slices come from its own amount, not from this box.
    addSelector (sync, "Sync", { "1/4", "1/4.", "1/4T", "1/8", "1/8.", "1/8T", "1/16", "1/16.", "1/16T" },
                 "Note value for the synced throws.", "sync");

    addSpectrum ([&engine] (float* dst, int n) { copyNewest (engine, dst, n); });
    addTrace ("Throw ducking").addLane ("Throw", [&engine] { return load (engine.throwDuckDb); }, accent);

    addLevels ([&engine] { return load (engine.inputPeak); }, [&engine] { return load (engine.outputPeak); });
    refreshFreeze();
    finishOpening (timerMs, caddock::layout::size);
}

juce::String CaddockEditor::heroCaption()
{
    // The readings are loaded one by one, so a caption may combine values from two neighbouring
    // blocks.
    const auto& e = processor.getEngine();
    caddock::caption::Readings r;
    r.inputPeak = load (e.inputPeak);
    r.duckGain = load (e.throwDuckGain);
    r.duckDb = load (e.throwDuckDb);
    r.throwTimeMs = load (e.throwTimeMs);
    r.bpm = e.bpm.load (std::memory_order_relaxed);
    return caddock::caption::throwLine (r);
}

void CaddockEditor::refreshFreeze()
{
    auto* parameter = processor.getParameterTree().getParameter ("freeze");
    if (parameter == nullptr || freezeButton == nullptr)
        return;
    // Both freezeShown and the button's first text stand for "off", so opening with freeze off
    // returns early below, and later calls repaint only when the state flips.
    const auto on = parameter->convertFrom0to1 (parameter->getValue()) > 0.5f;
    if (on == freezeShown)
        return;
    freezeShown = on;
    freezeButton->setSubText (on ? "Tail held" : "Hold the tail");
    freezeButton->repaint();
}

quorvi::layout::Result CaddockEditor::layOut (const quorvi::layout::Input& frame)
{
    // Only the controls held by this class are placed here. The button is used without a null
    // check, so it must exist before the first layout.
    const auto r = caddock::layout::compute (frame);
    sync.label.setBounds (r.syncLabel);
    sync.box.setBounds (r.syncBox);
    freezeButton->setBounds (r.freeze);
    return r;
}
