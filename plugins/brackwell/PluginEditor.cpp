#include "PluginEditor.h"

#include "AutoFix.h"
#include "EditorLayout.h"
#include "HeroCaption.h"
#include "Presets.h"

namespace
{
// Knob number k shows parameter knobIds[k] under the caption knobCaptions[k].
const char* const knobIds[BrackwellEditor::numKnobs] = { "fix",    "room", "boxy", "harsh", "level", "nr",    "declick",
                                                         "declip", "hum",  "body", "air",   "width", "output" };
const char* const knobCaptions[BrackwellEditor::numKnobs] = { "Fix",    "Room",  "Boxy", "Harsh", "Level", "Denoise", "Declick",
                                                              "Declip", "Dehum", "Body", "Air",   "Width", "Output" };
} // namespace

namespace bkw
{
void copyLatest (const std::atomic<float>* ring, juce::uint32 writeIndex, float* dst, int n) noexcept
{
    ndsp::DisplayRing::copyLatest (ring, writeIndex, dst, n);
}
} // namespace bkw

std::vector<nui::HeroDial::Mapping> BrackwellEditor::heroMappings()
{
    return { { "fix", 40.0f, 85.0f },   { "nr", 5.0f, 40.0f },    { "declick", 0.0f, 30.0f },
             { "room", 15.0f, 50.0f },  { "boxy", 20.0f, 60.0f }, { "harsh", 20.0f, 60.0f },
             { "level", 20.0f, 55.0f }, { "body", 30.0f, 60.0f }, { "air", 25.0f, 65.0f } };
}

