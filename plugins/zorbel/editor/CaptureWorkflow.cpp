// The editor's side of a whole-song capture: starting it from a drop or the
// chooser, following the engine's broadcasts, and turning the engine's state
// into the Capture tab and the Simple view's lines.
#include "PluginEditor.h"

#include "EditorText.h"
#include "WavetableDropZone.h"
#include "capture/OnnxModel.h"

#include "ui/Choosers.h"

namespace
{
constexpr int songTabIndex = 5;
constexpr int revealDelayMs = 180;

juce::String notPublishedText (const juce::String& fitSummary)
{
    return "Not published: " + fitSummary
         + ". Needs 3+ notes, a valid fit and a playable patch. Try Force publish, or Advanced models in Pro.";
}

const juce::String runningRefusal = "A capture is running. Cancel it first, then load the song again.";
const juce::String noInstruments = "Couldn't find instruments. Try a clearer song, or Advanced models in Pro.";

bool isModelReady (zorbel::capture::ModelManager& registry, const juce::String& id)
{
    const juce::ScopedLock sl (registry.lock);
    for (const auto& e : registry.entries)
        if (e.id == id)
            return e.state == 3;
    return false;
}

bool reportsCancellation (const juce::String& stage)
{
    return stage.containsIgnoreCase ("cancelled");
}

// A stage text that ends a job without a usable result.
bool reportsFailure (const juce::String& stage)
{
    return reportsCancellation (stage) || stage.containsIgnoreCase ("couldn't") || stage.containsIgnoreCase ("could not")
        || stage.containsIgnoreCase ("failed");
}

int laneCaptureCount (zorbel::capture::CaptureEngine& engine)
{
    const juce::ScopedLock sl (engine.lock);
    return (int) engine.laneCaptures.size();
}
} // namespace

bool ZorbelEditor::isInterestedInFileDrag (const juce::StringArray& files)
{
    return zorbel::WavetableDropZone::firstAccepted (files).isNotEmpty();
}

void ZorbelEditor::filesDropped (const juce::StringArray& files, int, int)
{
    // A drag is accepted when any path is audio: capture that one, not
    // whatever happens to come first.
    const auto path = zorbel::WavetableDropZone::firstAccepted (files);
    if (path.isNotEmpty())
        beginSongCapture (juce::File (path));
}

void ZorbelEditor::beginSongCapture (const juce::File& file)
{
    if (! file.existsAsFile())
        return;

    auto& engine = processor.captureEngine;
    // The engine drops a job asked for while another runs; resetting the
    // flags here would have the running job's lanes applied as this song.
    if (engine.busy.load())
    {
        captureRefusal = runningRefusal;
        heroStatusLabel.setText (runningRefusal, juce::dontSendNotification);
        captureTab->setStatus (runningRefusal);
        applyMode();
        resized();
        repaint();
        return;
    }

    simpleCaptureActive = simpleMode;
    if (! simpleMode && currentTab != 4 && currentTab != 5)
        setTab (4);

    awaitingSongCapture = true;
    captureResultPending = true;
    engine.publishState = 0;
    engine.refreshFitScoreAtomic();
    refreshSimpleFitUi();

    if (zorbel::capture::ort::ensureLoaded())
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
        progressBar->setVisible (true);
        cancelButton.setVisible (true);
        showControlsButton.setVisible (false);
        resized();
        repaint();
    }

    engine.autoCapture (file);
}

