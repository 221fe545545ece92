/*
 * Builds the plugin's window on top of the shared effect editor and keeps it in step with the
 * engine. The constructor creates the controls; after that showView decides which are visible and
 * layOut places them, both steered by detailsShown and repairOpen. Meter, trace and caption
 * callbacks pull published atomics from the processor's engine. Auto fix runs the other way: it
 * gathers the engine's measurements, asks for a proposal and writes the proposed values to the
 * parameters.
 */
#include "PluginEditor.h"

#include "AutoFix.h"
#include "EditorLayout.h"
#include "HeroCaption.h"
#include "Presets.h"

namespace
{
// In section order: "Clean" (5), "Repair" (4), "Tone" (4).
const std::vector<quorvi::EffectEditor::Knob> knobTable {
    { "fix", "Fix" },         { "room", "Room" },       { "boxy", "Boxy" },   { "harsh", "Harsh" }, { "level", "Level" },
    { "nr", "Denoise" },      { "declick", "Declick" }, { "declip", "Declip" }, { "hum", "Dehum" },
    { "body", "Body" },       { "air", "Air" },         { "width", "Width" }, { "output", "Output" },
};
} // namespace

namespace bkw
{
void copyLatest (const std::atomic<float>* ring, juce::uint32 writeIndex, float* dst, int n) noexcept
{
    ndsp::DisplayRing::copyLatest (ring, writeIndex, dst, n);
}
} // namespace bkw

// De-clip, de-hum, width and output have no window here, so this table gives the dial nothing to
// move for them.
std::vector<nui::HeroDial::Mapping> BrackwellEditor::heroMappings()
{
    return { { "fix", 40.0f, 85.0f },   { "nr", 5.0f, 40.0f },    { "declick", 0.0f, 30.0f },
             { "room", 15.0f, 50.0f },  { "boxy", 20.0f, 60.0f }, { "harsh", 20.0f, 60.0f },
             { "level", 20.0f, 55.0f }, { "body", 30.0f, 60.0f }, { "air", 25.0f, 65.0f } };
}

BrackwellEditor::BrackwellEditor (BrackwellProcessor& p)
    : quorvi::EffectEditor (p, "Brackwell", "Bad mic doesn't mean a bad vocal", nui::ds::accent::brackwell,
                            bkw::presets::all()),
      processor (p)
{

    addSelector (recordedOnField, "Recorded on",
                 { "iPhone Voice Memo", "AirPods Mic", "Cheap USB Mic", "Laptop Mic", "Car Recording",
                   "Closet Vocal", "Echo Room", "Bathroom Vocal", "Discord Mic", "Sent From Notes App" },
                 "The device the vocal was recorded on. Sets what the fix listens for.", "mode");
    addSelector (emulateMicField, "Emulate mic", { "Off", "U87-style", "SM7B-style" },
                 "Studio microphone character to voice the fixed vocal toward.", "target");

    // Each section is a title, a first index into knobTable and a count: knobs 0-4, 5-8 and 9-12.
    // showView relies on "Repair" being the second section, and numKnobs has to match the table's
    // 13 rows.
    addKnobs (knobTable, { { "Clean", 0, 5 }, { "Repair", 5, 4 }, { "Tone", 9, 4 } });

    // The callbacks below refer to the processor's own engine, not a copy, so they stay valid for
    // as long as the processor lives.
    auto& engine = processor.getEngine();
    addCompareStrip (true, { [&engine] { return engine.lufsMeter.getMomentary(); },
                             [&engine] { return engine.truePeakMeter.getPeakDb(); },
                             [&engine] { return engine.correlationMeter.getCorrelation(); } });
    addHeroDial ("Fix", "Mic repair", heroMappings());

    autoFix = addButton ("Auto fix", "Listens, then sets",
                         "Analyses the incoming vocal and dials in a repair for it. Play the vocal first.");
    autoFix->setPrimary (true);
    autoFix->onClick = [this] { applyAuto(); };
    details = addButton ("Details", "Ess and harsh", "Show the de-esser and harshness reduction alongside the level.");
    details->onClick = [this] { toggleDetails(); };
    cellFx = addButton ("Cell FX", "Old phone call", "Turns the vocal into an old phone call, as an effect.");
    cellFx->attachToggle (params, "cell");
    repair = addButton ("Repair", {}, "Show the denoise, declick, declip and dehum tools.");
    repair->onClick = [this] { setRepairOpen (! repairOpen); };

    // The tools start open if a repair parameter is already in use. The flag is set directly
    // because setRepairOpen would also run applyMode and resized while the editor is still being
    // built.
    repairOpen = false;
    for (auto* id : { "nr", "declick", "declip", "hum" })
        if (auto* tool = params.getParameter (id))
            repairOpen = repairOpen || tool->convertFrom0to1 (tool->getValue()) > 0.5f;
    repair->setActive (repairOpen);
    repair->setSubText (repairOpen ? "Hide tools" : "Show tools");

    addSpectrum ([&engine] (float* dst, int n)
                 {
                     // The acquire load keeps the sample reads from being moved ahead of the read
                     // of the write counter that tells where the newest samples end.
                     if (n > 0)
                         bkw::copyLatest (engine.displayRing.data(), engine.displayWritePos.load (std::memory_order_acquire), dst, n);
                 });
    addTrace ("Gain reduction");

    addLevels ([this] { return reading (processor.getEngine().inputPeak); },
               [this] { return reading (processor.getEngine().outputPeak); });
    // Has to come after the controls are created: showView and layOut dereference the button
    // pointers, which are null until then. A period of 83 ms gives about 12 ticks a second.
    finishOpening (timerMs, bkw::layout::size);
}

