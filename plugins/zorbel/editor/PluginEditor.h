#pragma once

#include "Displays.h"
#include "EditorLayout.h"
#include "MidiDragButton.h"
#include "ModWidgets.h"
#include "PianoRoll.h"
#include "PluginProcessor.h"
#include "WavetableDropZone.h"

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
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;

    void setTab (int tab);
    void applyMode();

    //==============================================================================
    // Synth, Mod, FX and Instrument tabs (SynthTab.cpp, ModTab.cpp, FxTab.cpp,
    // InstTab.cpp; factories, visibility and layout in TabContent.cpp).
    struct FxStrip
    {
        int stage = 0;
        juce::String name;
        std::vector<juce::Component*> knobs;
        nui::IconButton* earlierButton = nullptr;
        nui::IconButton* laterButton = nullptr;
        juce::TextButton* enableButton = nullptr;
        juce::ComboBox* combo = nullptr;
        juce::Rectangle<int> card;
        int slot = 0;
    };
    using ComponentList = std::vector<std::unique_ptr<juce::Component>>;

    static const juce::StringArray engineShort;
    static const juce::StringArray engineTips;

    // Moves a rack stage by delta places through the processor's order.
    void moveFxStage (int stage, int delta);
    // The engine buttons' action: "engine" = index in one gesture.
    void selectEngine (int index);

    // Read access for tests and the host tools.
    const ComponentList& getSynthComponents() const noexcept { return synthComponents; }
    const ComponentList& getModComponents() const noexcept { return modComponents; }
    const ComponentList& getFxComponents() const noexcept { return fxComponents; }
    const ComponentList& getInstComponents() const noexcept { return instComponents; }
    const std::vector<std::unique_ptr<ModRingKnob>>& getRingKnobs() const noexcept { return ringKnobs; }
    const std::vector<std::unique_ptr<ModSourceChip>>& getModSourceChips() const noexcept { return modSourceChips; }
    const std::vector<juce::Component*>& getWavetableComponents() const noexcept { return wavetableComponents; }
    const std::vector<FxStrip>& getFxStrips() const noexcept { return fxStrips; }
    const juce::OwnedArray<juce::TextButton>& getEngineButtons() const noexcept { return engineButtons; }
    juce::TextButton& getOpenInstrumentTabButton() noexcept { return openInstrumentTabButton; }
    nui::ZovaKnob* getMacroKnob (int i) const noexcept { return i == 0 ? macro1Knob : macro2Knob; }
    WaveView* getWaveView (int i) const noexcept { return (i == 0 ? waveViewA : waveViewB).get(); }
    AdsrCurve* getEnvelopeCurve (int envelope) const noexcept;
    LfoScope* getLfoScope (int i) const noexcept { return lfoScopes[(size_t) i].get(); }
    zorbel::WavetableDropZone* getWavetableDropZone() const noexcept { return wavetableDropZone.get(); }
    const std::vector<std::pair<juce::Rectangle<int>, juce::String>>& getCards() const noexcept { return cards; }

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
    juce::Label& getSubReadoutLabel() noexcept { return *subReadoutLabel; }
    juce::MidiKeyboardComponent& getKeyboard() const noexcept { return *keyboard; }
    nui::LevelMeter& getInMeter() noexcept { return inMeter; }
    nui::LevelMeter& getOutMeter() noexcept { return outMeter; }
    nui::PresetBrowser& getPresetBrowser() const noexcept { return *presetBrowser; }
    nui::AbControls& getAbControls() const noexcept { return *abControls; }
    nui::ModeToggle& getModeToggle() const noexcept { return *modeToggle; }
    nui::MacroButton& getForcePublishButton() const noexcept { return *forcePublishButton; }
    bool isForcePublishOn() const noexcept { return processor.captureEngine.forcePublish.load(); }

    //==============================================================================
    // Song capture (CaptureTab.cpp, CaptureWorkflow.cpp, ApplyCaptures.cpp).
    void chooseSongForCapture();
    void cancelCapture();
    void setModelsPanelVisible (bool show);
    void beginSongCapture (const juce::File& file);
    void refreshCaptureUi();
    void refreshSimpleFitUi();
    void applyFit();
    void applyEverything();
    void sendToSong();
    void playSynthNote();
    void revealSongAfterCapture();
    // How long a "Play synth" note of that many seconds sounds: whole
    // milliseconds, 150 to 4000.
    static int synthNoteReleaseMs (double seconds);

    // The four-stem import's roles, vocals, drums, bass and other, from the
    // chosen files: a later file replaces an earlier one of its role, and a
    // file that names no role is ignored. A role without a file stays empty.
    static std::array<juce::File, 4> sortStemModelFiles (const juce::Array<juce::File>& files);
    // What the four-stem dialog's result does: imports a complete set, else
    // shows "Need four models".
    void importStemModels (const juce::Array<juce::File>& files);
    // What a model row's Import dialog's result does (an empty file: cancelled).
    void importModelFile (const juce::String& id, const juce::File& file);

    // Read access for tests.
    const std::vector<std::unique_ptr<juce::Component>>& getCaptureComponents() const noexcept { return captureComponents; }
    juce::ComboBox* getStemSelector() const noexcept { return stemSelector; }
    juce::Label* getCaptureStatusLabel() const noexcept { return captureStatusLabel; }
    juce::Label* getFitResultLabel() const noexcept { return fitResultLabel; }
    juce::TextButton* getCaptureButton (const juce::String& text) const;
    const juce::OwnedArray<juce::TextButton>& getModelButtons() const noexcept { return modelButtons; }
    const juce::OwnedArray<juce::Label>& getModelStatusLabels() const noexcept { return modelStatusLabels; }
    juce::TextButton& getImportStemsButton() noexcept { return importStemsButton; }
    const juce::String& getFitSummaryText() const noexcept { return fitSummaryText; }
    bool isAwaitingSongCapture() const noexcept { return awaitingSongCapture; }
    bool isSimpleCaptureActive() const noexcept { return simpleCaptureActive; }
    bool isCaptureResultPending() const noexcept { return captureResultPending; }
    bool isResultNoticeShown() const noexcept { return resultNoticeShown; }
    bool isNoticeShown() const noexcept { return noticeShown; }
    bool isModelsPanelVisible() const noexcept { return modelsPanelVisible; }
    double getCaptureProgress() const noexcept { return captureProgress; }
    juce::FileChooser* getSongChooser() const noexcept { return songChooser.get(); }
    juce::Label& getNoticeLabel() noexcept { return noticeLabel; }
    juce::Label& getInstrumentNameLabel() noexcept { return instrumentNameLabel; }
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
    juce::Label *originalCaption = nullptr, *stemCaption = nullptr;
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
    int shownEngine = -1;

    // Synth, Mod, FX and Instrument tab widgets: each tab's owning list,
    // non-owning pointers into them, the displays and the card areas.
    juce::Label* addLabel (ComponentList& list, const juce::String& text, juce::Colour colour, float size);
    nui::ZovaKnob* addKnob (ComponentList& list, const juce::String& id, const juce::String& caption, juce::Colour colour);
    juce::ComboBox* addCombo (ComponentList& list, const juce::String& id, const juce::StringArray& items,
                              const juce::String& tooltip);
    juce::TextButton* addToggle (ComponentList& list, const juce::String& id, const juce::String& text,
                                 const juce::String& tooltip);
    // The choice names of a choice parameter (the combos' items).
    juce::StringArray choicesOf (const juce::String& id) const;
    void buildSynthTab();
    void buildModTab();
    void buildFxTab();
    void buildInstTab();
    void applyTabWidgets();
    // Called last by resized() in the Pro view with the open tab's content.
    void layoutTabContent (juce::Rectangle<int> content);
    void layoutSynthContent (juce::Rectangle<int> content);
    void layoutModContent (juce::Rectangle<int> content);
    void layoutFxContent (juce::Rectangle<int> content);
    void layoutInstContent (juce::Rectangle<int> content);
    void layoutCaptureContent (juce::Rectangle<int> content);
    void layoutSongContent (juce::Rectangle<int> content);
    void paintTabTexts (juce::Graphics&);
    void addCards (const std::vector<zorbel::Card>&);

    std::vector<std::unique_ptr<ModRingKnob>> ringKnobs;
    std::unique_ptr<WaveView> waveViewA, waveViewB;
    std::unique_ptr<AdsrCurve> env1Curve, env2Curve, env3Curve, env4Curve;
    std::vector<juce::Component*> wavetableComponents;
    juce::Label* subReadoutLabel = nullptr;
    nui::ZovaKnob* macro1Knob = nullptr;
    nui::ZovaKnob* macro2Knob = nullptr;
    std::vector<std::unique_ptr<ModSourceChip>> modSourceChips;
    std::vector<std::unique_ptr<juce::Component>> modComponents;
    std::array<std::unique_ptr<LfoScope>, 4> lfoScopes;
    juce::Rectangle<int> modEnvelopesArea, lfoArea, modMatrixArea;
    std::vector<std::unique_ptr<juce::Component>> fxComponents;
    std::vector<FxStrip> fxStrips;
    std::vector<std::unique_ptr<juce::Component>> instComponents;
    juce::OwnedArray<juce::TextButton> engineButtons;
    std::unique_ptr<zorbel::WavetableDropZone> wavetableDropZone;
    juce::Rectangle<int> pluckArea, hammerArea, captureNoteArea;


    // Capture tab and the song capture workflow.
    void buildCaptureTab();
    void chooseModelFile (const juce::String& id);
    void chooseStemModelFiles();
    void playRealNote();
    // The capture's strongest note of the selected stem, for Play real and Play synth.
    struct ReferenceNote
    {
        juce::AudioBuffer<float> buffer;
        double rate = 48000.0;
        int note = 60;
        double seconds = 0.5;
    };
    std::optional<ReferenceNote> referenceNote() const;
    void applyCaptureTabVisibility();
    void refreshCaptureOnTimer();
    void refreshModelRows();
    // Writes a plain value to a parameter in one gesture; unknown ids are skipped.
    void writeParameter (const juce::String& id, float plainValue);
    void writeSimple (bool simple);
    // Hands a capture's song to the engine; the lane mutes and solos go with
    // the old song.
    void publishCapturedSong (std::shared_ptr<const zorbel::Song> song);
    void releaseSynthNote();

    std::vector<std::unique_ptr<juce::Component>> captureComponents;
    std::unique_ptr<juce::FileChooser> songChooser;
    bool awaitingSongCapture = false;
    juce::ComboBox* stemSelector = nullptr;
    juce::Label* captureStatusLabel = nullptr;
    juce::Label* fitResultLabel = nullptr;
    juce::TextButton* captureLoadButton = nullptr;
    juce::TextButton* rebuildSongButton = nullptr;
    juce::TextButton* transcribeButton = nullptr;
    juce::TextButton* fitInstrumentButton = nullptr;
    juce::TextButton* applyFitButton = nullptr;
    juce::TextButton* sendToSongButton = nullptr;
    juce::TextButton* playRealButton = nullptr;
    juce::TextButton* playSynthButton = nullptr;
    juce::TextButton* refitButton = nullptr;
    juce::Label* compareLabel = nullptr;
    int shownStem = -1;
    double captureTabProgress = 0.0;
    std::unique_ptr<juce::ProgressBar> captureProgressBar;
    juce::TextButton* captureCancelButton = nullptr;
    juce::TextButton* advancedModelsButton = nullptr;
    juce::OwnedArray<juce::TextButton> modelButtons;
    juce::OwnedArray<juce::Label> modelStatusLabels;
    juce::TextButton importStemsButton { "Import 4-stem set" };
    std::unique_ptr<juce::FileChooser> modelChooser;
    juce::Rectangle<int> captureGuideArea;
    // Shown instead of the progress line while a song dropped during a
    // running job waits for the user to cancel that job.
    juce::String captureRefusal;
    // The "Play synth" note still to be released: its note-off is due after
    // the editor may be gone, so the destructor sends it (-1: none).
    int pendingSynthNote = -1;

    // Song tab.
    std::unique_ptr<zorbel::MidiDragButton> simpleDragButton;

    zorbel::FrameLayout frame;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZorbelEditor)
};