void ZorbelEditor::changeListenerCallback (juce::ChangeBroadcaster*)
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
                                     : zorbel::heroProgressText (stage, engine.progress.load(), engine.fitScore.load()),
                                 juce::dontSendNotification);
        refreshSimpleFitUi();
        applyMode();
        resized();
    }

    // A job that failed or was cancelled leaves whatever lanes came before
    // it: those are not this song's result.
    const bool thisCaptureFailed = awaitingSongCapture && ! busy && reportsFailure (stage);
    if (thisCaptureFailed)
    {
        awaitingSongCapture = false;
        captureResultPending = false;
    }
    if (awaitingSongCapture && ! busy && laneCaptureCount (engine) > 0)
    {
        awaitingSongCapture = false;
        applyEverything();
        return;
    }

    if (! simpleCaptureActive || busy)
        return;
    const int lanes = laneCaptureCount (engine);
    if (! reportsFailure (stage))
    {
        if (lanes > 0 || stage.containsIgnoreCase ("ready") || stage.isEmpty())
            return;
    }
    simpleCaptureActive = false;
    if (reportsCancellation (stage))
        heroStatusLabel.setText ({}, juce::dontSendNotification);
    else if (lanes == 0 || thisCaptureFailed) // lanes left from before are not this song's
    {
        heroStatusLabel.setText (stage.isNotEmpty() ? stage : noInstruments, juce::dontSendNotification);
        heroStatusLabel.setVisible (true);
    }
    applyMode();
    resized();
    repaint();
}

void ZorbelEditor::refreshCaptureUi()
{
    captureTab->setRefusal (captureRefusal);
    captureTab->refresh();
    refreshSimpleFitUi();
}

void ZorbelEditor::refreshSimpleFitUi()
{
    auto& engine = processor.captureEngine;
    const int score = engine.fitScore.load();
    const int verdict = engine.publishState.load();
    const bool override = engine.forcePublish.load();
    const juce::String S = score >= 0 ? juce::String (score) : juce::String ("--");
    const juce::String O = override ? zorbel::dotSeparator + "Low-fit override on" : juce::String();

    if (verdict == 2)
        fitSummaryText = "Fit " + S + "/100" + zorbel::dotSeparator + "Accepted" + O;
    else if (verdict == 1)
        fitSummaryText = "Fit " + S + "/100" + zorbel::dotSeparator + "Below the quality bar" + O;
    else if (score < 0)
        fitSummaryText.clear();
    else
        fitSummaryText = "Fit " + S + "/100" + O;
    captureTab->setFitSummary (fitSummaryText);

    if (forcePublishButton != nullptr)
    {
        forcePublishButton->setActive (override);
        forcePublishButton->setSubText (override ? "On, low fit allowed" : "Off");
        forcePublishButton->repaint();
    }
}

void ZorbelEditor::chooseSongForCapture()
{
    const auto& extensions = zorbel::WavetableDropZone::acceptedExtensions();
    songChooser = std::make_unique<juce::FileChooser> ("Pick a song or track", juce::File(),
                                                       "*" + extensions.joinIntoString (";*"));
    juce::Component::SafePointer<ZorbelEditor> safe (this);
    nui::launchChooser (*songChooser, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                        [safe] (const juce::FileChooser& chooser)
                        {
                            const auto file = chooser.getResult();
                            if (safe != nullptr && file.existsAsFile())
                                safe->beginSongCapture (file);
                        });
}

void ZorbelEditor::cancelCapture()
{
    processor.captureEngine.cancel = true;
    captureTab->setStatus ("Stopping...");
    heroStatusLabel.setText ("Stopping...", juce::dontSendNotification);
}

void ZorbelEditor::refreshCaptureOnTimer()
{
    auto& engine = processor.captureEngine;
    const bool busy = engine.busy.load();
    captureProgress = (double) engine.progress.load();
    captureTab->setProgress (captureProgress);
    if (! busy)
        captureRefusal.clear();

    if (simpleCaptureActive && busy)
    {
        heroStatusLabel.setText (captureRefusal.isNotEmpty()
                                     ? captureRefusal
                                     : zorbel::heroProgressText (engine.getStageText(), engine.progress.load(),
                                                                 engine.fitScore.load()),
                                 juce::dontSendNotification);
        if (simpleMode)
            repaint (dropCardArea.expanded (8).getIntersection (getLocalBounds()));
    }
    captureTab->enableCancel (busy);
    if (cancelButton.isVisible())
        cancelButton.setEnabled (busy);
    refreshSimpleFitUi();

    if (currentTab != 4 || simpleMode)
        return;
    captureTab->setRefusal (captureRefusal);
    captureTab->refreshOnTimer();
}

