/*
 * Builds the plugin's window from the base editor's parts and feeds them with the engine's
 * published readings. The constructor adds knobs, selector, meters, spectrum and traces, each
 * display pulling its values through a lambda on the processor's engine. The air-pack path runs
 * from button to menu to applyAirPack, which writes the preset into the parameter tree and then
 * brings the preset browser, the button and the hero dial into line. Layout and view switching
 * treat the voicing selector as the one control here that is absent from the Simple view.
 */
#include "PluginEditor.h"

#include "EditorCaption.h"
#include "EditorLayout.h"
#include "Presets.h"

#include "ui/Captions.h"

namespace
{
// In section order: "Tone" (3), "Control" (3), "Output" (3).
const std::vector<quorvi::EffectEditor::Knob> knobTable {
    { "tollen", "Presence" },    { "gas", "Gas" },      { "air", "Air" },
    { "smooth", "Smooth" },      { "harsh", "Harshness" }, { "sprotect", "S-protect" },
    { "bus", "Bus glue" },       { "ceiling", "Ceiling" }, { "mix", "Mix" },
};

// Relaxed order is enough because each reading is shown on its own; two readings taken together
// may come from different audio blocks.
float reading (const std::atomic<float>& value) noexcept { return value.load (std::memory_order_relaxed); }
} // namespace

// The dial covers part of each range: "tollen" runs from 30 to 75, not from 0 to 100. Harshness,
// S-protect, ceiling and mix have no entry, so the dial has no window for them.
std::vector<nui::HeroDial::Mapping> QuorviTollenEditor::heroMappings()
{
    return { { "tollen", 30.0f, 75.0f }, { "gas", 15.0f, 55.0f }, { "air", 35.0f, 85.0f },
             { "smooth", 30.0f, 60.0f }, { "bus", 15.0f, 50.0f } };
}

QuorviTollenEditor::QuorviTollenEditor (QuorviTollenProcessor& p)
    : quorvi::EffectEditor (p, "Quorvi Tollen", "Vocal air, not a maximizer", nui::ds::accent::tollen, tollen::presets::all()),
      processor (p)
{
    auto& engine = processor.getEngine();

    // The numbers are the first index and the count within knobTable, so reordering the table
    // moves knobs between sections.
    addKnobs (knobTable, { { "Tone", 0, 3 }, { "Control", 3, 3 }, { "Output", 6, 3 } });

    airPackButton = addButton ("Air pack", "Choose a pack",
                               "Load a named air pack: a finished air, smoothing and bus setting for a vocal style.");
    airPackButton->onClick = [this] { showAirPacks(); };
    addSelector (voicing, "Voicing", { "Tube", "Tape", "Transformer" },
                 "Character of the saturation stage under the air.", "satchar");

    // These lambdas refer to the engine inside the processor, which must outlive the editor.
    addCompareStrip (true, { [&engine] { return engine.lufsMeter.getMomentary(); }, [&engine] { return engine.truePeakMeter.getPeakDb(); },
                             [&engine] { return engine.getCorrelation(); } });
    addHeroDial ("Tollen", "Phrase-aware air", heroMappings());

    addSpectrum ([&engine] (float* dst, int n)
                 {
                     if (n > 0)
                         engine.copyDisplay (dst, n);
                 });
    auto& gainTrace = addTrace ("Gain reduction");
    gainTrace.addLane ("Bus", [&engine] { return reading (engine.busGrDb); }, accent);
    gainTrace.addLane ("Ess", [&engine] { return reading (engine.essGrDb); }, nui::ds::text1);
    gainTrace.addLane ("Harsh", [&engine] { return reading (engine.harshGrDb); }, nui::ds::text1);

    addLevels ([&engine] { return reading (engine.inputPeak); }, [&engine] { return reading (engine.outputPeak); });
    finishOpening (timerMs, tollen::layout::size);
}

