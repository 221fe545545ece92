// The editor's widget factories, the tab widgets' visibility and the
// placement of the open tab's content from the pure layouts.
#include "PluginEditor.h"

namespace
{
using nui::ds::Weight;
using Rect = juce::Rectangle<int>;

// Accepts null, so callers can pass widgets that were not built, such as an effect strip without a
// combo.
void place (juce::Component* c, Rect r)
{
    if (c != nullptr)
        c->setBounds (r);
}

// Pairs components with cells by position. A null component still uses up its cell, so the ones
// after it don't slide forward. When there are fewer cells than components, the extra components
// keep their old bounds.
void placeCells (std::initializer_list<juce::Component*> components, const std::vector<Rect>& cells)
{
    size_t i = 0;
    for (auto* c : components)
    {
        if (i < cells.size())
            place (c, cells[i]);
        ++i;
    }
}

// Works for containers of raw or owning pointers, as it only compares an element with null and
// calls through it.
template <typename List>
void showAll (const List& list, bool visible)
{
    for (auto& c : list)
        if (c != nullptr)
            c->setVisible (visible);
}
} // namespace

const juce::StringArray ZorbelEditor::engineShort { "Wavetable", "Pluck", "Hammer", "Sample" };
// The entries follow the order of engineShort, and engNames in paintTabTexts counts the engines
// the same way, so a change of order has to be made in all three.
const juce::StringArray ZorbelEditor::engineTips {
    "Two mip-mapped wavetable oscillators, plus sub and noise.",
    "Extended Karplus-Strong string with a real body impulse: the guitar a wavetable can't build.",
    "Commuted-synthesis piano: detuned string pairs, inharmonicity and a soundboard.",
    "Multisampled zones built by Capture: the closest match to the original."
};

//==============================================================================
juce::Label* ZorbelEditor::addLabel (ComponentList& list, const juce::String& text, juce::Colour colour, float size)
{
    auto label = std::make_unique<juce::Label>();
    label->setText (text, juce::dontSendNotification);
    // Sizes below 12 are raised to 12, so the headings that ask for 10 are drawn at 12.
    label->setFont (nui::ds::font (std::max (size, 12.0f), Weight::medium));
    label->setColour (juce::Label::textColourId, colour);
    label->setBorderSize ({ 0, 0, 0, 0 });
    label->setJustificationType (juce::Justification::centredLeft);
    // The child is added hidden. applyTabWidgets decides later what is shown, so a new widget
    // doesn't flash up on the wrong tab.
    addChildComponent (*label);
    auto* raw = label.get();
    // The list becomes the owner and its order is what the layouts index by. The returned pointer
    // is valid as long as the list keeps the entry.
    list.push_back (std::move (label));
    return raw;
}

nui::ZovaKnob* ZorbelEditor::addKnob (ComponentList& list, const juce::String& id, const juce::String& caption,
                                      juce::Colour colour)
{
    // The knob is constructed with the parameter state and id, so no separate attachment is stored
    // here, unlike for combos and toggles.
    auto knob = std::make_unique<nui::ZovaKnob> (processor.apvts, id, caption, colour);
    addChildComponent (*knob);
    auto* raw = knob.get();
    list.push_back (std::move (knob));
    return raw;
}

juce::ComboBox* ZorbelEditor::addCombo (ComponentList& list, const juce::String& id, const juce::StringArray& items,
                                        const juce::String& tooltip)
{
    auto box = std::make_unique<juce::ComboBox>();
    // Item ids start at 1 because a JUCE combo box reserves 0 for no selection.
    box->addItemList (items, 1);
    box->setTooltip (tooltip);
    // The accessible title is the parameter's own name, cut to 64 characters. An unknown id leaves
    // the title unset.
    if (auto* p = processor.apvts.getParameter (id))
        box->setTitle (p->getName (64));
    box->setDescription (tooltip);
    addChildComponent (*box);
    // The attachment must come after the items: it selects the current entry at once and works out
    // its index from the item count. The items therefore need the same number and order as the
    // parameter's choices. It also refers to the box, so it has to be destroyed before it.
    comboAttachments.push_back (std::make_unique<ComboAttachment> (processor.apvts, id, *box));
    auto* raw = box.get();
    list.push_back (std::move (box));
    return raw;
}

