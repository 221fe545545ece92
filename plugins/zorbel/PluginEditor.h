#pragma once

#include "EditorLayout.h"
#include "MidiDragButton.h"
#include "PianoRoll.h"
#include "PluginProcessor.h"

#include "ui/Buttons.h"
#include "ui/EditorShell.h"
#include "ui/LevelMeter.h"
#include "ui/PresetBrowser.h"
#include "ui/ZovaLookAndFeel.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

// The instrument's editor: the kit shell, a Simple view (drop a song, play
// the captured instruments) and a Pro view with six tabs, a meter pair and a
// keyboard strip. Built up front; tabs and views only change visibility. The
// open tab travels with the processor's state ("uiTab"), the size lives in the
// user's settings file.
class ZorbelEditor : public nui::FittedEditor,
                     public juce::DragAndDropContainer,
                     public juce::FileDragAndDropTarget,
                     public juce::ChangeListener,
                     public juce::Timer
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
    bool isInterestedInFileDrag (const juce::StringArray&) override { return false; }
    void filesDropped (const juce::StringArray&, int, int) override {}
    void changeListenerCallback (juce::ChangeBroadcaster*) override {}
    void timerCallback() override;

    void setTab (int tab);
    void applyMode();

    // The size the settings file asks for, clamped to the limits; a missing
    // or broken file gives the defaults.
    static juce::Point<int> readEditorSize (juce::PropertiesFile& settings);
    // Options of the one settings file: "Quorvi/Quorvi Zorbel.settings" in
    // the user's config folder.
    static juce::PropertiesFile::Options settingsOptions();
    static juce::File settingsFile();

    // Alerts go through this hook so tests can see them instead of a window.
    std::function<void (const juce::String& title, const juce::String& message)> showAlert;

    // Read access for tests and the host tools.
    int getCurrentTab() const noexcept { return currentTab; }
    bool isSimpleMode() const noexcept { return simpleMode; }
    int getPlayLane() const noexcept { return playLane; }
    void setPlayLane (int lane) noexcept { playLane = lane; }
    const zorbel::FrameLayout& getFrame() const noexcept { return frame; }
    juce::TextButton& tabButton (int i) const { return *tabButtons[i]; }
    juce::TextButton& getKeysButton() noexcept { return keysButton; }
    juce::TextButton& getLoadSongButton() noexcept { return loadSongButton; }
    juce::TextButton& getShowControlsButton() noexcept { return showControlsButton; }
    juce::TextButton& getCancelButton() noexcept { return cancelButton; }
    juce::Label& getVoiceStatusLabel() noexcept { return voiceStatusLabel; }
    juce::Label& getHeroStatusLabel() noexcept { return heroStatusLabel; }
    juce::Label& getSubReadoutLabel() noexcept { return subReadoutLabel; }
    juce::MidiKeyboardComponent& getKeyboard() const noexcept { return *keyboard; }
    nui::LevelMeter& getInMeter() noexcept { return inMeter; }
    nui::LevelMeter& getOutMeter() noexcept { return outMeter; }
    nui::PresetBrowser& getPresetBrowser() const noexcept { return *presetBrowser; }
    nui::AbControls& getAbControls() const noexcept { return *abControls; }
    nui::ModeToggle& getModeToggle() const noexcept { return *modeToggle; }
    nui::MacroButton& getForcePublishButton() const noexcept { return *forcePublishButton; }
    bool isForcePublishOn() const noexcept { return forcePublish; }
    juce::Label& getInstrumentNameLabel() noexcept { return instrumentNameLabel; }
    juce::Label& getNoticeLabel() noexcept { return noticeLabel; }
    nui::IconButton& getPrevInstrumentButton() noexcept { return prevInstrumentButton; }
    nui::IconButton& getNextInstrumentButton() noexcept { return nextInstrumentButton; }
    zorbel::MidiDragButton& getSimpleDragButton() const noexcept { return *simpleDragButton; }

    //==============================================================================
    // Song tab (SongTab.cpp): the roll, transport, lane choice, mute and solo,
    // source levels, drag-out, render, undo, quantize and lane patches. Its
    // widgets are public so the tab layout and tests can reach them.
    void buildSongTab();
    void refreshLaneControls();
    void syncKeyboardPlayLane();
    void songPlay();
    void songLaneChosen();
    void flipLaneMask (std::atomic<uint64_t>& mask, juce::TextButton& button);
    void songQuantize();
    void renderSong (bool wholeSong);
    // The render dialog's title and proposed file for the whole song or one
    // lane, or an empty title after telling the user there is nothing to render.
    std::pair<juce::String, juce::File> renderProposal (bool wholeSong, int lane);
    // Renders to the chosen file: a name typed without ".wav" gets it, and
    // replacing a file the dialog did not ask about is asked first.
    void renderTo (int lane, const juce::File& chosen);
    void editLanePatch();
    void saveToLane();
    // Periodic refresh: Play caption, Undo and Redo enabled.
    void refreshSongButtons();

    // Messages and questions go through these hooks so tests can see them.
    std::function<void (juce::MessageBoxIconType, const juce::String& title, const juce::String& message)> showMessage;
    std::function<void (const juce::String& question, std::function<void (bool)> answer)> askToReplace;

    std::unique_ptr<zorbel::PianoRoll> pianoRoll;
    std::vector<std::unique_ptr<juce::Component>> songComponents;
    juce::TextButton* songPlayButton = nullptr;
    juce::TextButton* followHostButton = nullptr;
    juce::ComboBox* laneSelector = nullptr;
    juce::TextButton *muteButton = nullptr, *soloButton = nullptr;
    juce::Slider *songLevelSlider = nullptr, *stemLevelSlider = nullptr;
    zorbel::MidiDragButton* midiDragButton = nullptr;
    juce::TextButton* renderButton = nullptr;
    juce::Label* bpmGridLabel = nullptr;
    juce::TextButton *undoButton = nullptr, *redoButton = nullptr, *quantizeButton = nullptr;
    juce::TextButton *editPatchButton = nullptr, *saveToLaneButton = nullptr;
    int patchLane = -1;
    std::unique_ptr<juce::FileChooser> renderChooser;
    //==============================================================================

    // The button actions.
    void toggleForcePublish();
    void showControls();
    void dismissNotice();
    void previousInstrument();
    void nextInstrument();
    void toggleKeyboard();

