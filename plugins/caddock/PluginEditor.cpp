#include "PluginEditor.h"

#include "EditorLayout.h"
#include "Presets.h"
#include "ThrowCaption.h"

#include "ui/Design.h"

namespace
{
struct KnobRow
{
    const char* id;
    const char* caption;
};

// In section order: "Throw" (4), "Character" (3), "Space" (3), "Output" (1).
const KnobRow knobTable[CaddockEditor::numKnobs] = {
    { "throw", "Throw" }, { "duck", "Duck" },   { "reverse", "Reverse" }, { "stutter", "Stutter" },
    { "demon", "Demon" }, { "phone", "Phone" }, { "width", "Width" },     { "space", "Space" },
    { "decay", "Decay" }, { "size", "Size" },   { "mix", "Mix" },
};

float load (const std::atomic<float>& value) noexcept
{
    return value.load (std::memory_order_relaxed);
}
} // namespace

std::vector<nui::HeroDial::Mapping> CaddockEditor::heroMappings()
{
    return { { "throw", 15.0f, 55.0f }, { "reverse", 10.0f, 45.0f }, { "space", 20.0f, 60.0f }, { "width", 25.0f, 65.0f } };
}

void CaddockEditor::copyNewest (const caddock::Engine& engine, float* dst, int n) noexcept
{
    if (n <= 0)
        return;
    const auto& ring = engine.getDisplayRing();
    ndsp::DisplayRing::copyLatest (ring.data(), ring.writeCount(), dst, n);
}

CaddockEditor::CaddockEditor (CaddockProcessor& p)
    : nui::FittedEditor (p),
      processor (p),
      accent (nui::ds::accent::caddock),
      lookAndFeel (accent),
      tooltipWindow (this, 600)
{
    simpleMode = true;
    freezeShown = false;
    setLookAndFeel (&lookAndFeel);
    auto& tree = processor.getParameterTree();

    presetBrowser = nui::addPresetBrowser (*this, tree, "Caddock", accent, caddock::presets::all(), [this] { afterPreset(); });
    modeToggle = nui::addModeToggle (*this, tree, accent, simpleMode, [this]
    {
        applyMode();
        resized();
        repaint();
    });

    for (const auto& row : knobTable)
        addAndMakeVisible (knobs.add (new nui::ZovaKnob (tree, row.id, row.caption, accent)));

    sections = { { "Throw", 0, 4 }, { "Character", 4, 3 }, { "Space", 7, 3 }, { "Output", 10, 1 } };

    abControls = std::make_unique<nui::AbControls> (tree, "bypass", "match", accent);
    abControls->enableMonitor (tree, "monitor", { "OFF", "PHONE", "LAPTOP", "CLUB" });
    abControls->readout.lufsSource = [this] { return processor.getEngine().getMomentaryLufs(); };
    abControls->readout.truePeakSource = [this] { return processor.getEngine().getTruePeakDb(); };
    abControls->readout.correlationSource = [this] { return processor.getEngine().getCorrelation(); };
    addAndMakeVisible (*abControls);

    hero = std::make_unique<nui::HeroDial> (tree, "Throw", juce::String(), accent, heroMappings());
    addAndMakeVisible (*hero);

    freezeButton = std::make_unique<nui::MacroButton> ("Freeze", accent);
    freezeButton->setSubText ("Hold the tail");
    freezeButton->setTooltip ("Holds the Space tail as a pad you can leave hanging under the next section.");
    freezeButton->attachToggle (tree, "freeze");
    freezeButton->onClick = [this] { refreshFreeze(); };
    addAndMakeVisible (*freezeButton);

    nui::styleFieldLabel (syncLabel, "Sync");
    addAndMakeVisible (syncLabel);
    syncBox.addItemList ({ "1/4", "1/4.", "1/4T", "1/8", "1/8.", "1/8T", "1/16", "1/16.", "1/16T" }, 1);
    // The stutter's slices come from its own amount, not from this box.
    syncBox.setTooltip ("Note value for the synced throws.");
    addAndMakeVisible (syncBox);
    if (tree.getParameter ("sync") != nullptr)
        syncAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (tree, "sync", syncBox);

    spectrum = std::make_unique<nui::SpectrumView> (accent);
    spectrum->setSource ([this] (float* dst, int n) { copyNewest (processor.getEngine(), dst, n); },
                         [this] { return processor.getSampleRate(); });
    addAndMakeVisible (*spectrum);

    grTrace = std::make_unique<nui::GrTraceView> (accent);
    grTrace->title = "Throw ducking";
    grTrace->addLane ("Throw", [this] { return load (processor.getEngine().throwDuckDb); }, accent);
    addAndMakeVisible (*grTrace);

    levels = std::make_unique<nui::LevelsCard> (
        accent, [this] { return load (processor.getEngine().inputPeak); },
        [this] { return load (processor.getEngine().outputPeak); });
    addAndMakeVisible (*levels);

    veil = std::make_unique<nui::BypassVeil> (tree, "bypass");
    addChildComponent (*veil);
    veil->setAlwaysOnTop (true);

    setWantsKeyboardFocus (true);
    applyMode();
    refreshFreeze();
    afterPreset();
    startTimer (timerMs);

    setSize (caddock::layout::designWidth, caddock::layout::designHeight);
    setResizable (true, true);
    setResizeLimits (caddock::layout::minWidth, caddock::layout::minHeight, caddock::layout::maxWidth,
                     caddock::layout::maxHeight);
    base = getLocalBounds();
    refit();
}