juce::TextButton* ZorbelEditor::addToggle (ComponentList& list, const juce::String& id, const juce::String& text,
                                           const juce::String& tooltip)
{
    auto button = std::make_unique<juce::TextButton> (text);
    // Without this a click would not change the toggle state, which is what the attachment passes
    // on to the parameter.
    button->setClickingTogglesState (true);
    button->setTooltip (tooltip);
    addChildComponent (*button);
    buttonAttachments.push_back (std::make_unique<ButtonAttachment> (processor.apvts, id, *button));
    auto* raw = button.get();
    list.push_back (std::move (button));
    return raw;
}

juce::StringArray ZorbelEditor::choicesOf (const juce::String& id) const
{
    // The cast gives null both for an unknown id and for a parameter that is not a choice, so
    // either case ends in an empty list and a combo without items.
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (processor.apvts.getParameter (id)))
        return choice->choices;
    return {};
}

// Envelopes count from 1. Curves 1 and 2 belong to the Synth tab, 3 and 4 to tab 1; other numbers
// give null, and so does a curve that has not been built.
AdsrCurve* ZorbelEditor::getEnvelopeCurve (int envelope) const noexcept
{
    switch (envelope)
    {
        case 1: return env1Curve.get();
        case 2: return env2Curve.get();
        case 3: return env3Curve.get();
        case 4: return env4Curve.get();
        default: return nullptr;
    }
}

//==============================================================================
void ZorbelEditor::applyTabWidgets()
{
    // In simple mode this is false and hides every widget handled below, whichever tab is current.
    // Tabs 4 and 5 match none of the tests here, so selecting one of them hides these widgets too.
    const bool P = ! simpleMode;
    showAll (synthComponents, P && currentTab == 0);
    showAll (ringKnobs, P && currentTab == 0);
    showAll (modSourceChips, P && currentTab == 0);
    showAll (modComponents, P && currentTab == 1);
    showAll (fxComponents, P && currentTab == 2);
    showAll (instComponents, P && currentTab == 3);
    for (auto* b : engineButtons)
        b->setVisible (P && currentTab == 3);
    if (wavetableDropZone != nullptr)
        wavetableDropZone->setVisible (P && currentTab == 3);

    // After the whole tab: the wavetable-only widgets hide again under
    // another engine.
    shownEngine = (int) raw ("engine");
    const bool T0 = P && currentTab == 0;
    // This loop has to follow the showAll calls, which made the whole tab visible. With engine 2
    // on tab 0, the six oscillator ring knobs are shown above and hidden here, while Cutoff and
    // Resonance stay. shownEngine is also read by the Synth layout and paintTabTexts, so both must
    // run again after it changes.
    for (auto* c : wavetableComponents)
        c->setVisible (T0 && shownEngine == 0);
    openInstrumentTabButton.setVisible (T0 && shownEngine != 0);
    // The amp and filter envelope curves are on neither list, so they are switched here,
    // independent of the engine.
    for (auto* c : { env1Curve.get(), env2Curve.get() })
        if (c != nullptr)
            c->setVisible (T0);
    for (auto* c : { env3Curve.get(), env4Curve.get() })
        if (c != nullptr)
            c->setVisible (P && currentTab == 1);
    showAll (lfoScopes, P && currentTab == 1);
}

// Appends without clearing, so cards left from an earlier layout stay unless the caller has
// removed them.
void ZorbelEditor::addCards (const std::vector<zorbel::Card>& list)
{
    for (const auto& c : list)
        cards.emplace_back (c.area, c.title);
}

// Places only the open tab. Widgets of the other tabs keep their old bounds and depend on being
// hidden; an unknown tab number places nothing.
void ZorbelEditor::layoutTabContent (Rect content)
{
    switch (currentTab)
    {
        case 0: layoutSynthContent (content); break;
        case 1: layoutModContent (content); break;
        case 2: layoutFxContent (content); break;
        case 3: layoutInstContent (content); break;
        case 4: layoutCaptureContent (content); break;
        case 5: layoutSongContent (content); break;
        default: break;
    }
}

