#include "PluginEditor.h"

#include "EditorLayout.h"
#include "HitPacks.h"
#include "Presets.h"
#include "Readouts.h"

namespace
{
struct KnobRow
{
    const char* id;
    const char* caption;
};

// Knob k shows knobRows[k]; the sections take them in this order.
const KnobRow knobRows[SorvaneEditor::numKnobs] = {
    { "knock", "Knock" }, { "bounce", "Bounce" }, { "feel", "Feel" },    { "weight", "Weight" },
    { "e808tune", "Tune" }, { "sdrive", "Drive" }, { "dirt", "Dirt" },   { "space", "Space" },
    { "width", "Width" },  { "clip", "Clip" },     { "inGain", "Input" }, { "outGain", "Output" },
};
constexpr int weightKnob = 3;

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
    : nui::FittedEditor (p),
      processor (p),
      accent (nui::ds::accent::sorvane),
      lookAndFeel (accent),
      tooltips (this, 600)
{
    setLookAndFeel (&lookAndFeel);
    auto& tree = processor.getParameterTree();

    presetBrowser = nui::addPresetBrowser (*this, tree, "Sorvane", accent, snv::presets::all(), [this] { recentreHeroDial(); });
    modeToggle = nui::addModeToggle (*this, tree, accent, simpleView, [this]
    {
        applyMode();
        resized();
        repaint();
    });

    for (const auto& row : knobRows)
        addAndMakeVisible (knobs.add (new nui::ZovaKnob (tree, row.id, row.caption, accent)));
    sections = { { "Drums", 0, 3 }, { "808", 3, 3 }, { "Colour", 6, 3 }, { "Output", 9, 3 } };
    // The Weight knob glows with the 808 band's level.
    knobs[weightKnob]->activitySource = [this] { return load (processor.getEngine().subLevel); };
    knobs[weightKnob]->startTimer (33);

    hitButton = std::make_unique<nui::MacroButton> ("Make it hit", accent);
    hitButton->setSubText ("Punch on every hit");
    hitButton->setTooltip ("Transient punch on kick and snare, shaped to the beat.");
    hitButton->attachToggle (tree, "hit");
    addAndMakeVisible (*hitButton);

    hitPacksButton = std::make_unique<nui::MacroButton> ("Hit pack", accent);
    hitPacksButton->setSubText ("Choose a pack");
    hitPacksButton->setTooltip ("Load a named hit pack: a finished drum and 808 setting.");
    hitPacksButton->onClick = [this] { showHitPacks(); };
    addAndMakeVisible (*hitPacksButton);

    subSoloButton = std::make_unique<nui::MacroButton> ("808 solo", accent);
    subSoloButton->setTooltip ("Hear only the 808 low band (below 120 Hz). Shows the detected note so you can tune it to key.");
    subSoloButton->attachToggle (tree, "subsolo");
    addAndMakeVisible (*subSoloButton);

    nui::styleFieldLabel (satLabel, "Saturation");
    addAndMakeVisible (satLabel);
    satBox.addItemList ({ "Tube", "Tape", "Transformer" }, 1);
    satBox.setTooltip ("Character of the Dirt and 808 drive stages.");
    addAndMakeVisible (satBox);
    satAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (tree, "satchar", satBox);

    nui::styleFieldLabel (syncLabel, "Sync");
    addAndMakeVisible (syncLabel);
    syncBox.addItemList ({ "1/4", "1/4.", "1/4T", "1/8", "1/8.", "1/8T", "1/16", "1/16.", "1/16T" }, 1);
    syncBox.setTooltip ("Note value for Bounce and Space timing.");
    addAndMakeVisible (syncBox);
    syncAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (tree, "sync", syncBox);

    abControls = std::make_unique<nui::AbControls> (tree, "bypass", "match", accent);
    abControls->enableMonitor (tree, "monitor", { "OFF", "PHONE", "LAPTOP", "CLUB" });
    abControls->enableHq (tree, "hq");
    abControls->readout.lufsSource = [this] { return processor.getEngine().lufs.getMomentary(); };
    abControls->readout.truePeakSource = [this] { return processor.getEngine().truePeak.getPeakDb(); };
    abControls->readout.correlationSource = [this] { return processor.getEngine().correlationReading(); };
    addAndMakeVisible (*abControls);

    heroDial = std::make_unique<nui::HeroDial> (tree, "Sauce", "Producer tone", accent, heroMappings());
    addAndMakeVisible (*heroDial);

    grTrace = std::make_unique<nui::GrTraceView> (accent);
    grTrace->title = "Hit shape";
    grTrace->addLane ("Punch", [this] { return load (processor.getEngine().knockShaper.punchDb); }, accent);
    grTrace->lanes.back().upward = true;
    grTrace->addLane ("Limit", [this] { return snv::readout::limitDb (load (processor.getEngine().limiterGain)); },
                      nui::ds::text1);
    addAndMakeVisible (*grTrace);

    levels = std::make_unique<nui::LevelsCard> (
        accent, [this] { return load (processor.getEngine().inputPeak); },
        [this] { return load (processor.getEngine().outputPeak); });
    addAndMakeVisible (*levels);

    bypassVeil = std::make_unique<nui::BypassVeil> (tree, "bypass");
    addAndMakeVisible (*bypassVeil);
    bypassVeil->setAlwaysOnTop (true);

    setWantsKeyboardFocus (true);
    applyMode();
    recentreHeroDial();
    startTimer (timerMs);

    setSize (snv::layout::designWidth, snv::layout::designHeight);
    setResizable (true, true);
    setResizeLimits (snv::layout::minWidth, snv::layout::minHeight, snv::layout::maxWidth, snv::layout::maxHeight);
    base = getLocalBounds();
    refit();
}

SorvaneEditor::~SorvaneEditor()
{
    stopTimer();
    setLookAndFeel (nullptr);
}

void SorvaneEditor::recentreHeroDial()
{
    if (heroDial != nullptr)
        heroDial->recentre();
}

bool SorvaneEditor::keyPressed (const juce::KeyPress& key)
{
    return nui::toggleBypassOnKey (processor.getParameterTree(), key);
}

void SorvaneEditor::timerCallback()
{
    refreshSauceCaption();
    refreshSubReadout();
}

void SorvaneEditor::applyMode()
{
    const auto S = simpleView;
    heroDial->setVisible (S);
    for (auto* k : knobs)
        k->setVisible (! S);
    for (juce::Component* c : { (juce::Component*) &satLabel, (juce::Component*) &satBox, (juce::Component*) &syncLabel,
                                (juce::Component*) &syncBox })
        c->setVisible (! S);
    hitPacksButton->setVisible (! S);
    levels->setVisible (! S);

    presetBrowser->setCompact (S);
    abControls->setCompact (S);

    lastSubCaption.clear();
    refreshSubReadout();
    refreshSauceCaption();
}

void SorvaneEditor::refreshSauceCaption()
{
    if (heroDial == nullptr || ! simpleView)
        return;
    auto& e = processor.getEngine();
    snv::readout::Beat b;
    b.kick = load (e.kickLevel);
    b.snare = load (e.snareLevel);
    b.balance = load (e.kickSnareBalance);
    b.punchDb = load (e.knockShaper.punchDb);
    b.punchMs = load (e.knockShaper.punchMs);
    b.limiterGain = load (e.limiterGain);
    heroDial->setCaption (snv::readout::sauceLine (b));
}

void SorvaneEditor::refreshSubReadout()
{
    const auto text = snv::readout::subLine (load (processor.getEngine().subHz));
    if (text == lastSubCaption)
        return;
    lastSubCaption = text;
    subSoloButton->setSubText (text);
}

void SorvaneEditor::showHitPacks()
{
    auto packs = snv::packs::list (snv::packs::factoryCache(), snv::packs::featured());
    if (packs.empty())
    {
        hitPacksButton->flash ("No packs installed", 2200);
        return;
    }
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
    if (result < 1 || result > (int) packs.size())
        return;
    const auto& pack = *packs[(size_t) result - 1];
    snv::packs::write (processor.getParameterTree(), pack);

    if (pack.name.isNotEmpty())
    {
        presetBrowser->rebuildFilteredList();
        const auto index = snv::packs::factoryEntryIn (presetBrowser->getFilteredPresets(), pack.name);
        if (index >= 0)
            presetBrowser->applyFiltered (index);
    }

    hitPacksButton->setSubText (pack.name);
    hitPacksButton->flash ("Loaded", 1800);
    recentreHeroDial();
}

void SorvaneEditor::resized()
{
    snv::layout::Input in;
    in.width = getWidth();
    in.height = getHeight();
    in.simple = simpleView;
    in.stripWidth = abControls->preferredWidth();
    for (const auto& s : sections)
        in.sectionKnobCounts.push_back (s.count);
    const auto r = snv::layout::compute (in);

    shell = r.shell;
    bypassVeil->setBounds (r.veil);
    presetBrowser->setBounds (r.presetBrowser);
    modeToggle->setBounds (r.modeToggle);
    abControls->setBounds (r.compareStrip);
    sectionBounds = r.sectionAreas;
    grTrace->setBounds (r.trace);
    hitButton->setBounds (r.hit);
    subSoloButton->setBounds (r.subSolo);

    if (simpleView)
    {
        heroDial->setBounds (r.heroDial);
        return;
    }

    satLabel.setBounds (r.satLabel);
    satBox.setBounds (r.satBox);
    syncLabel.setBounds (r.syncLabel);
    syncBox.setBounds (r.syncBox);
    hitPacksButton->setBounds (r.hitPacks);
    levels->setBounds (r.levels);
    for (int k = 0; k < knobs.size() && k < (int) r.knobCells.size(); ++k)
        if (! r.knobCells[(size_t) k].isEmpty())
            knobs[k]->setBounds (r.knobCells[(size_t) k]);
}

void SorvaneEditor::paint (juce::Graphics& g)
{
    nui::paintShell (g, shell, "Sorvane", "Make your beats hit", accent);
    for (size_t j = 0; j < sectionBounds.size() && j < sections.size(); ++j)
        nui::ds::paintSection (g, sectionBounds[j], sections[j].title);
}
