#include "PluginEditor.h"

#include "AutoKey.h"
#include "EditorCaption.h"
#include "EditorLayout.h"
#include "Presets.h"

namespace
{
// Knob k shows parameter knobIds[k] under knobCaptions[k]; the sections take
// them in this order.
const char* const knobIds[OmbrelLiteEditor::numKnobs] = { "correct", "rspeed",  "humanize", "feel",   "flavor", "formant",
                                                          "robot",   "smooth",  "double",   "width",  "mix" };
const char* const knobCaptions[OmbrelLiteEditor::numKnobs] = { "Correct", "Retune",  "Humanize", "Feel",  "Flavor", "Formant",
                                                               "Robot",   "Smooth",  "Double",   "Width", "Mix" };
constexpr int customScaleIndex = 3;

float load (const std::atomic<float>& value) noexcept
{
    return value.load (std::memory_order_relaxed);
}

// The spectra read the newest samples of an engine ring straight into the
// view's buffer; a copy that overlaps the audio thread may mix two blocks.
std::function<void (float*, int)> ringSource (const ndsp::DisplayRing& ring)
{
    return [&ring] (float* dst, int n)
    {
        if (n > 0)
            ring.copyLatest (dst, n);
    };
}
} // namespace

std::vector<nui::HeroDial::Mapping> OmbrelLiteEditor::heroMappings()
{
    return { { "correct", 40.0f, 85.0f }, { "flavor", 25.0f, 70.0f }, { "double", 25.0f, 60.0f }, { "smooth", 30.0f, 55.0f } };
}

const std::vector<std::pair<const char*, float>>& OmbrelLiteEditor::hardTuneSetting()
{
    static const std::vector<std::pair<const char*, float>> setting {
        { "correct", 90.0f }, { "rspeed", 100.0f }, { "humanize", 0.0f }, { "flavor", 70.0f }, { "robot", 20.0f },
        { "double", 40.0f },  { "width", 45.0f },   { "smooth", 25.0f },  { "mix", 100.0f }
    };
    return setting;
}

int OmbrelLiteEditor::nextSnapOffset (int current)
{
    // The user steps 0, +10, +20, -20, -10, 0; any other value starts at +10.
    switch (current)
    {
        case 20: return -20;
        case -20: return -10;
        case -10: return 0;
        case 10: return 20;
        default: return 10;
    }
}

const juce::StringArray& OmbrelLiteEditor::degreeNames()
{
    static const juce::StringArray names { "R", "b2", "2", "b3", "3", "4", "b5", "5", "b6", "6", "b7", "7" };
    return names;
}