BrackwellEditor::BrackwellEditor (BrackwellProcessor& p)
    : nui::FittedEditor (p),
      processor (p),
      accent (nui::ds::accent::brackwell),
      lookAndFeel (accent),
      tooltipWindow (this, 600)
{
    setLookAndFeel (&lookAndFeel);
    auto& tree = processor.getParameterTree();

    browser = nui::addPresetBrowser (*this, tree, "Brackwell", accent, bkw::presets::all(), [this] { recentreHeroDial(); });
    toggle = nui::addModeToggle (*this, tree, accent, simpleView, [this]
    {
        applyMode();
        resized();
        repaint();
    });

    nui::styleFieldLabel (recordedOnCaption, "Recorded on");
    addAndMakeVisible (recordedOnCaption);
    recordedOn.addItemList ({ "iPhone Voice Memo", "AirPods Mic", "Cheap USB Mic", "Laptop Mic", "Car Recording", "Closet Vocal",
                              "Echo Room", "Bathroom Vocal", "Discord Mic", "Sent From Notes App" },
                            1);
    recordedOn.setTooltip ("The device the vocal was recorded on. Sets what the fix listens for.");
    addAndMakeVisible (recordedOn);
    if (tree.getParameter ("mode") != nullptr)
        recordedOnAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (tree, "mode", recordedOn);

    nui::styleFieldLabel (emulateMicCaption, "Emulate mic");
    addAndMakeVisible (emulateMicCaption);
    emulateMic.addItemList ({ "Off", "U87-style", "SM7B-style" }, 1);
    emulateMic.setTooltip ("Studio microphone character to voice the fixed vocal toward.");
    addAndMakeVisible (emulateMic);
    if (tree.getParameter ("target") != nullptr)
        emulateMicAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (tree, "target", emulateMic);

    for (int k = 0; k < numKnobs; ++k)
        addAndMakeVisible (knobs.add (new nui::ZovaKnob (tree, knobIds[k], knobCaptions[k], accent)));

    sections = { { "Clean", 0, 5 }, { "Repair", 5, 4 }, { "Tone", 9, 4 } };

    strip = std::make_unique<nui::AbControls> (tree, "bypass", "match", accent);
    strip->enableMonitor (tree, "monitor", { "OFF", "PHONE", "LAPTOP", "CLUB" });
    strip->enableHq (tree, "hq");
    strip->readout.lufsSource = [this] { return processor.getEngine().lufsMeter.getMomentary(); };
    strip->readout.truePeakSource = [this] { return processor.getEngine().truePeakMeter.getPeakDb(); };
    strip->readout.correlationSource = [this] { return processor.getEngine().correlationMeter.getCorrelation(); };
    addAndMakeVisible (*strip);

    hero = std::make_unique<nui::HeroDial> (tree, "Fix", "Mic repair", accent, heroMappings());
    addAndMakeVisible (*hero);

    autoFix = std::make_unique<nui::MacroButton> ("Auto fix", accent);
    autoFix->setPrimary (true);
    autoFix->setSubText ("Listens, then sets");
    autoFix->setTooltip ("Analyses the incoming vocal and dials in a repair for it. Play the vocal first.");
    autoFix->onClick = [this] { applyAuto(); };
    addAndMakeVisible (*autoFix);

    details = std::make_unique<nui::MacroButton> ("Details", accent);
    details->setSubText ("Ess and harsh");
    details->setTooltip ("Show the de-esser and harshness reduction alongside the level.");
    details->onClick = [this] { toggleDetails(); };
    addAndMakeVisible (*details);

    cellFx = std::make_unique<nui::MacroButton> ("Cell FX", accent);
    cellFx->setSubText ("Old phone call");
    cellFx->setTooltip ("Turns the vocal into an old phone call, as an effect.");
    cellFx->attachToggle (tree, "cell");
    addAndMakeVisible (*cellFx);

    repair = std::make_unique<nui::MacroButton> ("Repair", accent);
    repair->setTooltip ("Show the denoise, declick, declip and dehum tools.");
    repair->onClick = [this] { setRepairOpen (! repairOpen); };
    addAndMakeVisible (*repair);
    repairOpen = false;
    for (auto* id : { "nr", "declick", "declip", "hum" })
        if (auto* tool = tree.getParameter (id))
            repairOpen = repairOpen || tool->convertFrom0to1 (tool->getValue()) > 0.5f;
    repair->setActive (repairOpen);
    repair->setSubText (repairOpen ? "Hide tools" : "Show tools");

    spectrum = std::make_unique<nui::SpectrumView> (accent);
    spectrum->setSource (
        [this] (float* dst, int n)
        {
            if (n <= 0)
                return;
            auto& e = processor.getEngine();
            bkw::copyLatest (e.displayRing.data(), e.displayWritePos.load (std::memory_order_acquire), dst, n);
        },
        [this] { return processor.getSampleRate(); });
    addAndMakeVisible (*spectrum);

    trace = std::make_unique<nui::GrTraceView> (accent);
    trace->title = "Gain reduction";
    addAndMakeVisible (*trace);

    levels = std::make_unique<nui::LevelsCard> (
        accent, [this] { return reading (processor.getEngine().inputPeak); },
        [this] { return reading (processor.getEngine().outputPeak); });
    addAndMakeVisible (*levels);

    veil = std::make_unique<nui::BypassVeil> (tree, "bypass");
    addAndMakeVisible (*veil);
    veil->setAlwaysOnTop (true);

    setWantsKeyboardFocus (true);
    applyMode();
    recentreHeroDial();
    startTimer (timerMs);

    setDesignSize (bkw::layout::designWidth, bkw::layout::designHeight, bkw::layout::minWidth, bkw::layout::minHeight,
                   bkw::layout::maxWidth, bkw::layout::maxHeight);
}

BrackwellEditor::~BrackwellEditor()
{
    stopTimer();
    setLookAndFeel (nullptr);
}

float BrackwellEditor::reading (const std::atomic<float>& value) const noexcept
{
    return value.load (std::memory_order_relaxed);
}

void BrackwellEditor::recentreHeroDial()
{
    // The dial keeps each window's span as built and centres it on the
    // target's value, slid back inside the parameter's range; then re-derives.
    hero->recentre();
}

void BrackwellEditor::toggleDetails()
{
    detailsShown = ! detailsShown;
    details->setActive (detailsShown);
    details->setSubText (detailsShown ? "Hide ess and harsh" : "Ess and harsh");
    applyMode();
    resized();
    repaint();
}

void BrackwellEditor::setRepairOpen (bool open)
{
    if (open == repairOpen)
        return;
    repairOpen = open;
    repair->setActive (open);
    repair->setSubText (open ? "Hide tools" : "Show tools");
    applyMode();
    resized();
    repaint();
}

bool BrackwellEditor::keyPressed (const juce::KeyPress& key)
{
    return nui::toggleBypassOnKey (processor.getParameterTree(), key);
}

void BrackwellEditor::timerCallback()
{
    refreshHeroCaption();
}