void ZorbelEditor::layoutSynthContent (Rect content)
{
    // The highest list index used below is 44 and the highest ring index 9. Returning early keeps
    // at and ring from reading past the end when the tab has not been built completely.
    if (synthComponents.size() < 48 || ringKnobs.size() < 10)
        return;
    // Passing shownEngine rather than reading the parameter again keeps the cards in step with the
    // widgets applyTabWidgets last showed.
    const auto l = zorbel::layoutSynthTab (content, shownEngine, (int) modSourceChips.size());
    oscAArea = l.oscA;
    oscBArea = l.oscB;
    subNoiseArea = l.subNoise;
    filterArea = l.filter;
    envVoiceArea = l.envVoice;
    addCards (l.cards);

    const auto at = [this] (size_t i) { return synthComponents[i].get(); };
    // The cast gives ring knobs the same pointer type as the list entries, so both can share one
    // initializer list.
    const auto ring = [this] (size_t i) { return static_cast<juce::Component*> (ringKnobs[i].get()); };
    for (size_t o = 0; o < 2; ++o)
    {
        // Eleven is the number of list entries buildSynthTab adds per oscillator. For B the base
        // is 11, which puts its table combo at 12 and its on button at 21.
        const auto b = o * 11;
        const auto& osc = l.osc[o];
        place (at (b), {});
        place (at (b + 1), osc.table);
        place (at (b + 2), osc.warp);
        place (at (b + 10), osc.on);
        place (o == 0 ? waveViewA.get() : waveViewB.get(), osc.wave);
        // The order here is the visible order: Position, Warp, Level, Pan, Unison, Detune, Width,
        // Octave, Semi, Fine. Ring knobs and list knobs have to be interleaved because they live
        // in separate containers.
        placeCells ({ ring (o * 3), at (b + 3), ring (o * 3 + 1), ring (o * 3 + 2), at (b + 4), at (b + 5), at (b + 6),
                      at (b + 7), at (b + 8), at (b + 9) },
                    osc.knobs);
    }
    openInstrumentTabButton.setBounds (l.openInstrumentButton);

    // These are the section headings. The cards already draw those titles, so the labels get empty
    // bounds, but they keep their places in the list to hold the later indices steady.
    for (size_t i : { 22u, 26u, 31u, 36u, 41u })
        place (at (i), {});
    place (at (23), l.subOct);
    place (at (24), l.subShape);
    placeCells ({ ring (6), ring (7), at (25) }, l.subKnobs);
    place (at (27), l.filterMode);
    placeCells ({ ring (8), ring (9), at (28), at (29), at (30) }, l.filterKnobs);
    place (at (42), l.voiceMode);
    // Both limits are checked so that neither the chips nor the rectangles are read past their
    // end.
    for (size_t i = 0; i < modSourceChips.size() && i < l.chips.size(); ++i)
        place (modSourceChips[i].get(), l.chips[i]);
    placeCells ({ at (43), at (44), macro1Knob, macro2Knob }, l.voiceKnobs);
    place (env1Curve.get(), l.env1Curve);
    place (env2Curve.get(), l.env2Curve);
    placeCells ({ at (32), at (33), at (34), at (35) }, l.env1Knobs);
    placeCells ({ at (37), at (38), at (39), at (40) }, l.env2Knobs);
    place (subReadoutLabel, l.subReadout);
}

void ZorbelEditor::layoutModContent (Rect content)
{
    // Thirty entries come before the twelve matrix slots, and each slot uses three: 30 + 12 * 3 =
    // 66.
    if (modComponents.size() < 66)
        return;
    const auto l = zorbel::layoutModTab (content);
    modEnvelopesArea = l.envelopes;
    lfoArea = l.lfos;
    modMatrixArea = l.matrix;
    addCards (l.cards);

    const auto at = [this] (size_t i) { return modComponents[i].get(); };
    // These entries are given no area, yet still count when the indices below are worked out.
    for (size_t i : { 0u, 5u, 26u, 29u })
        place (at (i), {});
    place (env3Curve.get(), l.env3Curve);
    place (env4Curve.get(), l.env4Curve);
    placeCells ({ at (1), at (2), at (3), at (4) }, l.env3Knobs);
    placeCells ({ at (6), at (7), at (8), at (9) }, l.env4Knobs);
    for (size_t k = 0; k < 4; ++k)
    {
        const auto& row = l.lfoRows[k];
        // Each LFO row uses four consecutive entries. The last row, k = 3, starts at 22 and ends
        // at 25, just before the unplaced entry 26.
        const auto b = 10 + 4 * k;
        place (at (b), row.caption);
        place (lfoScopes[k].get(), row.scope);
        place (at (b + 1), row.rate);
        place (at (b + 2), row.sync);
        place (at (b + 3), row.shape);
    }
    placeCells ({ at (27), at (28) }, l.macroKnobs);
    for (size_t k = 0; k < 12; ++k)
    {
        const auto& slot = l.slots[k];
        place (at (30 + 3 * k), slot.source);
        place (at (31 + 3 * k), slot.destination);
        place (at (32 + 3 * k), slot.amount);
    }
}

