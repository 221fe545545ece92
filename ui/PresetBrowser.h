#pragma once

#include "ui/Buttons.h"
#include "ui/PresetFiles.h"
#include "ui/Presets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace nui
{
// The preset strip at the top of every editor: factory and user presets
// grouped by tag, previous/next, favourite star and a more menu (Randomize,
// Save, Export, Delete); preset files dropped on it are imported.
//
// Child component ids: "presetBox", "prev", "next", "star", "more".
class PresetBrowser : public juce::Component,
                      public juce::FileDragAndDropTarget
{
public:
    PresetBrowser (juce::AudioProcessorValueTreeState& tree,
                   juce::String productName,
                   juce::Colour accent,
                   std::vector<Preset> factory);
    ~PresetBrowser() override;

    // Run at the end of every apply (editors re-derive their hero dial).
    std::function<void()> onPresetApplied;

    // Tells the user, in one short sentence, that a file action failed.
    // Shows an alert by default.
    std::function<void (const juce::String& message)> onProblem;

    // Asks the user a yes/no question and answers asynchronously. Shows an
    // OK/Cancel alert by default.
    std::function<void (const juce::String& question, std::function<void (bool)> answer)> onConfirm;

    void setCompact (bool shouldBeCompact);
    void rebuildFilteredList();
    void applyFiltered (int index);
    void updateStarVisual();
    void showMoreMenu();

    // Navigation and menu actions, as the buttons and the menu run them.
    void previous();
    void next();
    void toggleFavourite();
    void randomize();
    void randomizeWithSeed (std::uint64_t seed);
    juce::PopupMenu buildMoreMenu() const;
    void handleMoreMenuResult (int result);

    // Files: the dialogs' result handlers are plain functions.
    juce::File presetDir() const;
    juce::File userDir() const;
    bool saveFavorites();
    juce::File writeUserPresetFile (const Preset& preset);
    void promptSaveUserPreset();
    void saveUserPreset (const juce::String& nameText, const juce::String& tagText);
    void exportCurrentState();
    juce::File exportInitialFile() const;
    void exportTo (const juce::File& chosen);
    void deleteCurrentUserPreset();
    void importFiles (const juce::StringArray& paths);

    int getCurrentIndex() const noexcept { return currentIndex; }
    const std::vector<Preset>& getFilteredPresets() const noexcept { return filtered; }
    const std::vector<Preset>& getUserPresets() const noexcept { return userPresets; }
    const juce::StringArray& getFavourites() const noexcept { return favourites; }
    juce::Rectangle<float> getPillBounds() const noexcept { return pillBounds; }
    bool isDragOver() const noexcept { return dragOver; }

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

private:
    void styleButton (juce::Button& button, bool toggle);
    void select (int index);
    int indexOfName (const juce::String& name) const;
    int indexOfUserFile (const juce::File& file) const;
    void storePresetName (const juce::String& name);
    void problem (const juce::String& message);
    bool writeExport (const juce::File& target);

    juce::AudioProcessorValueTreeState& tree;
    juce::String productName;
    juce::Colour accent;
    std::vector<Preset> factoryPresets;
    std::vector<Preset> userPresets;
    std::vector<Preset> filtered;
    juce::StringArray favourites;

    juce::ComboBox presetBox;
    IconButton prevButton, nextButton, starButton, moreButton;
    juce::Rectangle<float> pillBounds;
    int currentIndex = -1;
    bool dragOver = false;
    bool compact = false;
    std::unique_ptr<juce::AlertWindow> saveDialog;
    std::unique_ptr<juce::FileChooser> chooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBrowser)
};
} // namespace nui
