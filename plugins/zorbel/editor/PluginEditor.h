#pragma once

#include "CaptureTab.h"
#include "CaptureWorkflow.h"
#include "EditorLayout.h"
#include "FxTab.h"
#include "InstTab.h"
#include "MidiDragButton.h"
#include "ModTab.h"
#include "PluginProcessor.h"
#include "SongTab.h"
#include "SynthTab.h"

#include "ui/Buttons.h"
#include "ui/EditorShell.h"
#include "ui/LevelMeter.h"
#include "ui/PresetBrowser.h"
#include "ui/ZovaKnob.h"
#include "ui/ZovaLookAndFeel.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// The instrument's editor: the kit shell, a Simple view (drop a song, play
// the captured instruments) and a Pro view with six tabs, a meter pair and a
// keyboard strip. Built up front; tabs and views only change visibility. The
// open tab travels with the processor's state ("uiTab"), the size lives in the
// user's settings file. Each tab is a panel of its own (SynthTab, ModTab,
// FxTab, InstTab, CaptureTab, SongTab) that reaches the editor only through
// zorbel::EditorHost; the whole-song capture and the Simple view's hero line
// are zorbel::CaptureWorkflow's, reaching the editor through
// zorbel::CaptureHost. The editor keeps the shell and places and paints.
class ZorbelEditor : public nui::FittedEditor,
                     public juce::DragAndDropContainer,
                     public juce::FileDragAndDropTarget,
                     public juce::Timer,
                     private zorbel::CaptureHost
{
public:
    static const juce::Identifier uiTabProperty;
    static const juce::StringArray tabNames;

    static constexpr int defaultWidth = 1360, defaultHeight = 800;
    static constexpr int minWidth = 1200, minHeight = 700, maxWidth = 1900, maxHeight = 1100;

    explicit ZorbelEditor (ZorbelProcessor&);
    ~ZorbelEditor() override;

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;
    void timerCallback() override;

    void setTab (int tab);
    void applyMode();

    // The tabs, for tests and the host tools.
    zorbel::SynthTab& getSynthTab() const noexcept { return *synthTab; }
    zorbel::ModTab& getModTab() const noexcept { return *modTab; }
    zorbel::FxTab& getFxTab() const noexcept { return *fxTab; }
    zorbel::InstTab& getInstTab() const noexcept { return *instTab; }
    zorbel::CaptureTab& getCaptureTab() const noexcept { return *captureTab; }
    zorbel::SongTab& getSongTab() const noexcept { return *songTab; }
    zorbel::CaptureWorkflow& getCaptureWorkflow() const noexcept { return *captureWorkflow; }
    const std::vector<std::pair<juce::Rectangle<int>, juce::String>>& getCards() const noexcept { return cards; }

    // The size the settings file asks for, clamped to the limits; a missing
    // or broken file gives the defaults.
    static juce::Point<int> readEditorSize (juce::PropertiesFile& settings);
    // Options of the one settings file: "Quorvi/Quorvi Zorbel.settings" in
    // the user's config folder.
    static juce::PropertiesFile::Options settingsOptions();
    static juce::File settingsFile();

    // Read access for tests and the host tools.
    int getCurrentTab() const noexcept { return currentTab; }
    bool isSimpleMode() const noexcept { return simpleMode; }
    int getPlayLane() const noexcept { return playLane; }
    void setPlayLane (int lane) noexcept { playLane = lane; }
    const zorbel::FrameLayout& getFrame() const noexcept { return frame; }
    juce::TextButton& tabButton (int i) const { return *tabButtons[i]; }
    juce::TextButton& getKeysButton() noexcept { return keysButton; }
    juce::Label& getVoiceStatusLabel() noexcept { return voiceStatusLabel; }
    juce::MidiKeyboardComponent& getKeyboard() const noexcept { return *keyboard; }
    nui::LevelMeter& getInMeter() noexcept { return inMeter; }
    nui::LevelMeter& getOutMeter() noexcept { return outMeter; }
    nui::PresetBrowser& getPresetBrowser() const noexcept { return *presetBrowser; }
    nui::AbControls& getAbControls() const noexcept { return *abControls; }
    nui::ModeToggle& getModeToggle() const noexcept { return *modeToggle; }
    bool isForcePublishOn() const noexcept { return processor.captureEngine.forcePublish.load(); }

    // The keyboard plays the lane chosen in the Simple view or the Song tab.
    void syncKeyboardPlayLane();

    juce::Label& getInstrumentNameLabel() noexcept { return instrumentNameLabel; }
    nui::IconButton& getPrevInstrumentButton() noexcept { return prevInstrumentButton; }
    nui::IconButton& getNextInstrumentButton() noexcept { return nextInstrumentButton; }
    zorbel::MidiDragButton& getSimpleDragButton() const noexcept { return *simpleDragButton; }

    // The button actions.
    void previousInstrument();
    void nextInstrument();
    void toggleKeyboard();

private:
    // What the tabs ask of the editor.
    ZorbelProcessor& getProcessor() noexcept override { return processor; }
    std::shared_ptr<const zorbel::Song> currentSong() const override;
    void showTab (int tab) override { setTab (tab); }
    void chooseSongToCapture() override { captureWorkflow->chooseSongForCapture(); }
    void loadSong (std::shared_ptr<const zorbel::Song> song) override;
    void rebuildSong() override { captureWorkflow->applyEverything(); }
    void cancelSongCapture() override { captureWorkflow->cancelCapture(); }
    void relayout() override;

    // What the capture workflow asks of the editor.
    bool isSimpleView() const override { return simpleMode; }
    int shownTab() const override { return currentTab; }
    void setSimpleView (bool simple) override;
    void refreshView() override;
    void repaintDropCard() override;
    void playFirstInstrument() override;

    int laneCount() const;
    float raw (const char* id) const;
    // The tab panels in tab order.
    std::array<zorbel::TabPanel*, 6> tabs() const noexcept;

    ZorbelProcessor& processor;
    juce::Colour accent;
    nui::ZovaLookAndFeel lookAndFeel;
    juce::TooltipWindow tooltipWindow;

    nui::chrome::Shell shell;
    nui::LevelMeter inMeter, outMeter;
    std::unique_ptr<nui::PresetBrowser> presetBrowser;
    std::unique_ptr<nui::AbControls> abControls;
    std::unique_ptr<nui::ModeToggle> modeToggle;
    std::unique_ptr<nui::BypassVeil> bypassVeil;
    juce::OwnedArray<juce::TextButton> tabButtons;
    juce::Rectangle<int> tabBarArea;
    std::vector<std::pair<juce::Rectangle<int>, juce::String>> cards;

    juce::Rectangle<int> dropCardArea, nowPlayingArea;

    bool simpleMode = true;
    int currentTab = 0;
    int playLane = -1;

    juce::Label instrumentNameLabel;
    nui::IconButton prevInstrumentButton, nextInstrumentButton;
    std::unique_ptr<juce::MidiKeyboardComponent> keyboard;
    juce::TextButton keysButton { "Keys" };
    bool keyboardShown = true;
    juce::Label voiceStatusLabel;

    std::unique_ptr<zorbel::SynthTab> synthTab;
    std::unique_ptr<zorbel::ModTab> modTab;
    std::unique_ptr<zorbel::FxTab> fxTab;
    std::unique_ptr<zorbel::InstTab> instTab;
    std::unique_ptr<zorbel::CaptureTab> captureTab;
    std::unique_ptr<zorbel::SongTab> songTab;
    // After the tabs: it holds on to the Capture and Song tabs.
    std::unique_ptr<zorbel::CaptureWorkflow> captureWorkflow;

    std::unique_ptr<zorbel::MidiDragButton> simpleDragButton;

    zorbel::FrameLayout frame;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZorbelEditor)
};
