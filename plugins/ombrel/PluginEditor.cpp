/*
 * Builds the pitch corrector's controls, shows the set that fits the current view and keeps the
 * captions in step with the parameters. The constructor hooks the components to the parameter tree
 * and to the engine's meters and rings. showView decides what is visible and caches the graph and
 * scale state; layOut reads part of that visibility back, so a mode change has to be applied
 * before resized runs. refreshReadouts compares the cached state with the present one to catch
 * changes that did not come from a click.
 */
#include "PluginEditor.h"

#include "AutoKey.h"
#include "EditorCaption.h"
#include "EditorLayout.h"
#include "Presets.h"

namespace
{
// In section order: "Correction" (4), "Character" (4), "Stack" (2), "Output" (1).
const std::vector<quorvi::EffectEditor::Knob> knobTable {
    { "correct", "Correct" }, { "rspeed", "Retune" },  { "humanize", "Humanize" }, { "feel", "Feel" },
    { "flavor", "Flavor" },   { "formant", "Formant" }, { "robot", "Robot" },       { "smooth", "Smooth" },
    { "double", "Double" },   { "width", "Width" },     { "mix", "Mix" },
};
// Position of "Custom" in the list given to the scale selector, after Chromatic 0, Major 1 and
// Minor 2. Reordering that list means changing this too.
constexpr int customScaleIndex = 3;

float load (const std::atomic<float>& value) noexcept
{
    return value.load (std::memory_order_relaxed);
}

// The spectra read the newest samples of an engine ring straight into the
// view's buffer; a copy that overlaps the audio thread may mix two blocks.
std::function<void (float*, int)> ringSource (const ndsp::DisplayRing& ring)
{
    // The lambda keeps a reference to the ring, not a copy, so the engine must outlive the view
    // that holds it. With n at zero or below, dst is left untouched.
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

// Formant, feel, key and scale are not in the list, so Hard tune leaves them as they are. The list
// is built on the first call and then kept, which keeps the returned reference valid.
const std::vector<std::pair<const char*, float>>& OmbrelLiteEditor::hardTuneSetting()
{
    static const std::vector<std::pair<const char*, float>> setting {
        { "correct", 90.0f }, { "rspeed", 100.0f }, { "humanize", 0.0f }, { "flavor", 70.0f }, { "robot", 20.0f },
        { "double", 40.0f },  { "width", 45.0f },   { "smooth", 25.0f },  { "mix", 100.0f }
    };
    return setting;
}

// Works as a lookup on the present offset: 0 has no case of its own and takes the default, giving
// 10, then 20, -20, -10 and 0 again. An offset outside the cycle, such as 7, also goes to 10.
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

// The lambdas made here refer to the engine or to this editor, so both must live as long as the
// controls do. The buttons and views are created before finishOpening because showView and layOut
// dereference their pointers without a null check.
OmbrelLiteEditor::OmbrelLiteEditor (OmbrelLiteProcessor& p)
    : quorvi::EffectEditor (p, "Ombrel", "The tune and the sauce", nui::ds::accent::ombrel, omb::presets::all()),
      processor (p)
{
    auto& engine = processor.getEngine();

    // Each section gives its first row in knobTable and its knob count: 0+4, 4+4, 8+2 and 10+1
    // cover the 11 rows, the number showView walks as numKnobs. A new knob needs all three changed
    // together.
    addKnobs (knobTable, { { "Correction", 0, 4 }, { "Character", 4, 4 }, { "Stack", 8, 2 }, { "Output", 10, 1 } });
    addCompareStrip (true, { [&engine] { return engine.lufs.getMomentary(); }, [&engine] { return engine.truePeak.getPeakDb(); },
                             [&engine] { return engine.getCorrelation(); } });

    addSelector (keyField, "Key", omb::noteNames(), "Musical key the pitch corrector snaps to.", "key");
    addSelector (scaleField, "Scale", { "Chromatic", "Major", "Minor", "Custom" },
                 "Scale the corrector snaps notes to. Custom lets you pick the notes.", "scale");
    scaleField.box.onChange = [this]
    {
        applyMode();
        resized();
    };

    nui::styleFieldLabel (notesLabel, "Notes");
    addChildComponent (notesLabel);
    for (int i = 0; i < 12; ++i)
    {
        auto* b = noteButtons.add (new juce::TextButton (degreeNames()[i]));
        b->setClickingTogglesState (true);
        b->setColour (juce::TextButton::buttonOnColourId, accent);
        b->setColour (juce::TextButton::textColourOffId, nui::ds::text2);
        b->setColour (juce::TextButton::textColourOnId, accent.interpolatedWith (nui::ds::text0, 0.18f));
        b->setTooltip ("Let the corrector land on this scale degree.");
        addChildComponent (b);
        // The attachment array is declared after the button array, so it is destroyed first and
        // each attachment can still detach from a living button.
        noteAttachments.add (new juce::AudioProcessorValueTreeState::ButtonAttachment (params, "note" + juce::String (i), *b));
    }

    tuner = std::make_unique<TunerReadout> (processor, accent);
    addAndMakeVisible (*tuner);

    addHeroDial ("Tune", "Pitch and sauce", heroMappings());

    autoKeyButton = addButton ("Auto key", {}, "Listens to the vocal, detects its key and scale, and turns correction on.");
    autoKeyButton->setPrimary (true);
    autoKeyButton->onClick = [this] { applyAuto(); };
    hardTuneButton = addButton ("Hard tune", "The classic sound", "One tap to the hard, fast, robotic tune.");
    hardTuneButton->onClick = [this] { applyHardTune(); };

    snapButton = addButton ("Snap", {}, "Nudge the tuned vocal earlier or later against the grid.");
    snapButton->onClick = [this]
    {
        cycleSnapOffset();
        refreshSnapButton();
        refreshHeroCaption();
    };
    refreshSnapButton();

    liveButton = addButton ("Live", {}, "Low-latency tracking for recording through the plugin.");
    liveButton->attachToggle (params, "live");
    liveButton->onClick = [this]
    {
        lastLiveCaption.clear();
        refreshLiveCaption();
        refreshHeroCaption();
    };

    midiButton = addButton ("MIDI", "Notes from MIDI", "Tune to the notes on the plugin's MIDI input instead of the key.");
    midiButton->attachToggle (params, "midi");
    graphButton = addButton ("Graph", "Note editor", "Swap the controls for the pitch graph, where you can drag notes.");
    graphButton->attachToggle (params, "graph");
    graphButton->onClick = [this]
    {
        applyMode();
        resized();
        repaint();
    };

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

    addLevels ([&engine] { return load (engine.inputPeak); }, [&engine] { return load (engine.outputPeak); });
    finishOpening (timerMs, omb::layout::size);
}

// Gives the parameter's plain value, not its 0 to 1 form. An unknown id reads as 0, so a switch
// that does not exist counts as off.
float OmbrelLiteEditor::raw (const char* id) const
{
    const auto* value = processor.getParameterTree().getRawParameterValue (id);
    return value != nullptr ? value->load() : 0.0f;
}

int OmbrelLiteEditor::latencyMs() const
{
    return omb::caption::latencyMs (processor.getLatencySamples(), processor.getSampleRate());
}

// Looks at the selector, not at the parameter, so a parameter change shows here once the box has
// followed it.
bool OmbrelLiteEditor::scaleShowsCustom() const
{
    return scaleField.box.getSelectedItemIndex() == customScaleIndex;
}

//==============================================================================
void OmbrelLiteEditor::showView (bool S)
{
    // These two are the state refreshReadouts compares against. They keep the real switch and
    // scale even in Simple, where graph and noteRow below come out false whatever the switches
    // say.
    graphView = raw ("graph") > 0.5f;
    customScale = scaleShowsCustom();
    const auto graph = graphView && ! S;
    const auto noteRow = customScale && ! S;

    for (int k = 0; k < numKnobs; ++k)
        knob (k).setVisible (! S && ! graph);
    pitchGraph->setVisible (S || graph);
    drySpectrum->setVisible (S);
    tuneSpectrum->setVisible (true);
    for (juce::Component* c : { (juce::Component*) &keyField.label, (juce::Component*) &keyField.box, (juce::Component*) &scaleField.label,
                                (juce::Component*) &scaleField.box })
        c->setVisible (! S);
    notesLabel.setVisible (noteRow);
    for (auto* b : noteButtons)
        b->setVisible (noteRow);
    midiButton->setVisible (! S);
    graphButton->setVisible (! S);
    snapButton->setVisible (graph);

    // The button captions write their lines again after a change of view.
    lastLiveCaption.clear();
    lastAutoKeyCaption.clear();
}

void OmbrelLiteEditor::refreshReadouts()
{
    // The graph switch and the scale also change by automation, presets and
    // restored states: the layout follows within a tick (and applyMode
    // refreshes the readouts).
    if ((raw ("graph") > 0.5f) != graphView || scaleShowsCustom() != customScale)
    {
        // The cached state is renewed while the mode is applied, so the next tick finds no
        // difference and does not lay out again.
        applyMode();
        resized();
        repaint();
        return;
    }
    refreshLiveCaption();
    refreshAutoKeyCaption();
}

//==============================================================================
juce::String OmbrelLiteEditor::heroCaption()
{
    return omb::caption::heroLine (raw ("correct"), raw ("rspeed"), raw ("humanize"), latencyMs());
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
    // A copy of the twelve bins for detect. They are loaded one by one while the engine may still
    // be updating them, so they need not all stem from the same instant.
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
    // Besides key and scale, correction goes to 70 and retune to 80, so the detected key takes
    // hold even if correction was at 0. The other parameters keep their values.
    nui::writePlainInGesture (tree, "correct", 70.0f);
    nui::writePlainInGesture (tree, "rspeed", 80.0f);

    refreshAutoKeyCaption();
    autoKeyButton->flash (omb::autokey::foundMessage (*found), 2800);

    // The attachments would catch up asynchronously; show the result now
    // without running the selectors' own change handlers.
    if (keyField.box.getSelectedItemIndex() != found->key)
        keyField.box.setSelectedItemIndex (found->key, juce::dontSendNotification);
    if (scaleField.box.getSelectedItemIndex() != found->scale)
        scaleField.box.setSelectedItemIndex (found->scale, juce::dontSendNotification);
}

// Writes the parameters in list order, each in a gesture of its own. Correct, flavor, double and
// smooth are also the ones the "Tune" dial maps, and the dial is recentred only after the last
// write.
void OmbrelLiteEditor::applyHardTune()
{
    auto& tree = processor.getParameterTree();
    for (const auto& [id, value] : hardTuneSetting())
        nui::writePlainInGesture (tree, id, value);
    recentreHeroDial();
    hardTuneButton->flash ("Hard tune on", 2200);
    refreshHeroCaption();
}

// Steps on from the value the parameter holds, not from a counter in the editor, so an offset set
// by automation is taken into account: 20 stored gives -20 written.
void OmbrelLiteEditor::cycleSnapOffset()
{
    auto& tree = processor.getParameterTree();
    const auto* value = tree.getRawParameterValue ("snapOff");
    const auto current = value != nullptr ? omb::caption::snapOffsetMs (value->load()) : 0;
    nui::writePlainInGesture (tree, "snapOff", (float) nextSnapOffset (current));
}

//==============================================================================
quorvi::layout::Result OmbrelLiteEditor::layOut (const quorvi::layout::Input& frame)
{
    // The graph switch comes from the parameter, but showSnap and noteRow come from what showView
    // made visible. Calling resized before the mode is applied would lay out the old set of
    // controls.
    auto in = quorvi::layout::withFrame<omb::layout::Input> (frame);
    in.graph = raw ("graph") > 0.5f;
    in.showSnap = snapButton->isVisible();
    in.noteRow = notesLabel.isVisible();
    const auto r = omb::layout::compute (in);

    // An empty area means this layout has no place for the component, which then keeps its last
    // bounds; hiding it is showView's task.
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

    // Simple stops here: showView has hidden the selectors, the notes and the remaining buttons,
    // so their bounds do not matter until Pro lays them out.
    if (simpleView)
    {
        place (*drySpectrum, r.drySpectrum);
        return r;
    }

    place (keyField.label, r.keyLabel);
    place (keyField.box, r.keyBox);
    place (scaleField.label, r.scaleLabel);
    place (scaleField.box, r.scaleBox);
    place (*midiButton, r.midi);
    place (*graphButton, r.graph);
    place (*snapButton, r.snap);
    place (notesLabel, r.notesLabel);
    for (int i = 0; i < noteButtons.size(); ++i)
        place (*noteButtons[i], r.noteButtons[(size_t) i]);
    return r;
}
