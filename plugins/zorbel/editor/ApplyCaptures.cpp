// Capture results into sound: a stem's fit onto the front panel, the gated
// lanes of a capture as the song, and the reference note through the patch.
#include "PluginEditor.h"

#include "EditorText.h"

namespace
{
constexpr int songTab = 5;
constexpr int revealDelayMs = 180;

juce::String notPublishedText (const juce::String& fitSummary)
{
    return "Not published: " + fitSummary
         + ". Needs 3+ notes, a valid fit and a playable patch. Try Force publish, or Advanced models in Pro.";
}
} // namespace

// Keeps the note-off delay within 150 to 4000 ms: 0.05 s gives 150, 1.2 s gives 1200 and 6 s gives
// 4000. A negative length counts as zero and so also gives 150.
int ZorbelEditor::synthNoteReleaseMs (double seconds)
{
    const auto ms = std::min (4000, (int) (std::max (0.0, seconds) * 1000.0));
    return ms <= 150 ? 150 : ms;
}

// Takes the value in the parameter's own units and normalises it through the parameter's range.
// The gesture pair lets the host treat the write as one complete edit. An id the processor does
// not know is skipped.
void ZorbelEditor::writeParameter (const juce::String& id, float plainValue)
{
    auto* param = processor.apvts.getParameter (id);
    if (param == nullptr)
        return;
    param->beginChangeGesture();
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
    param->endChangeGesture();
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

void ZorbelEditor::publishCapturedSong (std::shared_ptr<const zorbel::Song> song)
{
    // The masks hold bits of the old song's lane indices: a solo bit for a
    // lane the new song lacks would silence all of it.
    auto& engine = processor.engine;
    // Cleared before setSong, so the new song does not start under the old bits.
    engine.muteMask = 0;
    engine.soloMask = 0;
    engine.setSong (std::move (song));
}

void ZorbelEditor::applyFit()
{
    auto& engine = processor.captureEngine;
    zorbel::capture::FitResult chosen;
    const int s = stemSelector != nullptr ? stemSelector->getSelectedItemIndex() : -1;
    {
        // The fit is copied out under the lock and applied after it is released, because writing
        // parameters calls out to the host and its listeners.
        const juce::ScopedLock sl (engine.lock);
        if (s < 0)
            chosen = engine.selectedFit;
        else
        {
            // A valid lane fit for the chosen stem comes first. The engine's current fit stands in
            // for it only when it belongs to that same stem, so one stem's sound is not loaded
            // while another is selected.
            bool found = false;
            for (const auto& lane : engine.laneCaptures)
                if (lane.stemIndex == s && lane.fit.valid)
                {
                    chosen = lane.fit;
                    found = true;
                    break;
                }
            if (! found && engine.selectedStem == s)
                chosen = engine.selectedFit;
        }
    }
    if (! chosen.valid)
        return;
    if (chosen.table != nullptr)
        processor.setCapturedTable (chosen.table);
    if (chosen.samples != nullptr)
        processor.setSampleSet (chosen.samples);
    for (const auto& [id, value] : chosen.patch)
        writeParameter (id, value);
    // Written after the patch loop, so it overrides any aTable value the patch carried.
    if (chosen.kind == 0)
        writeParameter ("aTable", 5.0f);
}

// Publishes the result of a whole capture. A song that cannot be built ends in a notice or in a
// try with the selected stem alone; a built one is handed to the engine, and the two capture flags
// then decide which view the user lands in.
void ZorbelEditor::applyEverything()
{
    auto& engine = processor.captureEngine;
    applyFit();

    if (stemSelector != nullptr)
    {
        int selected = -1;
        {
            const juce::ScopedLock sl (engine.lock);
            selected = engine.selectedStem;
        }
        if (selected >= 0 && selected < stemSelector->getNumItems())
            stemSelector->setSelectedItemIndex (selected, juce::dontSendNotification);
    }

    std::shared_ptr<zorbel::Song> song;
    {
        const juce::ScopedLock sl (engine.lock);
        song = engine.buildSong (-1);
    }

    if (song == nullptr)
    {
        // CaptureTab words 1 as below the quality bar and 2 as accepted. The state and score are
        // set before the UI refresh that displays them.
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
            // Nobody is waiting for a capture result here, so the selected stem is tried alone;
            // sendToSong shows its own alert if that gives no song either.
            sendToSong();
        }
        return;
    }

    engine.publishState = 2;
    engine.refreshFitScoreAtomic();
    refreshSimpleFitUi();
    patchLane = -1;
    publishCapturedSong (std::move (song));

    if (! captureResultPending && ! simpleCaptureActive)
    {
        setTab (songTab);
        return;
    }

    // Read before the next line clears the flag, since the branches below still need to know which
    // mode started the capture.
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
        // Three lanes and a score of 82 read as "3 instruments ready" and "Fit 82/100"; a negative
        // score shows as "--".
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
    setTab (songTab);
    if (pianoRoll != nullptr)
    {
        // The roll slides up into place.
        const auto target = pianoRoll->getBounds();
        // Starts 18 pixels low and at 15% opacity, then takes 320 ms to reach the bounds saved
        // above.
        pianoRoll->setBounds (target.translated (0, 18));
        pianoRoll->setAlpha (0.15f);
        juce::Desktop::getInstance().getAnimator().animateComponent (pianoRoll.get(), target, 1.0f, 320, false, 0.0, 0.0);
    }
    showControlsButton.setVisible (false);
    repaint();
}