float BrackwellEditor::reading (const std::atomic<float>& value) const noexcept
{
    // Relaxed order is enough for a number shown on its own. Two readings taken in a row may stem
    // from different audio blocks.
    return value.load (std::memory_order_relaxed);
}

void BrackwellEditor::toggleDetails()
{
    // The flag changes before the refresh calls, since showView, layOut and heroCaption read it.
    detailsShown = ! detailsShown;
    details->setActive (detailsShown);
    details->setSubText (detailsShown ? "Hide ess and harsh" : "Ess and harsh");
    applyMode();
    resized();
    repaint();
}

void BrackwellEditor::setRepairOpen (bool open)
{
    // Lets callers such as applyAuto ask for the open state without checking first: a repeated
    // request causes no new layout.
    if (open == repairOpen)
        return;
    repairOpen = open;
    repair->setActive (open);
    repair->setSubText (open ? "Hide tools" : "Show tools");
    applyMode();
    resized();
    repaint();
}

void BrackwellEditor::showView (bool S)
{
    // The full view shows the details regardless of the Details button, which is hidden there;
    // detailsShown matters to this method only in the simple view.
    const auto showDetails = S ? detailsShown : true;

    details->setVisible (S);
    emulateMicField.label.setVisible (! S);
    emulateMicField.box.setVisible (! S);
    cellFx->setVisible (! S);
    repair->setVisible (! S);
    // The Repair section's knobs show only while its tools are open.
    const auto& knobSections = getSections();
    for (size_t k = 0; k < knobSections.size(); ++k)
    {
        const auto& section = knobSections[k];
        const auto visible = ! S && (k != 1 || repairOpen);
        // A section covers the indices from first up to, but not including, first + count, so
        // Repair runs from 5 to 8. An index outside the 13 knobs is skipped.
        for (int i = section.first; i < section.first + section.count; ++i)
            if (i >= 0 && i < numKnobs)
                knob (i).setVisible (visible);
    }
    spectrumView().setVisible (showDetails);

    auto& gainTrace = traceView();
    // The lanes are rebuilt from nothing on each call; without the clear, every switch of view
    // would add another set of them.
    gainTrace.lanes.clear();
    gainTrace.addLane ("Level", [this] { return reading (processor.getEngine().leveller.reading); }, accent);
    if (showDetails)
    {
        gainTrace.addLane ("Ess", [this] { return reading (processor.getEngine().deEsser.reductionDb); }, nui::ds::text1);
        gainTrace.addLane ("Harsh", [this] { return reading (processor.getEngine().bandCut.reductionDb); }, nui::ds::text1);
    }
    gainTrace.repaint();
}

