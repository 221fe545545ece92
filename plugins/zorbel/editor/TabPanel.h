#pragma once

#include "TabLayout.h"
#include "PluginProcessor.h"

#include "ui/EditorShell.h"
#include "ui/ZovaKnob.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace zorbel
{
// What a tab needs of the editor around it: the processor, the song that
// plays and a new one to hand over, another tab, the whole-song capture, and
// a new layout when its own content changes size. Tabs never see the
// editor's class.
class EditorHost
{
public:
    virtual ~EditorHost() = default;

    virtual ZorbelProcessor& getProcessor() noexcept = 0;
    virtual std::shared_ptr<const Song> currentSong() const = 0;
    // Hands a song to the engine in place of the current one.
    virtual void loadSong (std::shared_ptr<const Song> song) = 0;
    virtual void showTab (int tab) = 0;
    virtual void chooseSongToCapture() = 0;
    virtual void rebuildSong() = 0;
    virtual void cancelSongCapture() = 0;
    virtual void relayout() = 0;
};

// One tab of the Pro view: a layer over the content area that owns its
// widgets, their parameter attachments and their placement. The layouts work
// in the editor's coordinates; place() moves a rectangle into the panel's.
// Clicks between the widgets go on to the editor, as before there were panels.
class TabPanel : public juce::Component
{
public:
    using ComponentList = std::vector<std::unique_ptr<juce::Component>>;
    using Rect = juce::Rectangle<int>;

    TabPanel (EditorHost& host, juce::Colour accent);
    ~TabPanel() override;

    // Shows the panel and its widgets, or hides them.
    virtual void showTab (bool shown) = 0;
    // Takes the content area (editor coordinates), places the widgets and
    // appends the cards the editor paints under them.
    virtual void layoutContent (Rect content, std::vector<Card>& cards) = 0;

    // The widgets the tab built, in the order its layout finds them by.
    const ComponentList& getComponents() const noexcept { return components; }

protected:
    juce::Label* addLabel (const juce::String& text, juce::Colour colour, float size);
    nui::ZovaKnob* addKnob (const juce::String& id, const juce::String& caption);
    juce::ComboBox* addCombo (const juce::String& id, const juce::StringArray& items, const juce::String& tooltip);
    juce::TextButton* addToggle (const juce::String& id, const juce::String& text, const juce::String& tooltip);
    // Keeps a widget the tab built itself, hidden until the tab shows.
    template <typename C>
    C* keep (std::unique_ptr<C> component)
    {
        auto* raw = component.get();
        addChildComponent (*raw);
        components.push_back (std::move (component));
        return raw;
    }
    void attachButton (const juce::String& id, juce::Button& button);
    void attachSlider (const juce::String& id, juce::Slider& slider);
    // The choice names of a choice parameter (the combos' items).
    juce::StringArray choicesOf (const juce::String& id) const;
    float raw (const char* id) const;

    // Moves the panel over the content area; place() then takes editor
    // coordinates.
    void coverContent (Rect content) { setBounds (content); }
    void place (juce::Component* c, Rect editorArea) const;
    void placeCells (std::initializer_list<juce::Component*> cs, const std::vector<Rect>& cells) const;
    Rect local (Rect editorArea) const { return editorArea - getPosition(); }
    void showComponents (bool shown);

    EditorHost& host;
    ZorbelProcessor& processor;
    const juce::Colour accent;
    ComponentList components;

private:
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment>> comboAttachments;
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment>> buttonAttachments;
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>> sliderAttachments;

    JUCE_DECLARE_NON_COPYABLE (TabPanel)
};
} // namespace zorbel