void ZorbelEditor::sendToSong()
{
    auto& engine = processor.captureEngine;
    const int s = stemSelector != nullptr ? std::max (0, stemSelector->getSelectedItemIndex()) : 0;

    std::shared_ptr<zorbel::Song> song;
    {
        const juce::ScopedLock sl (engine.lock);
        // The lock also covers the tempo choice, because tempoNotes points into the engine's lanes
        // until bpmFromNotes has read it. A bass or low lane of four or more notes is preferred,
        // then a drum lane, then the engine's current notes.
        song = engine.buildSong (s);
        if (song != nullptr)
        {
            // The whole capture's tempo, not the one stem's.
            const std::vector<zorbel::capture::TranscribedNote>* tempoNotes = nullptr;
            for (const auto& lane : engine.laneCaptures)
                if ((lane.name.containsIgnoreCase ("bass") || lane.name.containsIgnoreCase ("low")) && lane.notes.size() >= 4)
                {
                    tempoNotes = &lane.notes;
                    break;
                }
            if (tempoNotes == nullptr)
                for (const auto& lane : engine.laneCaptures)
                    if (lane.drum && lane.notes.size() >= 4)
                    {
                        tempoNotes = &lane.notes;
                        break;
                    }
            song->bpm = engine.bpmFromNotes (tempoNotes != nullptr ? *tempoNotes : engine.notes);
        }
    }

    if (song == nullptr)
    {
        showAlert ("Almost ready", "That stem isn't fitted yet. Select it, click Fit instrument, then Send to song.");
        return;
    }
    patchLane = -1;
    publishCapturedSong (std::move (song));
    setTab (songTab);
}

void ZorbelEditor::playSynthNote()
{
    const auto r = referenceNote();
    if (! r)
        return;
    const int note = r->note;

    // Empties the audition slot first, so the captured recording does not sound over the synth
    // note.
    processor.engine.auditionSlot.publish (nullptr);
    processor.keyboardState.noteOn (1, note, 0.85f);
    pendingSynthNote = note;
    juce::Component::SafePointer<ZorbelEditor> safe (this);
    juce::Timer::callAfterDelay (synthNoteReleaseMs (r->seconds),
                                 [safe, note]
                                 {
                                     if (safe == nullptr)
                                         return;
                                     safe->processor.keyboardState.noteOff (1, note, 0.0f);
                                     // A different note may have started during the delay; its
                                     // pending mark must stay for its own callback or for
                                     // releaseSynthNote().
                                     if (safe->pendingSynthNote == note)
                                         safe->pendingSynthNote = -1;
                                 });
}

// Ends the pending note before its timer does. With nothing pending it does nothing, so it may be
// called at any time.
void ZorbelEditor::releaseSynthNote()
{
    if (pendingSynthNote < 0)
        return;
    processor.keyboardState.noteOff (1, pendingSynthNote, 0.0f);
    pendingSynthNote = -1;
}

// Plays the reference note 180 ms later, once the calling code has finished switching the view.
// The pointer turns null if the editor closes in between.
void ZorbelEditor::revealSongAfterCapture()
{
    juce::Component::SafePointer<ZorbelEditor> safe (this);
    juce::Timer::callAfterDelay (revealDelayMs,
                                 [safe]
                                 {
                                     if (safe != nullptr)
                                         safe->playSynthNote();
                                 });
}