juce::String BrackwellEditor::heroCaption()
{
    // A recent Auto fix message takes precedence over the live line. Once expired it is cleared,
    // which also keeps it from showing again when the millisecond counter comes round to the old
    // stamp.
    if (autoFixMessage.isNotEmpty())
    {
        if (bkw::caption::autoFixStillShowing (autoFixTime, juce::Time::getMillisecondCounter()))
            return "Auto fixed: " + autoFixMessage;
        autoFixMessage.clear();
    }

    auto& e = processor.getEngine();
    bkw::caption::Readings r;
    r.inputPeak = reading (e.inputPeak);
    r.levelDb = reading (e.leveller.reading);
    r.harshDb = reading (e.bandCut.reductionDb);
    r.essDb = reading (e.deEsser.reductionDb);
    return bkw::caption::liveLine (r, detailsShown);
}

void BrackwellEditor::applyAuto()
{
    auto& e = processor.getEngine();
    // The statistics are a snapshot of what the engine last published, so the proposal depends on
    // what has been played before the click.
    bkw::autofix::Stats s;
    s.levelRms = reading (e.levelRms);
    s.lowRms = reading (e.lowRms);
    s.bodyRms = reading (e.bodyRms);
    s.boxRms = reading (e.boxRms);
    s.harshRms = reading (e.harshRms);
    s.airRms = reading (e.airRms);
    s.noiseFloorDb = reading (e.denoiser.noiseFloorDb);
    s.clicksPerSecond = reading (e.repairer.clicksPerSecond);
    s.clipFraction = reading (e.repairer.clipFraction);
    s.humRatio = reading (e.deHummer.humRatio);

    const auto proposal = bkw::autofix::propose (s);
    // Without an audible vocal no parameter is written, and the button's flash is the only
    // response.
    if (! proposal.audible)
    {
        autoFix->flash (proposal.flashText, proposal.flashMs);
        return;
    }

    auto& tree = processor.getParameterTree();
    for (const auto& v : proposal.values)
        nui::writePlainInGesture (tree, v.id, v.value);

    // This can open the tools but not close them: a proposal that needs no repair leaves them as
    // they were.
    if (proposal.opensRepair)
        setRepairOpen (true);

    // Message and stamp are stored before the caption is refreshed, because heroCaption reads
    // both.
    setAutoFixMessage (proposal.summary);
    autoFix->flash (proposal.flashText, proposal.flashMs);
    recentreHeroDial();
    refreshHeroCaption();
}

void BrackwellEditor::setAutoFixMessage (const juce::String& message)
{
    autoFixMessage = message;
    autoFixTime = juce::Time::getMillisecondCounter();
}

quorvi::layout::Result BrackwellEditor::layOut (const quorvi::layout::Input& frame)
{
    // Adds this editor's two toggles to the shared frame, so compute can allow for the parts that
    // are shown.
    auto in = quorvi::layout::withFrame<bkw::layout::Input> (frame);
    in.detailsShown = detailsShown;
    in.repairOpen = repairOpen;
    const auto r = bkw::layout::compute (in);

    recordedOnField.label.setBounds (r.recordedOnLabel);
    recordedOnField.box.setBounds (r.recordedOnBox);
    autoFix->setBounds (r.autoFix);

    // Each view places only its own controls. The simple view returns before the full view's
    // extras, which showView has hidden and which keep their earlier bounds.
    if (simpleView)
    {
        details->setBounds (r.details);
        return r;
    }

    emulateMicField.label.setBounds (r.emulateLabel);
    emulateMicField.box.setBounds (r.emulateBox);
    cellFx->setBounds (r.cellFx);
    repair->setBounds (r.repair);
    return r;
}