void ZorbelEditor::layoutFxContent (Rect content)
{
    std::vector<zorbel::FxStripShape> shapes;
    // Only what the layout needs is copied: the stage, the name, whether a button and a combo
    // exist, and the knob count. The layout code thus never sees a component.
    for (const auto& s : fxStrips)
        shapes.push_back ({ s.stage, s.name, s.enableButton != nullptr, s.combo != nullptr, (int) s.knobs.size() });
    const auto l = zorbel::layoutFxTab (content, zorbel::parseFxOrder (processor.getFxOrder()), shapes);
    addCards (l.cards);
    // The result runs parallel to fxStrips, not to the processing order, so index i means the same
    // strip on both sides.
    for (size_t i = 0; i < fxStrips.size() && i < l.strips.size(); ++i)
    {
        auto& strip = fxStrips[i];
        const auto& sl = l.strips[i];
        strip.card = sl.card;
        strip.slot = sl.slot;
        place (strip.earlierButton, sl.earlier);
        place (strip.laterButton, sl.later);
        // The first strip in the order cannot move earlier and the last cannot move later, so
        // those buttons are disabled.
        strip.earlierButton->setEnabled (sl.earlierEnabled);
        strip.laterButton->setEnabled (sl.laterEnabled);
        place (strip.enableButton, sl.enable);
        place (strip.combo, sl.combo);
        for (size_t k = 0; k < strip.knobs.size() && k < sl.knobs.size(); ++k)
            place (strip.knobs[k], sl.knobs[k]);
    }
}

void ZorbelEditor::layoutInstContent (Rect content)
{
    // The highest index used below is 17.
    if (instComponents.size() < 18)
        return;
    const auto l = zorbel::layoutInstTab (content);
    engineStripArea = l.engineStrip;
    pluckArea = l.pluck;
    hammerArea = l.hammer;
    captureNoteArea = l.captureNote;
    addCards (l.cards);

    const auto at = [this] (size_t i) { return instComponents[i].get(); };
    place (at (0), l.engineCaption);
    for (int i = 0; i < engineButtons.size() && i < 4; ++i)
        place (engineButtons[i], l.engineButtons[(size_t) i]);
    for (size_t i : { 1u, 9u, 17u })
        place (at (i), {});
    place (at (6), l.wood);
    // Index 6 is left out because that control sits in the card's title row instead of the knob
    // grid.
    placeCells ({ at (2), at (3), at (4), at (5), at (7), at (8) }, l.pluckKnobs);
    placeCells ({ at (10), at (11), at (12), at (13), at (14) }, l.hammerKnobs);
    place (at (15), l.pedal);
    place (at (16), l.unaCorda);
    place (wavetableDropZone.get(), l.dropZone);
}

void ZorbelEditor::layoutCaptureContent (Rect content)
{
    zorbel::CaptureTabInput in;
    // The button's current visibility feeds the layout, so it must be settled before this runs;
    // otherwise the row reserves the wrong space.
    in.forcePublishVisible = forcePublishButton->isVisible();
    in.modelsPanelVisible = modelsPanelVisible;
    in.modelCount = modelButtons.size();
    const auto l = zorbel::layoutCaptureTab (content, in);
    addCards (l.cards);
    // The guide area is filled only while the models panel is hidden and is empty otherwise. The
    // import button works the other way round and gets its area only while the panel is shown.
    captureGuideArea = l.guide;
    importStemsButton.setBounds (l.importStems);
    if (forcePublishButton->isVisible())
        forcePublishButton->setBounds (l.forcePublish);

    // The cards carry the tab's two headings.
    if (captureComponents.size() >= 17)
    {
        place (captureComponents[0].get(), {});
        place (captureComponents[16].get(), {});
    }
    place (captureLoadButton, l.load);
    place (rebuildSongButton, l.rebuildSong);
    place (captureCancelButton, l.cancel);
    place (advancedModelsButton, l.advancedModels);
    place (stemSelector, l.stemSelector);
    place (transcribeButton, l.transcribe);
    place (fitInstrumentButton, l.fitInstrument);
    place (applyFitButton, l.applyFit);
    place (sendToSongButton, l.sendToSong);
    place (captureStatusLabel, l.status);
    place (fitResultLabel, l.fitResult);
    place (captureProgressBar.get(), l.progress);
    place (refitButton, l.refit);
    place (playSynthButton, l.playSynth);
    place (playRealButton, l.playReal);
    place (compareLabel, l.compare);
    // Buttons and status labels run in parallel and share the index. A model without a rectangle
    // gets empty bounds, so no old position lingers.
    for (int i = 0; i < modelButtons.size(); ++i)
    {
        place (modelButtons[i], i < (int) l.modelButtons.size() ? l.modelButtons[(size_t) i] : Rect());
        place (modelStatusLabels[i], i < (int) l.modelStatus.size() ? l.modelStatus[(size_t) i] : Rect());
    }
}

