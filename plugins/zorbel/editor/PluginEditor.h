#pragma once

#include "CaptureTab.h"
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
// zorbel::EditorHost; the editor keeps the shell, the Simple view and the
// whole-song capture workflow (CaptureWorkflow.cpp).
class ZorbelEditor : public nui::FittedEditor,
                     public juce::DragAndDropContainer,
                     public juce::FileDragAndDropTarget,
                     public juce::ChangeListener,
                     public juce::Timer,
                     private zorbel::EditorHost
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
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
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
    juce::TextButton& getLoadSongButton() noexcept { return loadSongButton; }
    juce::TextButton& getShowControlsButton() noexcept { return showControlsButton; }
    juce::TextButton& getCancelButton() noexcept { return cancelButton; }
    juce::Label& getVoiceStatusLabel() noexcept { return voiceStatusLabel; }
    juce::Label& getHeroStatusLabel() noexcept { return heroStatusLabel; }
    juce::MidiKeyboardComponent& getKeyboard() const noexcept { return *keyboard; }
    nui::LevelMeter& getInMeter() noexcept { return inMeter; }
    nui::LevelMeter& getOutMeter() noexcept { return outMeter; }
    nui::PresetBrowser& getPresetBrowser() const noexcept { return *presetBrowser; }
    nui::AbControls& getAbControls() const noexcept { return *abControls; }
    nui::ModeToggle& getModeToggle() const noexcept { return *modeToggle; }
    nui::MacroButton& getForcePublishButton() const noexcept { return *forcePublishButton; }
    bool isForcePublishOn() const noexcept { return processor.captureEngine.forcePublish.load(); }

    //==============================================================================
    // The whole-song capture (CaptureWorkflow.cpp): from a drop, the Load song
    // buttons or the Capture tab, to the song and the Simple view's lines.
    void chooseSongForCapture();
    void beginSongCapture (const juce::File& file);
    void cancelCapture();
    void refreshCaptureUi();
    void refreshSimpleFitUi();
    void applyEverything();
    void revealSongAfterCapture();
    void syncKeyboardPlayLane();

    // Read access for tests.
    const juce::String& getFitSummaryText() const noexcept { return fitSummaryText; }
    bool isAwaitingSongCapture() const noexcept { return awaitingSongCapture; }
    bool isSimpleCaptureActive() const noexcept { return simpleCaptureActive; }
    bool isCaptureResultPending() const noexcept { return captureResultPending; }
    bool isResultNoticeShown() const noexcept { return resultNoticeShown; }
    bool isNoticeShown() const noexcept { return noticeShown; }
    double getCaptureProgress() const noexcept { return captureProgress; }
    juce::FileChooser* getSongChooser() const noexcept { return songChooser.get(); }
    juce::Label& getNoticeLabel() noexcept { return noticeLabel; }
    juce::Label& getInstrumentNameLabel() noexcept { return instrumentNameLabel; }
    nui::IconButton& getPrevInstrumentButton() noexcept { return prevInstrumentButton; }
    nui::IconButton& getNextInstrumentButton() noexcept { return nextInstrumentButton; }
    zorbel::MidiDragButton& getSimpleDragButton() const noexcept { return *simpleDragButton; }

    // The button actions.
    void toggleForcePublish();
    void showControls();
    void dismissNotice();
    void previousInstrument();
    void nextInstrument();
    void toggleKeyboard();

private:
    // What the tabs ask of the editor.
    ZorbelProcessor& getProcessor() noexcept override { return processor; }
    std::shared_ptr<const zorbel::Song> currentSong() const override;
    void showTab (int tab) override { setTab (tab); }
    void chooseSongToCapture() override { chooseSongForCapture(); }
    void loadSong (std::shared_ptr<const zorbel::Song> song) override;
    void rebuildSong() override { applyEverything(); }
    void cancelSongCapture() override { cancelCapture(); }
    void relayout() override;

    int laneCount() const;
    bool captureBusy() const;
    float raw (const char* id) const;
    void refreshCaptureOnTimer();
    void writeSimple (bool simple);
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
    std::unique_ptr<nui::MacroButton> forcePublishButton;
    std::unique_ptr<nui::BypassVeil> bypassVeil;
    juce::OwnedArray<juce::TextButton> tabButtons;
    juce::Rectangle<int> tabBarArea;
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

    std::unique_ptr<juce::FileChooser> songChooser;
    bool awaitingSongCapture = false;
    // Shown instead of the progress line while a song dropped during a
    // running job waits for the user to cancel that job.
    juce::String captureRefusal;

    std::unique_ptr<zorbel::MidiDragButton> simpleDragButton;

    zorbel::FrameLayout frame;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZorbelEditor)
};