void ZorbelEditor::writeSimple (bool simple)
{
    if (auto* param = processor.apvts.getParameter ("simple"))
    {
        param->beginChangeGesture();
        param->setValueNotifyingHost (simple ? 1.0f : 0.0f);
        param->endChangeGesture();
    }
}

void ZorbelEditor::applyEverything()
{
    auto& engine = processor.captureEngine;
    captureTab->applyFit();

    {
        int selected = -1;
        {
            const juce::ScopedLock sl (engine.lock);
            selected = engine.selectedStem;
        }
        captureTab->selectStem (selected);
    }

    std::shared_ptr<zorbel::Song> song;
    {
        const juce::ScopedLock sl (engine.lock);
        song = engine.buildSong (-1);
    }

    if (song == nullptr)
    {
        engine.publishState = 1;
        engine.refreshFitScoreAtomic();
        refreshSimpleFitUi();
        if (simpleCaptureActive || captureResultPending)
        {
            simpleCaptureActive = captureResultPending = resultNoticeShown = false;
            heroStatusLabel.setText (notPublishedText (fitSummaryText), juce::dontSendNotification);
            heroStatusLabel.setVisible (true);
            applyMode();
            resized();
            repaint();
        }
        else
        {
            captureTab->sendToSong();
        }
        return;
    }

    engine.publishState = 2;
    engine.refreshFitScoreAtomic();
    refreshSimpleFitUi();
    loadSong (std::move (song));

    if (! captureResultPending && ! simpleCaptureActive)
    {
        setTab (songTabIndex);
        return;
    }

    const bool fromSimple = simpleCaptureActive;
    simpleCaptureActive = captureResultPending = false;
    heroStatusLabel.setVisible (false);
    progressBar->setVisible (false);
    cancelButton.setVisible (false);
    int n = 0;
    {
        const juce::ScopedLock sl (engine.lock);
        n = (int) engine.laneCaptures.size();
    }

    if (n <= 0)
    {
        if (! fromSimple)
        {
            setTab (4);
            return;
        }
        writeSimple (true);
        simpleMode = true;
        loadSongButton.setVisible (true);
        heroStatusLabel.setText ("Couldn't find instruments. Try a clearer song, or Advanced models in Pro.",
                                 juce::dontSendNotification);
        heroStatusLabel.setVisible (true);
        applyMode();
        resized();
        repaint();
        return;
    }

    if (fromSimple)
    {
        writeSimple (true);
        simpleMode = true;
        loadSongButton.setVisible (true);
        engine.refreshFitScoreAtomic();
        refreshSimpleFitUi();
        const int score = engine.fitScore.load();
        heroStatusLabel.setText (juce::String (n) + " instrument" + (n == 1 ? "" : "s") + " ready" + zorbel::dotSeparator
                                     + "Fit " + (score >= 0 ? juce::String (score) : juce::String ("--")) + "/100",
                                 juce::dontSendNotification);
        heroStatusLabel.setVisible (true);
        resultNoticeShown = true;
        noticeShown = true;
        keyboardShown = true;
        keysButton.setToggleState (true, juce::dontSendNotification);
        keyboard->setVisible (true);
        playLane = 0;
        syncKeyboardPlayLane();
        applyMode();
        resized();
        repaint();
        revealSongAfterCapture();
        return;
    }

    loadSongButton.setVisible (false);
    writeSimple (false);
    simpleMode = false;
    setTab (songTabIndex);
    if (auto* pianoRoll = songTab->pianoRoll.get())
    {
        // The roll slides up into place.
        const auto target = pianoRoll->getBounds();
        pianoRoll->setBounds (target.translated (0, 18));
        pianoRoll->setAlpha (0.15f);
        juce::Desktop::getInstance().getAnimator().animateComponent (pianoRoll, target, 1.0f, 320, false, 0.0, 0.0);
    }
    showControlsButton.setVisible (false);
    repaint();
}

void ZorbelEditor::revealSongAfterCapture()
{
    juce::Component::SafePointer<ZorbelEditor> safe (this);
    juce::Timer::callAfterDelay (revealDelayMs,
                                 [safe]
                                 {
                                     if (safe != nullptr)
                                         safe->captureTab->playSynthNote();
                                 });
}
