// The editor's side of a whole-song capture: starting it from a drop or the
// chooser, following the engine's broadcasts, and turning the engine's state
// into the Capture tab and the Simple view's lines.
#include "PluginEditor.h"

#include "EditorText.h"
#include "WavetableDropZone.h"
#include "capture/OnnxModel.h"

namespace
{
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

struct StemState
{
    juce::StringArray names;
    bool hasNotes = false;
    int selectedStem = -1;
    std::vector<std::pair<int, bool>> lanes; // stem index, valid fit
};

StemState copyStemState (zorbel::capture::CaptureEngine& engine)
{
    StemState s;
    const juce::ScopedLock sl (engine.lock);
    for (const auto& stem : engine.stems)
        s.names.add (stem.name + (stem.neural ? " (neural)" : ""));
    s.hasNotes = ! engine.notes.empty();
    s.selectedStem = engine.selectedStem;
    for (const auto& lane : engine.laneCaptures)
        s.lanes.emplace_back (lane.stemIndex, lane.fit.valid);
    return s;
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
        if (captureStatusLabel != nullptr)
            captureStatusLabel->setText (runningRefusal, juce::dontSendNotification);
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
    auto& engine = processor.captureEngine;
    const auto stems = copyStemState (engine);

    if (stemSelector != nullptr)
    {
        const auto remembered = stemSelector->getSelectedItemIndex();
        stemSelector->clear (juce::dontSendNotification);
        stemSelector->addItemList (stems.names, 1);
        const int n = stems.names.size();
        if (n > 0)
            stemSelector->setSelectedItemIndex (std::min (n - 1, std::max (0, remembered)), juce::dontSendNotification);
    }

    const bool busy = engine.busy.load();
    const auto currentFit = engine.getFit();
    const int s = stemSelector != nullptr ? stemSelector->getSelectedItemIndex() : -1;
    bool fitOk = false;
    if (s >= 0)
    {
        fitOk = stems.selectedStem == s && currentFit.valid;
        for (const auto& [stem, valid] : stems.lanes)
            fitOk = fitOk || (stem == s && valid);
    }

    const auto enable = [] (juce::Button* b, bool on)
    {
        if (b != nullptr)
            b->setEnabled (on);
    };
    enable (captureLoadButton, ! busy);
    enable (rebuildSongButton, ! busy && ! stems.lanes.empty());
    enable (transcribeButton, ! busy && ! stems.names.isEmpty());
    enable (fitInstrumentButton, ! busy && ! stems.names.isEmpty());
    enable (applyFitButton, ! busy && fitOk);
    enable (sendToSongButton, ! busy && fitOk);
    enable (playRealButton, ! busy && stems.hasNotes);
    enable (playSynthButton, ! busy && stems.hasNotes);
    enable (refitButton, ! busy && stems.hasNotes);

    const auto stage = engine.getStageText();
    if (captureStatusLabel != nullptr)
    {
        captureStatusLabel->setText (captureRefusal.isNotEmpty() && busy ? captureRefusal
                                     : stage.isNotEmpty()                 ? stage
                                                          : "Load a song to begin, or drop one anywhere on Zorbel.",
                                     juce::dontSendNotification);
        const bool failed = ! busy
                            && (stage.containsIgnoreCase ("could not") || stage.containsIgnoreCase ("no notes")
                                || stage.containsIgnoreCase ("failed"));
        captureStatusLabel->setColour (juce::Label::textColourId, failed ? nui::ds::danger : nui::ds::text1);
    }

    if (fitResultLabel != nullptr)
    {
        const auto summary = currentFit.valid ? currentFit.summary : juce::String();
        const int score = engine.fitScore.load();
        juce::String text = summary;
        if (score >= 0)
        {
            const int verdict = engine.publishState.load();
            text = "Fit " + juce::String (score) + "/100";
            if (verdict == 1)
                text << zorbel::dotSeparator << "Below the quality bar";
            else if (verdict == 2)
                text << zorbel::dotSeparator << "Accepted";
            if (summary.isNotEmpty())
                text << zorbel::dotSeparator << summary;
        }
        fitResultLabel->setText (text, juce::dontSendNotification);
    }

    refreshSimpleFitUi();

    if (stemSelector != nullptr)
    {
        int selected = -1;
        {
            const juce::ScopedLock sl (engine.lock);
            selected = engine.selectedStem;
        }
        if (selected >= 0 && selected != shownStem && selected < stemSelector->getNumItems())
        {
            shownStem = selected;
            stemSelector->setSelectedItemIndex (selected, juce::dontSendNotification);
        }
    }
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

    if (forcePublishButton != nullptr)
    {
        forcePublishButton->setActive (override);
        forcePublishButton->setSubText (override ? "On, low fit allowed" : "Off");
        forcePublishButton->repaint();
    }
}
