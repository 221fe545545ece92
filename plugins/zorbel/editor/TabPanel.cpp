/*
 * Builds and places the widgets shared by the tabs of the editor. The add functions create a
 * widget as a hidden child, store it in the component list that owns it, and return a plain
 * pointer that is valid as long as the panel lives. Combos and toggles are also bound to a
 * parameter by an attachment kept in a separate list. Placement takes editor coordinates and
 * shifts them by the panel's own position, so the panel must be positioned before its widgets.
 */
#include "TabPanel.h"

namespace zorbel
{
TabPanel::TabPanel (EditorHost& h, juce::Colour colour)
    : host (h), processor (h.getProcessor()), accent (colour)
{
    setInterceptsMouseClicks (false, true);
    setVisible (false);
}

TabPanel::~TabPanel()
{
    // The attachments talk to the widgets: they go first.
    while (! buttonAttachments.empty())
        buttonAttachments.pop_back();
    while (! comboAttachments.empty())
        comboAttachments.pop_back();
    while (! sliderAttachments.empty())
        sliderAttachments.pop_back();
}

juce::Label* TabPanel::addLabel (const juce::String& text, juce::Colour colour, float size)
{
    auto label = std::make_unique<juce::Label>();
    label->setText (text, juce::dontSendNotification);
    label->setFont (nui::ds::font (std::max (size, 12.0f), nui::ds::Weight::medium));
    label->setColour (juce::Label::textColourId, colour);
    label->setBorderSize ({ 0, 0, 0, 0 });
    label->setJustificationType (juce::Justification::centredLeft);
    return keep (std::move (label));
}

nui::ZovaKnob* TabPanel::addKnob (const juce::String& id, const juce::String& caption)
{
    return keep (std::make_unique<nui::ZovaKnob> (processor.apvts, id, caption, accent));
}

juce::ComboBox* TabPanel::addCombo (const juce::String& id, const juce::StringArray& items, const juce::String& tooltip)
{
    auto box = std::make_unique<juce::ComboBox>();
    // Item ids start at 1 because a combo box uses 0 for "nothing selected". The items go in
    // before the attachment, which selects the parameter's current choice as it is made.
    box->addItemList (items, 1);
    box->setTooltip (tooltip);
    if (auto* p = processor.apvts.getParameter (id))
        box->setTitle (p->getName (64));
    box->setDescription (tooltip);
    addChildComponent (*box);
    comboAttachments.push_back (
        std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (processor.apvts, id, *box));
    auto* raw = box.get();
    components.push_back (std::move (box));
    return raw;
}

juce::TextButton* TabPanel::addToggle (const juce::String& id, const juce::String& text, const juce::String& tooltip)
{
    auto button = std::make_unique<juce::TextButton> (text);
    button->setClickingTogglesState (true);
    button->setTooltip (tooltip);
    addChildComponent (*button);
    attachButton (id, *button);
    auto* raw = button.get();
    components.push_back (std::move (button));
    return raw;
}

void TabPanel::attachButton (const juce::String& id, juce::Button& button)
{
    buttonAttachments.push_back (
        std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (processor.apvts, id, button));
}

void TabPanel::attachSlider (const juce::String& id, juce::Slider& slider)
{
    sliderAttachments.push_back (
        std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (processor.apvts, id, slider));
}

juce::StringArray TabPanel::choicesOf (const juce::String& id) const
{
    // The cast also gives null for a parameter of another type, so that case returns an empty list
    // just as an unknown id does.
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (processor.apvts.getParameter (id)))
        return choice->choices;
    return {};
}

float TabPanel::raw (const char* id) const
{
    if (auto* v = processor.apvts.getRawParameterValue (id))
        return v->load();
    // An unknown id reads as 0, which a caller can't tell from a real value of 0.
    return 0.0f;
}

// With the panel at (200, 80), an editor area at (210, 100) lands at (10, 20) inside it.
void TabPanel::place (juce::Component* c, Rect editorArea) const
{
    if (c != nullptr)
        c->setBounds (local (editorArea));
}

void TabPanel::placeCells (std::initializer_list<juce::Component*> cs, const std::vector<Rect>& cells) const
{
    size_t i = 0;
    for (auto* c : cs)
    {
        if (i < cells.size())
            place (c, cells[i]);
        // Counts null entries too, so a missing widget leaves its cell empty and the later ones
        // keep theirs. Widgets beyond the last cell keep their old bounds.
        ++i;
    }
}

void TabPanel::showComponents (bool shown)
{
    for (auto& c : components)
        if (c != nullptr)
            c->setVisible (shown);
}
} // namespace zorbel