private:
    using ComboAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    // Operations the tab and capture workflows fill in.
    void buildSynthTab() {}
    void buildModTab() {}
    void buildFxTab() {}
    void buildInstTab() {}
    void buildCaptureTab() {}
    void chooseSongForCapture() {}
    void cancelCapture() {}
    void refreshCaptureUi() {}
    void refreshSimpleFitUi() {}
    // Called last by resized() in the Pro view with the open tab's content.
    void layoutTabContent (juce::Rectangle<int>) {}

    void paintCaptureGuide (juce::Graphics&, juce::Rectangle<int> area);

    std::shared_ptr<const zorbel::Song> currentSong() const;
    int laneCount() const;
    bool captureBusy() const;
    float raw (const char* id) const;

    ZorbelProcessor& processor;
    juce::Colour accent;
    nui::ZovaLookAndFeel lookAndFeel;
    juce::TooltipWindow tooltipWindow;

    nui::chrome::Shell shell;
    nui::LevelMeter inMeter, outMeter;
    std::unique_ptr<nui::PresetBrowser> presetBrowser;
    std::unique_ptr<nui::AbControls> abControls;
    std::unique_ptr<nui::ModeToggle> modeToggle;
    std::unique_ptr<nui::MacroButton> forcePublishButton;
    std::unique_ptr<nui::BypassVeil> bypassVeil;
    juce::OwnedArray<juce::TextButton> tabButtons;
    juce::Rectangle<int> tabBarArea, engineStripArea;
    std::vector<std::pair<juce::Rectangle<int>, juce::String>> cards;

    juce::TextButton loadSongButton { "Load song" };
    juce::Label heroStatusLabel;
    juce::TextButton cancelButton { "Cancel" };
    juce::TextButton showControlsButton { "Show controls" };
    double captureProgress = 0.0;
    juce::Rectangle<int> dropCardArea, nowPlayingArea;
    std::unique_ptr<juce::ProgressBar> progressBar;
    juce::Label noticeLabel;
    juce::TextButton noticeDismissButton { "Got it" };
    bool noticeShown = false, simpleCaptureActive = false, captureResultPending = false, resultNoticeShown = false;
    juce::String fitSummaryText;

    bool simpleMode = true;
    int currentTab = 0;
    bool modelsPanelVisible = false;
    int playLane = -1;

    juce::Label instrumentNameLabel;
    nui::IconButton prevInstrumentButton, nextInstrumentButton;
    std::unique_ptr<juce::MidiKeyboardComponent> keyboard;
    juce::TextButton keysButton { "Keys" };
    bool keyboardShown = true;
    juce::Label voiceStatusLabel;

    std::vector<std::unique_ptr<ComboAttachment>> comboAttachments;
    std::vector<std::unique_ptr<ButtonAttachment>> buttonAttachments;
    std::vector<std::unique_ptr<SliderAttachment>> sliderAttachments;

    // Synth tab: the oscillator and sub cards and what only the wavetable
    // engine uses.
    std::vector<std::unique_ptr<juce::Component>> synthComponents;
    juce::Rectangle<int> oscAArea, oscBArea, subNoiseArea, filterArea, envVoiceArea;
    juce::TextButton openInstrumentTabButton { "Open the Instrument tab" };
    juce::Label subReadoutLabel;
    int shownEngine = -1;

    // Capture tab.
    juce::TextButton importStemsButton { "Import 4-stem set" };
    juce::Rectangle<int> captureGuideArea;
    double captureTabProgress = 0.0;

    // Song tab.
    std::unique_ptr<zorbel::MidiDragButton> simpleDragButton;

    // Until the capture engine exists, its low-fit override lives here.
    bool forcePublish = false;

    zorbel::FrameLayout frame;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZorbelEditor)
};
