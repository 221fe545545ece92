#include "PluginEditor.h"

#include "EditorCaption.h"
#include "EditorLayout.h"
#include "Presets.h"

#include "ui/Captions.h"

namespace
{
// Knob k shows parameter knobIds[k] under knobCaptions[k].
const char* const knobIds[QuorviTollenEditor::numKnobs] = { "tollen", "gas",      "air", "smooth", "harsh",
                                                            "sprotect", "bus", "ceiling", "mix" };
const char* const knobCaptions[QuorviTollenEditor::numKnobs] = { "Presence", "Gas",      "Air",     "Smooth", "Harshness",
                                                                 "S-protect", "Bus glue", "Ceiling", "Mix" };

float reading (const std::atomic<float>& value) noexcept { return value.load (std::memory_order_relaxed); }
} // namespace

std::vector<nui::HeroDial::Mapping> QuorviTollenEditor::heroMappings()
{
    return { { "tollen", 30.0f, 75.0f }, { "gas", 15.0f, 55.0f }, { "air", 35.0f, 85.0f },
             { "smooth", 30.0f, 60.0f }, { "bus", 15.0f, 50.0f } };
}

QuorviTollenEditor::QuorviTollenEditor (QuorviTollenProcessor& p)
    : nui::FittedEditor (p),
      processor (p),
      accent (nui::ds::accent::tollen),
      lookAndFeel (accent),
      tooltipWindow (this, 600)
{
    setLookAndFeel (&lookAndFeel);
    auto& tree = processor.getParameterTree();
    auto& engine = processor.getEngine();

    presetBrowser = nui::addPresetBrowser (*this, tree, "Quorvi Tollen", accent, tollen::presets::all(), [this] { recentreHeroDial(); });
    modeToggle = nui::addModeToggle (*this, tree, accent, simpleMode, [this]
    {
        applyMode();
        resized();
        repaint();
    });

    for (int k = 0; k < numKnobs; ++k)
        addAndMakeVisible (knobs.add (new nui::ZovaKnob (tree, knobIds[k], knobCaptions[k], accent)));

    sections = { { "Tone", 0, 3 }, { "Control", 3, 3 }, { "Output", 6, 3 } };

    airPackButton = std::make_unique<nui::MacroButton> ("Air pack", accent);
    airPackButton->setSubText ("Choose a pack");
    airPackButton->setTooltip ("Load a named air pack: a finished air, smoothing and bus setting for a vocal style.");
    airPackButton->onClick = [this] { showAirPacks(); };
    addAndMakeVisible (*airPackButton);

    nui::styleFieldLabel (voicingLabel, "Voicing");
    addAndMakeVisible (voicingLabel);
    voicingBox.addItemList ({ "Tube", "Tape", "Transformer" }, 1);
    voicingBox.setTooltip ("Character of the saturation stage under the air.");
    addAndMakeVisible (voicingBox);
    if (tree.getParameter ("satchar") != nullptr)
        voicingAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (tree, "satchar", voicingBox);

    abControls = std::make_unique<nui::AbControls> (tree, "bypass", "match", accent);
    abControls->enableMonitor (tree, "monitor", { "OFF", "PHONE", "LAPTOP", "CLUB" });
    abControls->enableHq (tree, "hq");
    abControls->readout.lufsSource = [&engine] { return engine.lufsMeter.getMomentary(); };
    abControls->readout.truePeakSource = [&engine] { return engine.truePeakMeter.getPeakDb(); };
    abControls->readout.correlationSource = [&engine] { return engine.getCorrelation(); };
    addAndMakeVisible (*abControls);

    hero = std::make_unique<nui::HeroDial> (tree, "Tollen", "Phrase-aware air", accent, heroMappings());
    addAndMakeVisible (*hero);

    spectrum = std::make_unique<nui::SpectrumView> (accent);
    spectrum->setSource (
        [&engine] (float* dst, int n)
        {
            if (n > 0)
                engine.copyDisplay (dst, n);
        },
        [this] { return processor.getSampleRate(); });
    addAndMakeVisible (*spectrum);

    grTrace = std::make_unique<nui::GrTraceView> (accent);
    grTrace->title = "Gain reduction";
    grTrace->addLane ("Bus", [&engine] { return reading (engine.busGrDb); }, accent);
    grTrace->addLane ("Ess", [&engine] { return reading (engine.essGrDb); }, nui::ds::text1);
    grTrace->addLane ("Harsh", [&engine] { return reading (engine.harshGrDb); }, nui::ds::text1);
    addAndMakeVisible (*grTrace);

    levels = std::make_unique<nui::LevelsCard> (
        accent, [&engine] { return reading (engine.inputPeak); }, [&engine] { return reading (engine.outputPeak); });
    addAndMakeVisible (*levels);

    // The veil shows itself while "bypass" is on.
    veil = std::make_unique<nui::BypassVeil> (tree, "bypass");
    addChildComponent (*veil);
    veil->setAlwaysOnTop (true);

    setWantsKeyboardFocus (true);
    applyMode();
    recentreHeroDial();
    startTimer (timerMs);

    setDesignSize (tollen::layout::designWidth, tollen::layout::designHeight, tollen::layout::minWidth,
                   tollen::layout::minHeight, tollen::layout::maxWidth, tollen::layout::maxHeight);
}

