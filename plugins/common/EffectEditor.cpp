/*
 * Builds a plug-in editor in steps, then switches it between the Simple and Pro views. The dial,
 * the compare strip and the levels card must exist before finishOpening, because applyMode uses
 * them without a test; the trace and the spectrum are optional. finishOpening reaches pure virtual
 * functions, so it belongs in the derived constructor. From then on a change of view runs
 * applyMode and resized, which stores the shell and section areas that paint draws, while the
 * timer refreshes captions and readouts.
 */
#include "EffectEditor.h"

#include "ui/Design.h"

namespace quorvi
{
EffectEditor::EffectEditor (EffectProcessor& p, const juce::String& productTitle, const juce::String& productTagline,
                            juce::Colour accentColour, std::vector<nui::Preset> presets)
    : nui::FittedEditor (p),
      params (p.getParameterTree()),
      title (productTitle),
      tagline (productTagline),
      accent (accentColour),
      lookAndFeel (accent),
      tooltipWindow (this, 600)
{
    setLookAndFeel (&lookAndFeel);
    // The hero dial does not exist yet, so the callback goes through recentreHeroDial, which tests
    // for it.
    browser = nui::addPresetBrowser (*this, params, title, accent, std::move (presets), [this] { recentreHeroDial(); });
    toggle = nui::addModeToggle (*this, params, accent, simpleView, [this]
    {
        // A change of view leaves the window size alone, so JUCE would not call resized by itself.
        // applyMode goes first: resized asks the strip for its width, which must follow
        // setCompact.
        applyMode();
        resized();
        repaint();
    });
}

EffectEditor::~EffectEditor()
{
    // The Timer base would stop only after the members are gone, too late for a tick that reads
    // them.
    stopTimer();
    // The look-and-feel is a member and dies before the Component base, which must not keep a
    // pointer to it.
    setLookAndFeel (nullptr);
}

void EffectEditor::addKnobs (const std::vector<Knob>& table, std::vector<Section> knobSections)
{
    // Table order is knob order: resized gives knob k cell k, so rows must follow the sections.
    // With counts 4 and 3, rows 0 to 3 fill the first card and rows 4 to 6 the second.
    for (const auto& row : table)
        addAndMakeVisible (knobs.add (new nui::ZovaKnob (params, row.id, row.caption, accent)));
    sections = std::move (knobSections);
}

void EffectEditor::addCompareStrip (bool hq, Meters meters)
{
    strip = std::make_unique<nui::AbControls> (params, "bypass", "match", accent);
    strip->enableMonitor (params, "monitor", { "OFF", "PHONE", "LAPTOP", "CLUB" });
    if (hq)
        strip->enableHq (params, "hq");
    strip->readout.lufsSource = std::move (meters.lufs);
    strip->readout.truePeakSource = std::move (meters.truePeak);
    strip->readout.correlationSource = std::move (meters.correlation);
    addAndMakeVisible (*strip);
}

void EffectEditor::addHeroDial (const juce::String& dialTitle, const juce::String& subtitle,
                                std::vector<nui::HeroDial::Mapping> mappings)
{
    hero = std::make_unique<nui::HeroDial> (params, dialTitle, subtitle, accent, std::move (mappings));
    addAndMakeVisible (*hero);
}

void EffectEditor::addLevels (std::function<float()> inputPeak, std::function<float()> outputPeak)
{
    levels = std::make_unique<nui::LevelsCard> (accent, std::move (inputPeak), std::move (outputPeak));
    addAndMakeVisible (*levels);
}

nui::GrTraceView& EffectEditor::addTrace (const juce::String& traceTitle)
{
    trace = std::make_unique<nui::GrTraceView> (accent);
    trace->title = traceTitle;
    addAndMakeVisible (*trace);
    return *trace;
}

nui::SpectrumView& EffectEditor::addSpectrum (std::function<void (float*, int)> source)
{
    spectrum = std::make_unique<nui::SpectrumView> (accent);
    // The rate is passed as a function, not a number, so a rate the host changes later is still
    // seen.
    spectrum->setSource (std::move (source), [this] { return processor.getSampleRate(); });
    addAndMakeVisible (*spectrum);
    return *spectrum;
}

std::unique_ptr<nui::MacroButton> EffectEditor::addButton (const juce::String& caption, const juce::String& subText,
                                                          const juce::String& tooltip)
{
    auto button = std::make_unique<nui::MacroButton> (caption, accent);
    if (subText.isNotEmpty())
        button->setSubText (subText);
    button->setTooltip (tooltip);
    addAndMakeVisible (*button);
    // The caller owns the button. The editor holds it only as a child, and it leaves the window
    // when the caller destroys it.
    return button;
}

void EffectEditor::addSelector (Selector& selector, const juce::String& caption, const juce::StringArray& items,
                                const juce::String& tooltip, const juce::String& id)
{
    nui::styleFieldLabel (selector.label, caption);
    addAndMakeVisible (selector.label);
    // Ids start at 1 because a ComboBox keeps 0 for "nothing selected". The items must be in
    // before the attachment, which selects the parameter's present value as it is built.
    selector.box.addItemList (items, 1);
    selector.box.setTooltip (tooltip);
    addAndMakeVisible (selector.box);
    if (params.getParameter (id) != nullptr)
        selector.attachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (params, id, selector.box);
}

void EffectEditor::finishOpening (int timerMs, const layout::Size& size)
{
    // The veil shows itself while "bypass" is on.
    veil = std::make_unique<nui::BypassVeil> (params, "bypass");
    addChildComponent (*veil);
    veil->setAlwaysOnTop (true);

    setWantsKeyboardFocus (true);
    // The strip, dial and levels card must be built by now, and the product's own widgets too,
    // since this calls showView.
    applyMode();
    recentreHeroDial();
    startTimer (timerMs);

    setDesignSize (size.designWidth, size.designHeight, size.minWidth, size.minHeight, size.maxWidth, size.maxHeight);
}

void EffectEditor::recentreHeroDial()
{
    // The dial keeps each window's span as built, centred on the target's
    // value and slid back inside its range; then re-derives its position.
    if (hero != nullptr)
        hero->recentre();
}

bool EffectEditor::keyPressed (const juce::KeyPress& key)
{
    return nui::toggleBypassOnKey (params, key);
}

void EffectEditor::applyMode()
{
    const auto simple = simpleView;
    hero->setVisible (simple);
    for (auto* k : knobs)
        k->setVisible (! simple);
    levels->setVisible (! simple);
    if (spectrum != nullptr)
        spectrum->setVisible (! simple);

    browser->setCompact (simple);
    strip->setCompact (simple);
    showView (simple);
    // Refreshing here spares the new view stale text until the next tick; the dial's caption is
    // not updated while Pro is shown.
    refreshHeroCaption();
    refreshReadouts();
}

void EffectEditor::refreshHeroCaption()
{
    // The dial repaints its caption only when the text changes.
    if (simpleView)
        hero->setCaption (heroCaption());
}

void EffectEditor::timerCallback()
{
    refreshHeroCaption();
    refreshReadouts();
}

void EffectEditor::resized()
{
    // Sizes set while the constructor still builds wait for finishOpening.
    if (veil == nullptr)
        return;

    layout::Input in;
    in.width = getWidth();
    in.height = getHeight();
    in.simple = simpleView;
    in.stripWidth = strip->preferredWidth();
    for (const auto& s : sections)
        in.sectionKnobCounts.push_back (s.count);
    const auto r = layOut (in);

    shell = r.shell;
    veil->setBounds (r.veil);
    browser->setBounds (r.presetBrowser);
    toggle->setBounds (r.modeToggle);
    strip->setBounds (r.compareStrip);
    sectionAreas = r.sectionAreas;
    sectionAreaIndex = r.sectionAreaIndex;
    // The trace takes even an empty area, unlike the widgets below, because applyMode does not
    // hide it.
    if (trace != nullptr)
        trace->setBounds (r.trace);

    // An empty area means the widget is not placed in this view, so it keeps its last bounds.
    auto place = [] (juce::Component& c, juce::Rectangle<int> area)
    {
        if (! area.isEmpty())
            c.setBounds (area);
    };
    if (spectrum != nullptr)
        place (*spectrum, r.spectrum);
    if (simpleView)
    {
        place (*hero, r.heroDial);
        return;
    }
    place (*levels, r.levels);
    // Both limits matter: a view without sections returns no cells, though the knobs still exist.
    for (int k = 0; k < knobs.size() && k < (int) r.knobCells.size(); ++k)
        place (*knobs[k], r.knobCells[(size_t) k]);
}

void EffectEditor::paint (juce::Graphics& g)
{
    nui::paintShell (g, shell, title, tagline, accent);
    // Card i need not show section i. With indices 0 and 2, the second card takes the title of
    // section 2. The cast makes a negative index huge, so the range test rejects it too.
    for (size_t i = 0; i < sectionAreas.size() && i < sectionAreaIndex.size(); ++i)
        if (const auto k = (size_t) sectionAreaIndex[i]; k < sections.size())
            nui::ds::paintSection (g, sectionAreas[i], sections[k].title);
}
} // namespace quorvi
