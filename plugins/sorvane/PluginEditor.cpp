/*
 * Builds the editor's controls around the processor's engine and parameter tree, and keeps its
 * live texts and bounds current. Readings flow one way, from the engine's atomics through small
 * lambdas to knobs, traces and captions. A hit pack goes the other way: the menu's callback writes
 * the chosen preset into the tree, then brings the preset browser, the button and the dial into
 * line. The controls are created in the constructor, before the view and layout hooks use them.
 */
#include "PluginEditor.h"

#include "EditorLayout.h"
#include "HitPacks.h"
#include "Presets.h"
#include "Readouts.h"

namespace
{
// Knob k shows knobTable[k]; the sections take them in this order.
const std::vector<quorvi::EffectEditor::Knob> knobTable {
    { "knock", "Knock" }, { "bounce", "Bounce" }, { "feel", "Feel" },    { "weight", "Weight" },
    { "e808tune", "Tune" }, { "sdrive", "Drive" }, { "dirt", "Dirt" },   { "space", "Space" },
    { "width", "Width" },  { "clip", "Clip" },     { "inGain", "Input" }, { "outGain", "Output" },
};
// An index into knobTable, so it has to move with the "weight" row.
constexpr int weightKnob = 3;

// Relaxed order is enough: each reading is shown by itself and guards no other data.
float load (const std::atomic<float>& value) noexcept
{
    return value.load (std::memory_order_relaxed);
}
} // namespace

std::vector<nui::HeroDial::Mapping> SorvaneEditor::heroMappings()
{
    return { { "knock", 30.0f, 85.0f }, { "weight", 25.0f, 70.0f }, { "dirt", 8.0f, 45.0f },
             { "space", 12.0f, 45.0f }, { "clip", 15.0f, 55.0f },   { "width", 20.0f, 55.0f } };
}

SorvaneEditor::SorvaneEditor (SorvaneProcessor& p)
    : quorvi::EffectEditor (p, "Sorvane", "Make your beats hit", nui::ds::accent::sorvane, snv::presets::all()),
      processor (p)
{
    auto& engine = processor.getEngine();

    // Each section gives its first knob and its count: { "808", 3, 3 } takes knobs 3 to 5, which
    // are Weight, Tune and Drive.
    addKnobs (knobTable, { { "Drums", 0, 3 }, { "808", 3, 3 }, { "Colour", 6, 3 }, { "Output", 9, 3 } });
    // The Weight knob glows with the 808 band's level.
    knob (weightKnob).activitySource = [&engine] { return load (engine.subLevel); };
    // 33 ms is about 30 ticks a second, against 8 for the editor's timerMs of 125.
    knob (weightKnob).startTimer (33);

    hitButton = addButton ("Make it hit", "Punch on every hit", "Transient punch on kick and snare, shaped to the beat.");
    hitButton->attachToggle (params, "hit");
    hitPacksButton = addButton ("Hit pack", "Choose a pack", "Load a named hit pack: a finished drum and 808 setting.");
    hitPacksButton->onClick = [this] { showHitPacks(); };
    subSoloButton = addButton ("808 solo", {},
                               "Hear only the 808 low band (below 120 Hz). Shows the detected note so you can tune it to key.");
    subSoloButton->attachToggle (params, "subsolo");

    addSelector (saturation, "Saturation", { "Tube", "Tape", "Transformer" },
                 "Character of the Dirt and 808 drive stages.", "satchar");
    addSelector (sync, "Sync", { "1/4", "1/4.", "1/4T", "1/8", "1/8.", "1/8T", "1/16", "1/16.", "1/16T" },
                 "Note value for Bounce and Space timing.", "sync");

    addCompareStrip (true, { [&engine] { return engine.lufs.getMomentary(); }, [&engine] { return engine.truePeak.getPeakDb(); },
                             [&engine] { return engine.correlationReading(); } });
    addHeroDial ("Sauce", "Producer tone", heroMappings());

    auto& hitShape = addTrace ("Hit shape");
    hitShape.addLane ("Punch", [&engine] { return load (engine.knockShaper.punchDb); }, accent);
    // back() is the "Punch" lane only until the next addLane call, so this line stays between the
    // two.
    hitShape.lanes.back().upward = true;
    hitShape.addLane ("Limit", [&engine] { return snv::readout::limitDb (load (engine.limiterGain)); }, nui::ds::text1);

    addLevels ([&engine] { return load (engine.inputPeak); }, [&engine] { return load (engine.outputPeak); });
    // Called last, since showView, layOut and refreshReadouts use the buttons without null checks.
    finishOpening (timerMs, snv::layout::size);
}