void BrackwellEditor::applyMode()
{
    const auto S = simpleView;
    const auto showDetails = S ? detailsShown : true;

    hero->setVisible (S);
    details->setVisible (S);
    emulateMicCaption.setVisible (! S);
    emulateMic.setVisible (! S);
    cellFx->setVisible (! S);
    repair->setVisible (! S);
    for (size_t k = 0; k < sections.size(); ++k)
    {
        const auto& section = sections[k];
        const auto visible = ! S && (k != 1 || repairOpen);
        for (int i = section.firstKnob; i < section.firstKnob + section.knobCount; ++i)
            if (i >= 0 && i < knobs.size())
                knobs[i]->setVisible (visible);
    }
    spectrum->setVisible (showDetails);
    levels->setVisible (! S);

    browser->setCompact (S);
    strip->setCompact (S);

    trace->lanes.clear();
    trace->addLane ("Level", [this] { return reading (processor.getEngine().leveller.reading); }, accent);
    if (showDetails)
    {
        trace->addLane ("Ess", [this] { return reading (processor.getEngine().deEsser.reductionDb); }, nui::ds::text1);
        trace->addLane ("Harsh", [this] { return reading (processor.getEngine().bandCut.reductionDb); }, nui::ds::text1);
    }
    trace->repaint();

    refreshHeroCaption();
}

void BrackwellEditor::refreshHeroCaption()
{
    if (hero == nullptr || ! simpleView)
        return;

    if (autoFixMessage.isNotEmpty())
    {
        if (bkw::caption::autoFixStillShowing (autoFixTime, juce::Time::getMillisecondCounter()))
        {
            hero->setCaption ("Auto fixed: " + autoFixMessage);
            return;
        }
        autoFixMessage.clear();
    }

    auto& e = processor.getEngine();
    bkw::caption::Readings r;
    r.inputPeak = reading (e.inputPeak);
    r.levelDb = reading (e.leveller.reading);
    r.harshDb = reading (e.bandCut.reductionDb);
    r.essDb = reading (e.deEsser.reductionDb);
    hero->setCaption (bkw::caption::liveLine (r, detailsShown));
}

void BrackwellEditor::applyAuto()
{
    auto& e = processor.getEngine();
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
    if (! proposal.audible)
    {
        autoFix->flash (proposal.flashText, proposal.flashMs);
        return;
    }

    auto& tree = processor.getParameterTree();
    for (const auto& v : proposal.values)
        nui::writePlainInGesture (tree, v.id, v.value);

    if (proposal.opensRepair)
        setRepairOpen (true);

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

void BrackwellEditor::resized()
{
    bkw::layout::Input in;
    in.width = getWidth();
    in.height = getHeight();
    in.simple = simpleView;
    in.detailsShown = detailsShown;
    in.repairOpen = repairOpen;
    in.stripWidth = strip->preferredWidth();
    for (const auto& s : sections)
        in.sectionKnobCounts.push_back (s.knobCount);
    const auto r = bkw::layout::compute (in);

    shell = r.shell;
    veil->setBounds (r.veil);
    browser->setBounds (r.presetBrowser);
    toggle->setBounds (r.modeToggle);
    strip->setBounds (r.compareStrip);
    sectionAreas = r.sectionAreas;
    sectionAreaIndex = r.sectionAreaIndex;

    recordedOnCaption.setBounds (r.recordedOnLabel);
    recordedOn.setBounds (r.recordedOnBox);
    autoFix->setBounds (r.autoFix);
    trace->setBounds (r.trace);
    if (r.placesSpectrum)
        spectrum->setBounds (r.spectrum);

    if (simpleView)
    {
        hero->setBounds (r.heroDial);
        details->setBounds (r.details);
        return;
    }

    emulateMicCaption.setBounds (r.emulateLabel);
    emulateMic.setBounds (r.emulateBox);
    cellFx->setBounds (r.cellFx);
    repair->setBounds (r.repair);
    levels->setBounds (r.levels);
    // Knob cells follow the section order, which is the knob order.
    for (int k = 0; k < knobs.size() && k < (int) r.knobCells.size(); ++k)
        if (! r.knobCells[(size_t) k].isEmpty())
            knobs[k]->setBounds (r.knobCells[(size_t) k]);
}

void BrackwellEditor::paint (juce::Graphics& g)
{
    nui::paintShell (g, shell, "Brackwell", "Bad mic doesn't mean a bad vocal", accent);
    for (size_t i = 0; i < sectionAreas.size(); ++i)
        nui::ds::paintSection (g, sectionAreas[i], sections[(size_t) sectionAreaIndex[i]].title);
}