OmbrelLiteEditor::OmbrelLiteEditor (OmbrelLiteProcessor& p)
    : nui::FittedEditor (p),
      processor (p),
      accent (nui::ds::accent::ombrel),
      lookAndFeel (accent),
      tooltips (this, 600)
{
    setLookAndFeel (&lookAndFeel);
    auto& tree = processor.getParameterTree();
    auto& engine = processor.getEngine();

    presetBrowser = nui::addPresetBrowser (*this, tree, "Ombrel", accent, omb::presets::all(), [this] { recentreHeroDial(); });
    modeToggle = nui::addModeToggle (*this, tree, accent, simpleView, [this]
    {
        applyMode();
        resized();
        repaint();
    });

    for (int k = 0; k < numKnobs; ++k)
        addAndMakeVisible (knobs.add (new nui::ZovaKnob (tree, knobIds[k], knobCaptions[k], accent)));
    sections = { { "Correction", 0, 4 }, { "Character", 4, 4 }, { "Stack", 8, 2 }, { "Output", 10, 1 } };

    abControls = std::make_unique<nui::AbControls> (tree, "bypass", "match", accent);
    abControls->enableMonitor (tree, "monitor", { "OFF", "PHONE", "LAPTOP", "CLUB" });
    abControls->enableHq (tree, "hq");
    abControls->readout.lufsSource = [&engine] { return engine.lufs.getMomentary(); };
    abControls->readout.truePeakSource = [&engine] { return engine.truePeak.getPeakDb(); };
    abControls->readout.correlationSource = [&engine] { return engine.getCorrelation(); };
    addAndMakeVisible (*abControls);

    nui::styleFieldLabel (keyLabel, "Key");
    nui::styleFieldLabel (scaleLabel, "Scale");
    nui::styleFieldLabel (notesLabel, "Notes");
    addAndMakeVisible (keyLabel);
    addAndMakeVisible (scaleLabel);
    addChildComponent (notesLabel);

    keyBox.addItemList (omb::noteNames(), 1);
    keyBox.setTooltip ("Musical key the pitch corrector snaps to.");
    addAndMakeVisible (keyBox);
    keyAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (tree, "key", keyBox);

    scaleBox.addItemList ({ "Chromatic", "Major", "Minor", "Custom" }, 1);
    scaleBox.setTooltip ("Scale the corrector snaps notes to. Custom lets you pick the notes.");
    addAndMakeVisible (scaleBox);
    scaleAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (tree, "scale", scaleBox);
    scaleBox.onChange = [this]
    {
        applyMode();
        resized();
    };

    for (int i = 0; i < 12; ++i)
    {
        auto* b = noteButtons.add (new juce::TextButton (degreeNames()[i]));
        b->setClickingTogglesState (true);
        b->setColour (juce::TextButton::buttonOnColourId, accent);
        b->setColour (juce::TextButton::textColourOffId, nui::ds::text2);
        b->setColour (juce::TextButton::textColourOnId, accent.interpolatedWith (nui::ds::text0, 0.18f));
        b->setTooltip ("Let the corrector land on this scale degree.");
        addChildComponent (b);
        noteAttachments.add (new juce::AudioProcessorValueTreeState::ButtonAttachment (tree, "note" + juce::String (i), *b));
    }

    tuner = std::make_unique<TunerReadout> (processor, accent);
    addAndMakeVisible (*tuner);

    heroDial = std::make_unique<nui::HeroDial> (tree, "Tune", "Pitch and sauce", accent, heroMappings());
    addAndMakeVisible (*heroDial);

    autoKeyButton = std::make_unique<nui::MacroButton> ("Auto key", accent);
    autoKeyButton->setPrimary (true);
    autoKeyButton->setTooltip ("Listens to the vocal, detects its key and scale, and turns correction on.");
    autoKeyButton->onClick = [this] { applyAuto(); };
    addAndMakeVisible (*autoKeyButton);

    hardTuneButton = std::make_unique<nui::MacroButton> ("Hard tune", accent);
    hardTuneButton->setSubText ("The classic sound");
    hardTuneButton->setTooltip ("One tap to the hard, fast, robotic tune.");
    hardTuneButton->onClick = [this] { applyHardTune(); };
    addAndMakeVisible (*hardTuneButton);

    snapButton = std::make_unique<nui::MacroButton> ("Snap", accent);
    snapButton->setTooltip ("Nudge the tuned vocal earlier or later against the grid.");
    snapButton->onClick = [this]
    {
        cycleSnapOffset();
        refreshSnapButton();
        refreshHeroCaption();
    };
    addAndMakeVisible (*snapButton);
    refreshSnapButton();

    liveButton = std::make_unique<nui::MacroButton> ("Live", accent);
    liveButton->setTooltip ("Low-latency tracking for recording through the plugin.");
    liveButton->attachToggle (tree, "live");
    liveButton->onClick = [this]
    {
        lastLiveCaption.clear();
        refreshLiveCaption();
        refreshHeroCaption();
    };
    addAndMakeVisible (*liveButton);

    midiButton = std::make_unique<nui::MacroButton> ("MIDI", accent);
    midiButton->setSubText ("Notes from MIDI");
    midiButton->setTooltip ("Tune to the notes on the plugin's MIDI input instead of the key.");
    midiButton->attachToggle (tree, "midi");
    addAndMakeVisible (*midiButton);

    graphButton = std::make_unique<nui::MacroButton> ("Graph", accent);
    graphButton->setSubText ("Note editor");
    graphButton->setTooltip ("Swap the controls for the pitch graph, where you can drag notes.");
    graphButton->attachToggle (tree, "graph");
    graphButton->onClick = [this]
    {
        applyMode();
        resized();
        repaint();
    };
    addAndMakeVisible (*graphButton);

    pitchGraph = std::make_unique<omb::PitchGraph> (processor, accent);
    addChildComponent (*pitchGraph);

    auto sampleRate = [this] { return processor.getSampleRate(); };
    drySpectrum = std::make_unique<nui::SpectrumView> (nui::ds::text1);
    drySpectrum->setName ("Dry");
    drySpectrum->setSource (ringSource (engine.inputRing), sampleRate);
    addAndMakeVisible (*drySpectrum);

    tuneSpectrum = std::make_unique<nui::SpectrumView> (accent);
    tuneSpectrum->setName ("Tuned");
    tuneSpectrum->setSource (ringSource (engine.outputRing), sampleRate);
    addAndMakeVisible (*tuneSpectrum);

    levels = std::make_unique<nui::LevelsCard> (
        accent, [&engine] { return load (engine.inputPeak); }, [&engine] { return load (engine.outputPeak); });
    addAndMakeVisible (*levels);

    // The veil shows itself while "bypass" is on.
    bypassVeil = std::make_unique<nui::BypassVeil> (tree, "bypass");
    addChildComponent (*bypassVeil);
    bypassVeil->setAlwaysOnTop (true);

    setWantsKeyboardFocus (true);
    applyMode();
    recentreHeroDial();
    startTimer (timerMs);

    setDesignSize (omb::layout::designWidth, omb::layout::designHeight, omb::layout::minWidth, omb::layout::minHeight,
                   omb::layout::maxWidth, omb::layout::maxHeight);
}