void ZorbelEditor::layoutSongContent (Rect content)
{
    // The tab appends no cards.
    const auto l = zorbel::layoutSongTab (content);
    const std::pair<juce::Component*, Rect> placed[] = {
        { songPlayButton, l.play },          { followHostButton, l.followHost }, { laneSelector, l.lane },
        { muteButton, l.mute },              { soloButton, l.solo },             { undoButton, l.undo },
        { redoButton, l.redo },              { quantizeButton, l.quantize },     { renderButton, l.render },
        { midiDragButton, l.midiDrag },      { editPatchButton, l.editPatch },   { saveToLaneButton, l.saveToLane },
        { originalCaption, l.originalCaption }, { songLevelSlider, l.songLevel }, { stemCaption, l.stemCaption },
        { stemLevelSlider, l.stemLevel },    { bpmGridLabel, l.bpmGrid },        { pianoRoll.get(), l.pianoRoll },
    };
    // Components that don't exist yet are skipped, so this can run with the tab only partly built.
    for (const auto& [component, area] : placed)
        if (component != nullptr)
            component->setBounds (area);
}

//==============================================================================
void ZorbelEditor::paintTabTexts (juce::Graphics& g)
{
    // The area stays empty until layoutModContent has run, and the hint is not drawn before that.
    if (currentTab == 1 && ! modMatrixArea.isEmpty())
    {
        const auto& m = modMatrixArea;
        g.setColour (nui::ds::text2);
        g.setFont (nui::ds::font (12.0f, Weight::regular));
        g.drawText ("Or drag a source chip onto a ringed knob on the Synth tab", m.getX() + 16, m.getY() + 2,
                    m.getWidth() - 32, 34, juce::Justification::centredRight, true);
    }
    if (currentTab != 0 || shownEngine == 0)
        return;
    // The blank first entry is there so the engine number can be the index. Engine 0 has already
    // returned above, and the limit below keeps any other value within 1 to 3.
    static const char* const engNames[] = { "", "Pluck", "Hammer", "Sample" };
    const auto u = oscAArea.getUnion (oscBArea);
    if (u.isEmpty())
        return;
    // Centres two text lines and the button below them as one block. At a height of 306 the offset
    // is 100: the lines cover 98 to 158 and the button from layoutSynthTab starts at 306 / 2 + 27
    // = 180. The numbers in both places have to change together.
    const auto m = u.getHeight() - 34 > 12 ? (u.getHeight() - 106) / 2 : -30;
    const auto yb = u.getY() + m;
    g.setColour (nui::ds::text0);
    g.setFont (nui::ds::font (20.0f, Weight::semiBold));
    g.drawText (juce::String (engNames[juce::jlimit (1, 3, shownEngine)]) + " engine is playing", u.getX() + 10, yb - 2,
                u.getWidth() - 20, 30, juce::Justification::centred, true);
    g.setColour (nui::ds::text1);
    g.setFont (nui::ds::font (14.0f, Weight::regular));
    g.drawText ("The wavetable oscillators are bypassed. String, hammer and body controls are on the Instrument tab.",
                u.getX() + 10, yb + 28, u.getWidth() - 20, 30, juce::Justification::centred, true);
    // The note is centred below the title row. At a card height of 200 its box is 166 - 12 = 154
    // px high, and it shrinks to nothing when the card has no room below the title.
    const auto& s = subNoiseArea;
    g.setColour (nui::ds::text2);
    g.setFont (nui::ds::font (13.0f, Weight::regular));
    g.drawText ("Only on the wavetable engine", s.getX() + 10, s.getY() + 34, s.getWidth() - 20,
                std::max (s.getHeight() - 34, 12) - 12, juce::Justification::centred, true);
}
