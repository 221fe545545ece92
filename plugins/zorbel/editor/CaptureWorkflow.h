#pragma once

#include "TabPanel.h"

#include "ui/Buttons.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace zorbel
{
class CaptureTab;
class SongTab;

// What the capture workflow needs of the editor beyond what the tabs do: the
// view it shows, switching it, and the keyboard on the captured instruments.
class CaptureHost : public EditorHost
{
public:
    virtual bool isSimpleView() const = 0;
    virtual int shownTab() const = 0;
    // Writes "simple" for the host and switches the view.
    virtual void setSimpleView (bool simple) = 0;
    // Visibility, layout and paint again after the workflow's state changed.
    virtual void refreshView() = 0;
    virtual void repaintDropCard() = 0;
    // Shows the keyboard, playing the first captured instrument.
    virtual void playFirstInstrument() = 0;
};

// The whole-song capture as the user follows it: starting it from a drop or
// the chooser, following the engine's broadcasts, and turning the engine's
// state into the Capture tab, the song and the Simple view's hero line. It
// owns the hero line's widgets and their state; the editor adds them as
// children, places them and decides what each view shows.
class CaptureWorkflow : private juce::ChangeListener
{
public:
    CaptureWorkflow (CaptureHost& host, CaptureTab& captureTab, SongTab& songTab, juce::Colour accent);
    ~CaptureWorkflow() override;

    // Whether a drop holds audio to capture, and the drop itself.
    static bool acceptsDrop (const juce::StringArray& files);
    void filesDropped (const juce::StringArray& files);

    void chooseSongForCapture();
    void beginSongCapture (const juce::File& file);
    void cancelCapture();
    void refreshCaptureUi();
    void refreshSimpleFitUi();
    void applyEverything();
    void revealSongAfterCapture();
    void refreshOnTimer();
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    // The button actions.
    void toggleForcePublish();
    void dismissNotice();
    // Leaves the Simple view for the Song tab.
    void showControls();
    // The notice's text for the instrument the keyboard now plays.
    void describeInstrument (const juce::String& name);

    // A job runs, or a Simple view capture has not ended yet.
    bool isBusy() const;

    // Read access for the editor and tests.
    const juce::String& getFitSummaryText() const noexcept { return fitSummaryText; }
    bool isAwaitingSongCapture() const noexcept { return awaitingSongCapture; }
    bool isSimpleCaptureActive() const noexcept { return simpleCaptureActive; }
    bool isCaptureResultPending() const noexcept { return captureResultPending; }
    bool isResultNoticeShown() const noexcept { return resultNoticeShown; }
    bool isNoticeShown() const noexcept { return noticeShown; }
    double getCaptureProgress() const noexcept { return captureProgress; }
    juce::FileChooser* getSongChooser() const noexcept { return songChooser.get(); }

    juce::TextButton& getLoadSongButton() noexcept { return loadSongButton; }
    juce::Label& getHeroStatusLabel() noexcept { return heroStatusLabel; }
    juce::ProgressBar& getProgressBar() noexcept { return progressBar; }
    juce::TextButton& getCancelButton() noexcept { return cancelButton; }
    juce::TextButton& getShowControlsButton() noexcept { return showControlsButton; }
    juce::Label& getNoticeLabel() noexcept { return noticeLabel; }
    juce::TextButton& getNoticeDismissButton() noexcept { return noticeDismissButton; }
    nui::MacroButton& getForcePublishButton() noexcept { return forcePublishButton; }

private:
    CaptureHost& host;
    ZorbelProcessor& processor;
    CaptureTab& captureTab;
    SongTab& songTab;

    nui::MacroButton forcePublishButton;
    juce::TextButton loadSongButton { "Load song" };
    juce::Label heroStatusLabel;
    double captureProgress = 0.0;
    juce::ProgressBar progressBar { captureProgress };
    juce::TextButton cancelButton { "Cancel" };
    juce::TextButton showControlsButton { "Show controls" };
    juce::Label noticeLabel;
    juce::TextButton noticeDismissButton { "Got it" };

    bool noticeShown = false, simpleCaptureActive = false, captureResultPending = false, resultNoticeShown = false;
    juce::String fitSummaryText;

    std::unique_ptr<juce::FileChooser> songChooser;
    bool awaitingSongCapture = false;
    // Shown instead of the progress line while a song dropped during a
    // running job waits for the user to cancel that job.
    juce::String captureRefusal;

    JUCE_DECLARE_WEAK_REFERENCEABLE (CaptureWorkflow)
    JUCE_DECLARE_NON_COPYABLE (CaptureWorkflow)
};
} // namespace zorbel