OmbrelLiteEditor::~OmbrelLiteEditor()
{
    stopTimer();
    setLookAndFeel (nullptr);
}

void OmbrelLiteEditor::recentreHeroDial()
{
    if (heroDial != nullptr)
        heroDial->recentre();
}

bool OmbrelLiteEditor::keyPressed (const juce::KeyPress& key)
{
    return nui::toggleBypassOnKey (processor.getParameterTree(), key);
}

float OmbrelLiteEditor::raw (const char* id) const
{
    const auto* value = processor.getParameterTree().getRawParameterValue (id);
    return value != nullptr ? value->load() : 0.0f;
}

int OmbrelLiteEditor::latencyMs() const
{
    return omb::caption::latencyMs (processor.getLatencySamples(), processor.getSampleRate());
}

bool OmbrelLiteEditor::scaleShowsCustom() const
{
    return scaleBox.getSelectedItemIndex() == customScaleIndex;
}

//==============================================================================
void OmbrelLiteEditor::applyMode()
{
    graphView = raw ("graph") > 0.5f;
    customScale = scaleShowsCustom();
    const auto S = simpleView;
    const auto graph = graphView && ! S;
    const auto noteRow = customScale && ! S;

    heroDial->setVisible (S);
    for (auto* k : knobs)
        k->setVisible (! S && ! graph);
    pitchGraph->setVisible (S || graph);
    drySpectrum->setVisible (S);
    tuneSpectrum->setVisible (true);
    for (juce::Component* c : { (juce::Component*) &keyLabel, (juce::Component*) &keyBox, (juce::Component*) &scaleLabel,
                                (juce::Component*) &scaleBox })
        c->setVisible (! S);
    notesLabel.setVisible (noteRow);
    for (auto* b : noteButtons)
        b->setVisible (noteRow);
    midiButton->setVisible (! S);
    graphButton->setVisible (! S);
    snapButton->setVisible (graph);
    levels->setVisible (! S);

    presetBrowser->setCompact (S);
    abControls->setCompact (S);

    lastLiveCaption.clear();
    lastAutoKeyCaption.clear();
    refreshLiveCaption();
    refreshAutoKeyCaption();
    refreshHeroCaption();
}

void OmbrelLiteEditor::timerCallback()
{
    // The graph switch and the scale also change by automation, presets and
    // restored states: the layout follows within a tick.
    if ((raw ("graph") > 0.5f) != graphView || scaleShowsCustom() != customScale)
    {
        applyMode();
        resized();
        repaint();
    }
    refreshHeroCaption();
    refreshLiveCaption();
    refreshAutoKeyCaption();
}

//==============================================================================
void OmbrelLiteEditor::refreshHeroCaption()
{
    if (heroDial == nullptr || ! simpleView)
        return;
    heroDial->setCaption (omb::caption::heroLine (raw ("correct"), raw ("rspeed"), raw ("humanize"), latencyMs()));
}

void OmbrelLiteEditor::refreshLiveCaption()
{
    const auto text = omb::caption::liveLine (raw ("live") > 0.5f, latencyMs());
    if (text == lastLiveCaption)
        return;
    lastLiveCaption = text;
    liveButton->setSubText (text);
}

void OmbrelLiteEditor::refreshAutoKeyCaption()
{
    const auto text = omb::caption::autoKeyLine (raw ("key"), raw ("scale"));
    if (text == lastAutoKeyCaption)
        return;
    lastAutoKeyCaption = text;
    autoKeyButton->setSubText (text);
}

void OmbrelLiteEditor::refreshSnapButton()
{
    const auto* value = processor.getParameterTree().getRawParameterValue ("snapOff");
    const auto ms = value != nullptr ? omb::caption::snapOffsetMs (value->load()) : 0;
    snapButton->setSubText (omb::caption::snapLine (ms));
}

