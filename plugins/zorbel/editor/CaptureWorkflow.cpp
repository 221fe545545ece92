/*
 * Carries one song capture from the chosen file to a loaded, playable song, with the engine's job
 * in between. A file enters through a drop or the chooser, beginSongCapture() sets the flags and
 * starts the job, and changeListenerCallback() and refreshOnTimer() then follow its busy flag,
 * progress and stage text. Once the job stops and lanes exist, applyEverything() applies the fit,
 * builds the song and hands it to the host. Three flags steer the path: one waits for the job, one
 * marks a result still to be presented, and one says that the Simple view follows the capture. The
 * flags must be set before the job starts, because the callback decides from them what a finished
 * job means.
 */
#include "CaptureWorkflow.h"

#include "CaptureTab.h"
#include "EditorText.h"
#include "SongTab.h"
#include "WavetableDropZone.h"
#include "capture/OnnxModel.h"

#include "ui/Choosers.h"

namespace zorbel
{
namespace
{
using nui::ds::Weight;

void styleLabel (juce::Label& label, float height, Weight weight, juce::Colour colour, juce::Justification j)
{
    label.setFont (nui::ds::font (height, weight));
    label.setColour (juce::Label::textColourId, colour);
    label.setJustificationType (j);
}

// Must agree with the host's tab order. The literals 4 (the tab shown when a capture starts) and 5
// elsewhere in this code depend on the same order.
constexpr int songTabIndex = 5;
constexpr int revealDelayMs = 180;

// The summary is inserted as it stands, so it has to be refreshed first. A summary of "Fit 42/100"
// gives "Not published: Fit 42/100. Needs 3+ notes, ...".
juce::String notPublishedText (const juce::String& fitSummary)
{
    return "Not published: " + fitSummary
         + ". Needs 3+ notes, a valid fit and a playable patch. Try Force publish, or Advanced models in Pro.";
}

const juce::String runningRefusal = "A capture is running. Cancel it first, then load the song again.";
const juce::String noInstruments = "Couldn't find instruments. Try a clearer song, or Advanced models in Pro.";

// Scans the entries under the registry's lock and lets the first one with a matching id decide.
// State 3 is the one value that counts as ready, and an unknown id gives false.
bool isModelReady (capture::ModelManager& registry, const juce::String& id)
{
    const juce::ScopedLock sl (registry.lock);
    for (const auto& e : registry.entries)
        if (e.id == id)
            return e.state == 3;
    return false;
}

// The outcome of a job is read from its stage text, so rewording the engine's messages can change
// how a finished job is handled here.
bool reportsCancellation (const juce::String& stage)
{
    return stage.containsIgnoreCase ("cancelled");
}

// A stage text that ends a job without a usable result.
bool reportsFailure (const juce::String& stage)
{
    // Cancellation counts as failure too, so callers that word the two differently must test for
    // cancellation first. The match ignores case but needs the plain apostrophe in "couldn't".
    return reportsCancellation (stage) || stage.containsIgnoreCase ("couldn't") || stage.containsIgnoreCase ("could not")
        || stage.containsIgnoreCase ("failed");
}

// The count is a snapshot: the lock is released on return, so the number can be out of date by the
// time the caller uses it.
int laneCaptureCount (capture::CaptureEngine& engine)
{
    const juce::ScopedLock sl (engine.lock);
    return (int) engine.laneCaptures.size();
}
} // namespace

// Keeps references to the host, the processor and both tabs, so all of them must outlive this
// object. Button actions capture this directly, which works because the buttons are members and go
// away with it.
CaptureWorkflow::CaptureWorkflow (CaptureHost& h, CaptureTab& capture, SongTab& song, juce::Colour accent)
    : host (h),
      processor (h.getProcessor()),
      captureTab (capture),
      songTab (song),
      forcePublishButton ("Force publish", accent)
{
    forcePublishButton.setSubText ("Off");
    forcePublishButton.setTooltip ("Publish lanes even when the fit score is below the quality bar.");
    forcePublishButton.onClick = [this] { toggleForcePublish(); };

    loadSongButton.getProperties().set ("ds.variant", "primary");
    loadSongButton.setTooltip ("Choose a song. Zorbel separates it, copies every playable instrument, and builds editable MIDI.");
    loadSongButton.setDescription ("Choose or drop a song to build editable instrument and MIDI lanes.");
    loadSongButton.onClick = [this] { chooseSongForCapture(); };

    styleLabel (heroStatusLabel, 14.0f, Weight::medium, nui::ds::text0, juce::Justification::centred);

    progressBar.setPercentageDisplay (false);

    cancelButton.getProperties().set ("ds.variant", "ghost");
    cancelButton.setColour (juce::TextButton::textColourOffId, nui::ds::text1);
    cancelButton.onClick = [this] { cancelCapture(); };
    showControlsButton.onClick = [this] { showControls(); };

    styleLabel (noticeLabel, 12.5f, Weight::regular, nui::ds::text1, juce::Justification::centredLeft);
    noticeLabel.setBorderSize ({ 0, 12, 0, 8 });
    noticeDismissButton.getProperties().set ("ds.variant", "ghost");
    noticeDismissButton.onClick = [this] { dismissNotice(); };

    // Registered last, when the widgets that the callback writes to are set up.
    processor.captureEngine.addChangeListener (this);
}

// Without this the engine would keep a pointer to a destroyed listener.
CaptureWorkflow::~CaptureWorkflow()
{
    processor.captureEngine.removeChangeListener (this);
}

// Asks the same function as filesDropped(), so a drag that is accepted here also yields a path
// there.
bool CaptureWorkflow::acceptsDrop (const juce::StringArray& files)
{
    return WavetableDropZone::firstAccepted (files).isNotEmpty();
}

void CaptureWorkflow::filesDropped (const juce::StringArray& files)
{
    // A drag is accepted when any path is audio: capture that one, not
    // whatever happens to come first.
    const auto path = WavetableDropZone::firstAccepted (files);
    if (path.isNotEmpty())
        beginSongCapture (juce::File (path));
}

// Refuses while another job runs. Otherwise it resets the state left by the last capture, prepares
// the view, and starts the engine as its final step. A path that isn't an existing file is ignored
// without a message.
void CaptureWorkflow::beginSongCapture (const juce::File& file)
{
    if (! file.existsAsFile())
        return;

    auto& engine = processor.captureEngine;
    // The engine drops a job asked for while another runs; resetting the
    // flags here would have the running job's lanes applied as this song.
    if (engine.busy.load())
    {
        // Kept in a member as well as shown at once, because the broadcasts and the timer rewrite
        // the status lines. They prefer this text until the running job ends, then clear it.
        captureRefusal = runningRefusal;
        heroStatusLabel.setText (runningRefusal, juce::dontSendNotification);
        captureTab.setStatus (runningRefusal);
        host.refreshView();
        return;
    }

    // The view at the start decides how the result is presented. Outside the Simple view, tabs 4
    // and 5 stay as they are and a different tab gives way to 4.
    simpleCaptureActive = host.isSimpleView();
    if (! simpleCaptureActive && host.shownTab() != 4 && host.shownTab() != 5)
        host.showTab (4);

    // The first flag ends when the job's outcome is recognised. The second lasts into
    // applyEverything(), where it tells a fresh capture's result from a plain rebuild.
    awaitingSongCapture = true;
    captureResultPending = true;
    // Clears the previous song's verdict, so the summary drops "Accepted" or "Below the quality
    // bar" before the new job starts.
    engine.publishState = 0;
    engine.refreshFitScoreAtomic();
    refreshSimpleFitUi();

    // Model checks matter only if the ONNX runtime loads. One separator that isn't ready is enough
    // to show the notice, and the capture goes ahead either way.
    if (capture::ort::ensureLoaded())
    {
        auto& registry = processor.modelManager;
        bool allSeparators = true;
        for (const auto* id : { "sep-vocals", "sep-drums", "sep-bass", "sep-other" })
            if (! isModelReady (registry, id))
            {
                allSeparators = false;
                break;
            }
        if (! allSeparators)
        {
            noticeLabel.setText ("Using built-in separation. Higher-quality models are optional, under Capture, "
                                 "Advanced models.",
                                 juce::dontSendNotification);
            noticeShown = true;
            noticeLabel.setVisible (true);
            noticeDismissButton.setVisible (true);
        }
        if (! isModelReady (registry, "basicpitch"))
            registry.download ("basicpitch");
    }

    if (simpleCaptureActive)
    {
        loadSongButton.setVisible (false);
        heroStatusLabel.setText ("Finding instruments...", juce::dontSendNotification);
        heroStatusLabel.setVisible (true);
        progressBar.setVisible (true);
        cancelButton.setVisible (true);
        showControlsButton.setVisible (false);
        host.relayout();
    }

    // Comes after all the state above, since changeListenerCallback() reads those flags to judge
    // the job.
    engine.autoCapture (file);
}

// Runs on each engine broadcast, both during a job and after it. It refreshes the displays first,
// then settles a failed job, then applies a successful one, and last closes a Simple view capture
// that ended with nothing to show.
void CaptureWorkflow::changeListenerCallback (juce::ChangeBroadcaster*)
{
    auto& engine = processor.captureEngine;
    refreshCaptureUi();

    const bool busy = engine.busy.load();
    const auto stage = engine.getStageText();
    if (! busy)
        captureRefusal.clear();

    if (simpleCaptureActive)
    {
        captureProgress = (double) engine.progress.load();
        heroStatusLabel.setText (captureRefusal.isNotEmpty()
                                     ? captureRefusal
                                     : heroProgressText (stage, engine.progress.load(), engine.fitScore.load()),
                                 juce::dontSendNotification);
        refreshSimpleFitUi();
        host.refreshView();
    }

    // A job that failed or was cancelled leaves whatever lanes came before
    // it: those are not this song's result.
    const bool thisCaptureFailed = awaitingSongCapture && ! busy && reportsFailure (stage);
    // Dropping both flags keeps the branch below from applying older lanes: with 3 lanes left from
    // an earlier song and a stage containing "failed", applyEverything() is not called.
    if (thisCaptureFailed)
    {
        awaitingSongCapture = false;
        captureResultPending = false;
    }
    // The flag is cleared before the call, so a later broadcast for the same finished job can't
    // apply it a second time.
    if (awaitingSongCapture && ! busy && laneCaptureCount (engine) > 0)
    {
        awaitingSongCapture = false;
        applyEverything();
        return;
    }

    if (! simpleCaptureActive || busy)
        return;
    const int lanes = laneCaptureCount (engine);
    // Without a failure text, existing lanes, a "ready" stage or an empty stage leave the capture
    // open. With 0 lanes and some other text the code goes on, and that text becomes the hero
    // line.
    if (! reportsFailure (stage))
    {
        if (lanes > 0 || stage.containsIgnoreCase ("ready") || stage.isEmpty())
            return;
    }
    simpleCaptureActive = false;
    // A cancelled capture leaves an empty hero line, because the user asked for it and needs no
    // error.
    if (reportsCancellation (stage))
        heroStatusLabel.setText ({}, juce::dontSendNotification);
    else if (lanes == 0 || thisCaptureFailed) // lanes left from before are not this song's
    {
        heroStatusLabel.setText (stage.isNotEmpty() ? stage : noInstruments, juce::dontSendNotification);
        heroStatusLabel.setVisible (true);
    }
    host.refreshView();
}

// The refusal goes in before the refresh, so the tab already has it when it updates its status.
void CaptureWorkflow::refreshCaptureUi()
{
    captureTab.setRefusal (captureRefusal);
    captureTab.refresh();
    refreshSimpleFitUi();
}

// Rebuilds the summary and the button from the engine's current values, so it can be called at any
// time and must be called again after the score, verdict or override changes. A negative score
// means none and prints as "--".
void CaptureWorkflow::refreshSimpleFitUi()
{
    auto& engine = processor.captureEngine;
    const int score = engine.fitScore.load();
    const int verdict = engine.publishState.load();
    const bool override = engine.forcePublish.load();
    const juce::String S = score >= 0 ? juce::String (score) : juce::String ("--");
    const juce::String O = override ? dotSeparator + "Low-fit override on" : juce::String();

    // The verdict is tested before the score, so a judged capture without a score still reads "Fit
    // --/100" with its verdict. With verdict 0 and no score the text is empty, even when the
    // override is on.
    if (verdict == 2)
        fitSummaryText = "Fit " + S + "/100" + dotSeparator + "Accepted" + O;
    else if (verdict == 1)
        fitSummaryText = "Fit " + S + "/100" + dotSeparator + "Below the quality bar" + O;
    else if (score < 0)
        fitSummaryText.clear();
    else
        fitSummaryText = "Fit " + S + "/100" + O;
    captureTab.setFitSummary (fitSummaryText);

    forcePublishButton.setActive (override);
    forcePublishButton.setSubText (override ? "On, low fit allowed" : "Off");
    forcePublishButton.repaint();
}

void CaptureWorkflow::chooseSongForCapture()
{
    const auto& extensions = WavetableDropZone::acceptedExtensions();
    // Held in a member because the dialog outlives this method. Extensions .wav and .mp3 would
    // give the pattern "*.wav;*.mp3".
    songChooser = std::make_unique<juce::FileChooser> ("Pick a song or track", juce::File(),
                                                       "*" + extensions.joinIntoString (";*"));
    // The chooser's answer can come after the editor closed.
    juce::WeakReference<CaptureWorkflow> safe (this);
    nui::launchChooser (*songChooser, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                        [safe] (const juce::FileChooser& chooser)
                        {
                            const auto file = chooser.getResult();
                            if (safe != nullptr && file.existsAsFile())
                                safe->beginSongCapture (file);
                        });
}

// Only raises the engine's flag and shows that it was heard. The capture flags stay set until
// changeListenerCallback() sees the job stop.
void CaptureWorkflow::cancelCapture()
{
    processor.captureEngine.cancel = true;
    captureTab.setStatus ("Stopping...");
    heroStatusLabel.setText ("Stopping...", juce::dontSendNotification);
}

// Fills in between broadcasts, so progress keeps moving while the engine sends none. It never
// applies a result; that is left to changeListenerCallback().
void CaptureWorkflow::refreshOnTimer()
{
    auto& engine = processor.captureEngine;
    const bool busy = engine.busy.load();
    // The progress bar was built on a reference to this member, so writing it is what moves the
    // bar.
    captureProgress = (double) engine.progress.load();
    captureTab.setProgress (captureProgress);
    if (! busy)
        captureRefusal.clear();

    if (simpleCaptureActive && busy)
    {
        heroStatusLabel.setText (captureRefusal.isNotEmpty()
                                     ? captureRefusal
                                     : heroProgressText (engine.getStageText(), engine.progress.load(),
                                                         engine.fitScore.load()),
                                 juce::dontSendNotification);
        if (host.isSimpleView())
            host.repaintDropCard();
    }
    captureTab.enableCancel (busy);
    if (cancelButton.isVisible())
        cancelButton.setEnabled (busy);
    refreshSimpleFitUi();

    // The remaining work updates widgets of the Capture tab, which is on screen only in the full
    // view with tab 4 selected.
    if (host.shownTab() != 4 || host.isSimpleView())
        return;
    captureTab.setRefusal (captureRefusal);
    captureTab.refreshOnTimer();
}

// Applies the fit first, then builds the song, and ends in one of three ways: not published, a
// plain rebuild that opens the Song tab, or a fresh capture presented in the view it started from.
void CaptureWorkflow::applyEverything()
{
    auto& engine = processor.captureEngine;
    captureTab.applyFit();

    {
        // The selection is copied under the lock, and the tab is called after the lock is
        // released.
        int selected = -1;
        {
            const juce::ScopedLock sl (engine.lock);
            selected = engine.selectedStem;
        }
        captureTab.selectStem (selected);
    }

    std::shared_ptr<Song> song;
    {
        const juce::ScopedLock sl (engine.lock);
        song = engine.buildSong (-1);
    }

    if (song == nullptr)
    {
        // The verdict has to be set before the summary is rebuilt, because the "Not published"
        // line below quotes that summary.
        engine.publishState = 1;
        engine.refreshFitScoreAtomic();
        refreshSimpleFitUi();
        if (simpleCaptureActive || captureResultPending)
        {
            simpleCaptureActive = captureResultPending = resultNoticeShown = false;
            heroStatusLabel.setText (notPublishedText (fitSummaryText), juce::dontSendNotification);
            heroStatusLabel.setVisible (true);
            host.refreshView();
        }
        else
        {
            // No capture is waiting for a result here, so the tab's own send action takes over
            // instead of the hero line.
            captureTab.sendToSong();
        }
        return;
    }

    engine.publishState = 2;
    engine.refreshFitScoreAtomic();
    refreshSimpleFitUi();
    // The song is moved to the host; the pointer must not be used below this line.
    host.loadSong (std::move (song));

    if (! captureResultPending && ! simpleCaptureActive)
    {
        host.showTab (songTabIndex);
        return;
    }

    // Remembered before the flags are cleared, as the rest of the method still has to choose
    // between the two views.
    const bool fromSimple = simpleCaptureActive;
    simpleCaptureActive = captureResultPending = false;
    heroStatusLabel.setVisible (false);
    progressBar.setVisible (false);
    cancelButton.setVisible (false);
    int n = 0;
    {
        const juce::ScopedLock sl (engine.lock);
        n = (int) engine.laneCaptures.size();
    }

    // A song can be built although no lanes are stored. The Simple view then offers the load
    // button again, and the full view returns to tab 4.
    if (n <= 0)
    {
        if (! fromSimple)
        {
            host.showTab (4);
            return;
        }
        host.setSimpleView (true);
        loadSongButton.setVisible (true);
        heroStatusLabel.setText ("Couldn't find instruments. Try a clearer song, or Advanced models in Pro.",
                                 juce::dontSendNotification);
        heroStatusLabel.setVisible (true);
        host.refreshView();
        return;
    }

    if (fromSimple)
    {
        host.setSimpleView (true);
        loadSongButton.setVisible (true);
        engine.refreshFitScoreAtomic();
        refreshSimpleFitUi();
        const int score = engine.fitScore.load();
        // With 3 lanes and a score of 72 the line starts with "3 instruments ready" and ends with
        // "Fit 72/100"; a single lane drops the plural s.
        heroStatusLabel.setText (juce::String (n) + " instrument" + (n == 1 ? "" : "s") + " ready" + dotSeparator
                                     + "Fit " + (score >= 0 ? juce::String (score) : juce::String ("--")) + "/100",
                                 juce::dontSendNotification);
        heroStatusLabel.setVisible (true);
        resultNoticeShown = true;
        // Raised before the first instrument plays, since describeInstrument() writes nothing
        // while this flag is off.
        noticeShown = true;
        host.playFirstInstrument();
        host.refreshView();
        revealSongAfterCapture();
        return;
    }

    loadSongButton.setVisible (false);
    host.setSimpleView (false);
    host.showTab (songTabIndex);
    // The resting bounds are read before the roll is moved 18 pixels down and faded to 0.15. The
    // animation then brings it back to them in 320 ms, so it ends where the layout put it.
    if (auto* pianoRoll = songTab.pianoRoll.get())
    {
        // The roll slides up into place.
        const auto target = pianoRoll->getBounds();
        pianoRoll->setBounds (target.translated (0, 18));
        pianoRoll->setAlpha (0.15f);
        juce::Desktop::getInstance().getAnimator().animateComponent (pianoRoll, target, 1.0f, 320, false, 0.0, 0.0);
    }
    showControlsButton.setVisible (false);
}

void CaptureWorkflow::revealSongAfterCapture()
{
    // The timer can fire after the editor has closed, so the lambda holds a pointer that turns
    // null with the tab, and not this object.
    juce::Component::SafePointer<CaptureTab> safe (&captureTab);
    juce::Timer::callAfterDelay (revealDelayMs,
                                 [safe]
                                 {
                                     if (safe != nullptr)
                                         safe->playSynthNote();
                                 });
}

// The second test covers the time between the engine going idle and its result being presented.
bool CaptureWorkflow::isBusy() const
{
    return processor.captureEngine.busy.load() || simpleCaptureActive;
}

void CaptureWorkflow::toggleForcePublish()
{
    auto& flag = processor.captureEngine.forcePublish;
    const bool forcePublish = ! flag.load();
    flag.exchange (forcePublish);
    forcePublishButton.setActive (forcePublish);
    forcePublishButton.setSubText (forcePublish ? "On, low fit allowed" : "Off");
    forcePublishButton.flash (forcePublish ? "Override on" : "Override off", 1800);
    refreshSimpleFitUi();
    // The summary can gain or lose its override note, so the layout is redone.
    host.relayout();
}

// Clears the notice and the hero line together, because a finished Simple view capture uses both.
void CaptureWorkflow::dismissNotice()
{
    noticeShown = false;
    noticeLabel.setVisible (false);
    noticeDismissButton.setVisible (false);
    resultNoticeShown = false;
    heroStatusLabel.setText ({}, juce::dontSendNotification);
    heroStatusLabel.setVisible (false);
    host.relayout();
}

// Does not stop a running job. The pending flag stays set, so applyEverything() still presents the
// result, but in the full view because simpleCaptureActive is now off.
void CaptureWorkflow::showControls()
{
    host.setSimpleView (false);
    simpleCaptureActive = false;
    host.refreshView();
    host.showTab (5);
}

void CaptureWorkflow::describeInstrument (const juce::String& name)
{
    if (noticeShown)
        noticeLabel.setText ("Play the keys to hear " + name
                                 + ". Use the arrows to switch instruments, or drag the MIDI into your DAW.",
                             juce::dontSendNotification);
}
} // namespace zorbel