void SorvaneEditor::showView (bool S)
{
    // The casts give the braced list one element type, which the loop needs to deduce it.
    for (juce::Component* c : { (juce::Component*) &saturation.label, (juce::Component*) &saturation.box, (juce::Component*) &sync.label,
                                (juce::Component*) &sync.box })
        c->setVisible (! S);
    hitPacksButton->setVisible (! S);

    // The sub readout writes its line again after a change of view.
    lastSubCaption.clear();
}

juce::String SorvaneEditor::heroCaption()
{
    // Each field is a separate atomic load, so one caption can mix values from neighbouring
    // blocks.
    auto& e = processor.getEngine();
    snv::readout::Beat b;
    b.kick = load (e.kickLevel);
    b.snare = load (e.snareLevel);
    b.balance = load (e.kickSnareBalance);
    b.punchDb = load (e.knockShaper.punchDb);
    b.punchMs = load (e.knockShaper.punchMs);
    b.limiterGain = load (e.limiterGain);
    return snv::readout::sauceLine (b);
}

void SorvaneEditor::refreshReadouts()
{
    const auto text = snv::readout::subLine (load (processor.getEngine().subHz));
    // The button is touched only when the text differs from the last one; showView clears the
    // stored text to force a rewrite.
    if (text == lastSubCaption)
        return;
    lastSubCaption = text;
    subSoloButton->setSubText (text);
}

void SorvaneEditor::showHitPacks()
{
    // The pointers lead into the process-wide cache, so they stay valid while the menu is open and
    // even after this editor closes.
    auto packs = snv::packs::list (snv::packs::factoryCache(), snv::packs::featured());
    if (packs.empty())
    {
        hitPacksButton->flash ("No packs installed", 2200);
        return;
    }
    // The menu is built before the list is moved into the callback below.
    auto menu = snv::packs::menu (packs);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (hitPacksButton.get()),
                        hitPackCallback (std::move (packs)));
}

std::function<void (int)> SorvaneEditor::hitPackCallback (std::vector<const nui::Preset*> packs)
{
    // The menu can outlive the editor: once it is gone, a choice does nothing.
    juce::Component::SafePointer<SorvaneEditor> editor (this);
    return [editor, packs = std::move (packs)] (int result)
    {
        if (auto* e = editor.getComponent())
            e->applyHitPack (packs, result);
    };
}

void SorvaneEditor::applyHitPack (const std::vector<const nui::Preset*>& packs, int result)
{
    // Item ids start at 1 and a dismissed menu returns 0. With three packs, 1 to 3 pass and become
    // indices 0 to 2.
    if (result < 1 || result > (int) packs.size())
        return;
    const auto& pack = *packs[(size_t) result - 1];
    // The pack is written directly because it includes "sync", which ordinary preset application
    // leaves alone.
    snv::packs::write (processor.getParameterTree(), pack);

    if (pack.name.isNotEmpty())
    {
        auto& browser = presetBrowser();
        // The index found next counts within the filtered list, so the list is refreshed before
        // the search. A result of -1 leaves the browser as it was.
        browser.rebuildFilteredList();
        const auto index = snv::packs::factoryEntryIn (browser.getFilteredPresets(), pack.name);
        if (index >= 0)
            browser.applyFiltered (index);
    }

    hitPacksButton->setSubText (pack.name);
    hitPacksButton->flash ("Loaded", 1800);
    recentreHeroDial();
}

quorvi::layout::Result SorvaneEditor::layOut (const quorvi::layout::Input& frame)
{
    const auto r = snv::layout::compute (frame);
    hitButton->setBounds (r.hit);
    subSoloButton->setBounds (r.subSolo);
    // The remaining controls are hidden in the Simple view and keep their old bounds until a Pro
    // layout.
    if (simpleView)
        return r;

    saturation.label.setBounds (r.satLabel);
    saturation.box.setBounds (r.satBox);
    sync.label.setBounds (r.syncLabel);
    sync.box.setBounds (r.syncBox);
    hitPacksButton->setBounds (r.hitPacks);
    return r;
}