//==============================================================================
void OmbrelLiteEditor::applyAuto()
{
    std::array<float, 12> histogram {};
    const auto& bins = processor.getEngine().keyHistogram;
    for (size_t i = 0; i < histogram.size(); ++i)
        histogram[i] = load (bins[i]);

    const auto found = omb::autokey::detect (histogram);
    if (! found)
    {
        autoKeyButton->flash ("Play the vocal first", 2400);
        return;
    }

    auto& tree = processor.getParameterTree();
    nui::writePlainInGesture (tree, "key", (float) found->key);
    nui::writePlainInGesture (tree, "scale", (float) found->scale);
    nui::writePlainInGesture (tree, "correct", 70.0f);
    nui::writePlainInGesture (tree, "rspeed", 80.0f);

    refreshAutoKeyCaption();
    autoKeyButton->flash (omb::autokey::foundMessage (*found), 2800);

    // The attachments would catch up asynchronously; show the result now
    // without running the selectors' own change handlers.
    if (keyBox.getSelectedItemIndex() != found->key)
        keyBox.setSelectedItemIndex (found->key, juce::dontSendNotification);
    if (scaleBox.getSelectedItemIndex() != found->scale)
        scaleBox.setSelectedItemIndex (found->scale, juce::dontSendNotification);
}

void OmbrelLiteEditor::applyHardTune()
{
    auto& tree = processor.getParameterTree();
    for (const auto& [id, value] : hardTuneSetting())
        nui::writePlainInGesture (tree, id, value);
    recentreHeroDial();
    hardTuneButton->flash ("Hard tune on", 2200);
    refreshHeroCaption();
}

void OmbrelLiteEditor::cycleSnapOffset()
{
    auto& tree = processor.getParameterTree();
    const auto* value = tree.getRawParameterValue ("snapOff");
    const auto current = value != nullptr ? omb::caption::snapOffsetMs (value->load()) : 0;
    nui::writePlainInGesture (tree, "snapOff", (float) nextSnapOffset (current));
}

//==============================================================================
void OmbrelLiteEditor::resized()
{
    omb::layout::Input in;
    in.width = getWidth();
    in.height = getHeight();
    in.simple = simpleView;
    in.graph = raw ("graph") > 0.5f;
    in.showSnap = snapButton->isVisible();
    in.noteRow = notesLabel.isVisible();
    in.stripWidth = abControls->preferredWidth();
    for (const auto& s : sections)
        in.sectionKnobCounts.push_back (s.count);
    const auto r = omb::layout::compute (in);

    shell = r.shell;
    bypassVeil->setBounds (r.veil);
    presetBrowser->setBounds (r.presetBrowser);
    modeToggle->setBounds (r.modeToggle);
    abControls->setBounds (r.compareStrip);
    sectionBounds = r.sectionRects;

    auto place = [] (juce::Component& c, juce::Rectangle<int> area)
    {
        if (! area.isEmpty())
            c.setBounds (area);
    };
    place (*tuner, r.tuner);
    place (*pitchGraph, r.pitchGraph);
    place (*tuneSpectrum, r.tuneSpectrum);
    place (*autoKeyButton, r.autoKey);
    place (*hardTuneButton, r.hardTune);
    place (*liveButton, r.live);

    if (simpleView)
    {
        place (*heroDial, r.heroDial);
        place (*drySpectrum, r.drySpectrum);
        return;
    }

    place (keyLabel, r.keyLabel);
    place (keyBox, r.keyBox);
    place (scaleLabel, r.scaleLabel);
    place (scaleBox, r.scaleBox);
    place (*midiButton, r.midi);
    place (*graphButton, r.graph);
    place (*snapButton, r.snap);
    place (*levels, r.levels);
    place (notesLabel, r.notesLabel);
    for (int i = 0; i < noteButtons.size(); ++i)
        place (*noteButtons[i], r.noteButtons[(size_t) i]);
    for (int k = 0; k < knobs.size() && k < (int) r.knobCells.size(); ++k)
        place (*knobs[k], r.knobCells[(size_t) k]);
}

void OmbrelLiteEditor::paint (juce::Graphics& g)
{
    nui::paintShell (g, shell, "Ombrel", "The tune and the sauce", accent);
    for (size_t j = 0; j < sectionBounds.size() && j < sections.size(); ++j)
        nui::ds::paintSection (g, sectionBounds[j], sections[j].title);
}