void QuorviTollenEditor::showView (bool s)
{
    voicing.label.setVisible (! s);
    voicing.box.setVisible (! s);
}

// Gathers one set of readings and leaves the wording to phraseAirLine. Loudness here is the
// short-term value, while the compare strip shows the momentary one.
juce::String QuorviTollenEditor::heroCaption()
{
    const auto& e = processor.getEngine();
    tollen::caption::Readings r;
    r.inputPeak = reading (e.inputPeak);
    r.air = reading (e.phraseAir);
    r.lufs = e.lufsMeter.getShortTerm();
    r.truePeakDb = e.truePeakMeter.getPeakDb();
    r.ceilingDb = reading (e.ceilingDb);
    return tollen::caption::phraseAirLine (r);
}

void QuorviTollenEditor::showAirPacks()
{
    showAirPacks (tollen::presets::airPacks());
}

juce::PopupMenu QuorviTollenEditor::buildAirPackMenu (const AirPackList& packs)
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("Air packs");
    // Ids start at 1 because a JUCE menu reports 0 when it is dismissed. The last two arguments
    // leave the item enabled and unticked.
    for (size_t i = 0; i < packs.size(); ++i)
        menu.addItem ((int) i + 1, packs[i]->name + nui::caption::dot() + packs[i]->tag, true, false);
    return menu;
}

void QuorviTollenEditor::showAirPacks (const AirPackList& packs)
{
    if (packs.empty())
    {
        airPackButton->flash ("No packs installed", noPacksFlashMs);
        return;
    }
    // The menu returns at once; its choice arrives later, when this editor
    // may already be gone.
    juce::Component::SafePointer<QuorviTollenEditor> self (this);
    // The list is captured by value, since the caller's vector may be gone when the choice
    // arrives. Only the pointers are copied, so the presets themselves must still exist then;
    // those from airPacks() last as long as the process.
    buildAirPackMenu (packs).showMenuAsync (juce::PopupMenu::Options().withTargetComponent (airPackButton.get()),
                                            [self, packs] (int chosen)
                                            {
                                                if (self != nullptr)
                                                    self->applyAirPack (packs, chosen);
                                            });
}

void QuorviTollenEditor::applyAirPack (const AirPackList& packs, int chosenId)
{
    // Undoes the menu's offset: id 3 reads packs[2], and with 14 packs an id of 15 is refused.
    if (chosenId < 1 || chosenId > (int) packs.size() || packs[(size_t) chosenId - 1] == nullptr)
        return;
    const auto name = packs[(size_t) chosenId - 1]->name;

    nui::applyFactoryPreset (processor.getParameterTree(), tollen::presets::all(), name);

    // Points the browser at the loaded preset. The index passed on is a position in the filtered
    // list, not in the factory table, so the list is rebuilt first and searched by name. If the
    // current filter hides the pack, no row matches and applyFiltered is not called.
    if (name.isNotEmpty())
    {
        auto& browser = presetBrowser();
        browser.rebuildFilteredList();
        const auto& shown = browser.getFilteredPresets();
        for (size_t i = 0; i < shown.size(); ++i)
            if (shown[i].name.equalsIgnoreCase (name))
            {
                browser.applyFiltered ((int) i);
                break;
            }
    }

    airPackButton->setSubText (name);
    airPackButton->flash ("Loaded", loadedFlashMs);
    // Comes after the preset has been written, because the dial has to follow the new parameter
    // values.
    recentreHeroDial();
}

quorvi::layout::Result QuorviTollenEditor::layOut (const quorvi::layout::Input& frame)
{
    const auto r = tollen::layout::compute (frame);
    airPackButton->setBounds (r.airPack);
    // The voicing selector is hidden in the Simple view, so its old bounds can stay until the Pro
    // view lays it out again.
    if (simpleView)
        return r;

    voicing.label.setBounds (r.voicingLabel);
    voicing.box.setBounds (r.voicingBox);
    return r;
}