CaddockEditor::~CaddockEditor()
{
    stopTimer();
    setLookAndFeel (nullptr);
}

void CaddockEditor::afterPreset()
{
    if (hero != nullptr)
        hero->recentre();
}

bool CaddockEditor::keyPressed (const juce::KeyPress& key)
{
    return nui::toggleBypassOnKey (processor.getParameterTree(), key);
}

void CaddockEditor::timerCallback()
{
    refreshThrowCaption();
    refreshFreeze();
}

void CaddockEditor::applyMode()
{
    const auto s = simpleMode;
    hero->setVisible (s);
    for (auto* k : knobs)
        k->setVisible (! s);
    spectrum->setVisible (! s);
    levels->setVisible (! s);

    presetBrowser->setCompact (s);
    abControls->setCompact (s);

    refreshThrowCaption();
}

void CaddockEditor::refreshThrowCaption()
{
    if (hero == nullptr || ! simpleMode)
        return;
    const auto& e = processor.getEngine();
    caddock::caption::Readings r;
    r.inputPeak = load (e.inputPeak);
    r.duckGain = load (e.throwDuckGain);
    r.duckDb = load (e.throwDuckDb);
    r.throwTimeMs = load (e.throwTimeMs);
    r.bpm = e.bpm.load (std::memory_order_relaxed);
    hero->setCaption (caddock::caption::throwLine (r));
}

void CaddockEditor::refreshFreeze()
{
    auto* parameter = processor.getParameterTree().getParameter ("freeze");
    if (parameter == nullptr || freezeButton == nullptr)
        return;
    const auto on = parameter->convertFrom0to1 (parameter->getValue()) > 0.5f;
    if (on == freezeShown)
        return;
    freezeShown = on;
    freezeButton->setSubText (on ? "Tail held" : "Hold the tail");
    freezeButton->repaint();
}

void CaddockEditor::resized()
{
    caddock::layout::Input in;
    in.width = getWidth();
    in.height = getHeight();
    in.simple = simpleMode;
    in.stripWidth = abControls->preferredWidth();
    const auto r = caddock::layout::compute (in);

    shell = r.shell;
    veil->setBounds (r.veil);
    presetBrowser->setBounds (r.presetBrowser);
    modeToggle->setBounds (r.modeToggle);
    abControls->setBounds (r.compareStrip);
    syncLabel.setBounds (r.syncLabel);
    syncBox.setBounds (r.syncBox);
    freezeButton->setBounds (r.freeze);
    grTrace->setBounds (r.trace);
    sectionRects = r.sectionAreas;

    if (simpleMode)
    {
        hero->setBounds (r.heroDial);
        return;
    }
    spectrum->setBounds (r.spectrum);
    levels->setBounds (r.levels);
    for (int k = 0; k < knobs.size() && k < (int) r.knobCells.size(); ++k)
        if (! r.knobCells[(size_t) k].isEmpty())
            knobs[k]->setBounds (r.knobCells[(size_t) k]);
}

void CaddockEditor::paint (juce::Graphics& g)
{
    nui::paintShell (g, shell, "Caddock", "Throws that sit behind the beat", accent);
    for (size_t i = 0; i < std::min (sectionRects.size(), sections.size()); ++i)
        nui::ds::paintSection (g, sectionRects[i], sections[i].title);
}