QuorviTollenEditor::~QuorviTollenEditor()
{
    stopTimer();
    setLookAndFeel (nullptr);
}

nui::ZovaKnob& QuorviTollenEditor::knob (int index) const
{
    return *static_cast<nui::ZovaKnob*> (knobs[index]);
}

void QuorviTollenEditor::recentreHeroDial()
{
    // The dial keeps each window's span as built, centred on the target's
    // value and slid back inside its range; then re-derives its position.
    if (hero != nullptr)
        hero->recentre();
}

bool QuorviTollenEditor::keyPressed (const juce::KeyPress& key)
{
    return nui::toggleBypassOnKey (processor.getParameterTree(), key);
}

void QuorviTollenEditor::timerCallback()
{
    refreshPhraseAirCaption();
}

void QuorviTollenEditor::applyMode()
{
    const auto s = simpleMode;
    hero->setVisible (s);
    for (auto* k : knobs)
        k->setVisible (! s);
    voicingLabel.setVisible (! s);
    voicingBox.setVisible (! s);
    spectrum->setVisible (! s);
    levels->setVisible (! s);

    presetBrowser->setCompact (s);
    abControls->setCompact (s);
    refreshPhraseAirCaption();
}

void QuorviTollenEditor::refreshPhraseAirCaption()
{
    if (hero == nullptr || ! simpleMode)
        return;
    const auto& e = processor.getEngine();
    tollen::caption::Readings r;
    r.inputPeak = reading (e.inputPeak);
    r.air = reading (e.phraseAir);
    r.lufs = e.lufsMeter.getShortTerm();
    r.truePeakDb = e.truePeakMeter.getPeakDb();
    r.ceilingDb = reading (e.ceilingDb);
    // The dial repaints its caption only when the text changes.
    hero->setCaption (tollen::caption::phraseAirLine (r));
}

void QuorviTollenEditor::showAirPacks()
{
    showAirPacks (tollen::presets::airPacks());
}

juce::PopupMenu QuorviTollenEditor::buildAirPackMenu (const AirPackList& packs)
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("Air packs");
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
    buildAirPackMenu (packs).showMenuAsync (juce::PopupMenu::Options().withTargetComponent (airPackButton.get()),
                                            [self, packs] (int chosen)
                                            {
                                                if (self != nullptr)
                                                    self->applyAirPack (packs, chosen);
                                            });
}

void QuorviTollenEditor::applyAirPack (const AirPackList& packs, int chosenId)
{
    if (chosenId < 1 || chosenId > (int) packs.size() || packs[(size_t) chosenId - 1] == nullptr)
        return;
    const auto name = packs[(size_t) chosenId - 1]->name;

    nui::applyFactoryPreset (processor.getParameterTree(), tollen::presets::all(), name);

    if (presetBrowser != nullptr && name.isNotEmpty())
    {
        presetBrowser->rebuildFilteredList();
        const auto& shown = presetBrowser->getFilteredPresets();
        for (size_t i = 0; i < shown.size(); ++i)
            if (shown[i].name.equalsIgnoreCase (name))
            {
                presetBrowser->applyFiltered ((int) i);
                break;
            }
    }

    airPackButton->setSubText (name);
    airPackButton->flash ("Loaded", loadedFlashMs);
    recentreHeroDial();
}

void QuorviTollenEditor::resized()
{
    tollen::layout::Input in;
    in.width = getWidth();
    in.height = getHeight();
    in.simple = simpleMode;
    in.stripWidth = abControls->preferredWidth();
    for (const auto& s : sections)
        in.sectionKnobCounts.push_back (s.count);
    const auto r = tollen::layout::compute (in);

    shell = r.shell;
    veil->setBounds (r.veil);
    presetBrowser->setBounds (r.presetBrowser);
    modeToggle->setBounds (r.modeToggle);
    abControls->setBounds (r.compareStrip);
    airPackButton->setBounds (r.airPack);
    grTrace->setBounds (r.trace);
    sectionRects.clear();

    if (simpleMode)
    {
        hero->setBounds (r.hero);
        return;
    }

    sectionRects = r.sectionRects;
    voicingLabel.setBounds (r.voicingLabel);
    voicingBox.setBounds (r.voicingBox);
    spectrum->setBounds (r.spectrum);
    levels->setBounds (r.levels);
    for (int k = 0; k < knobs.size() && k < (int) r.knobCells.size(); ++k)
        if (! r.knobCells[(size_t) k].isEmpty())
            knobs[k]->setBounds (r.knobCells[(size_t) k]);
}

void QuorviTollenEditor::paint (juce::Graphics& g)
{
    nui::paintShell (g, shell, "Quorvi Tollen", "Vocal air, not a maximizer", accent);
    for (size_t i = 0; i < std::min (sectionRects.size(), sections.size()); ++i)
        nui::ds::paintSection (g, sectionRects[i], sections[i].title);
}
