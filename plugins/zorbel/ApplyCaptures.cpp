// Capture results into sound: a stem's fit onto the front panel, the gated
// lanes of a capture as the song, and the reference note through the patch.
#include "PluginEditor.h"

#include "EditorText.h"

namespace
{
// Wait in milliseconds between revealSongAfterCapture and the note it plays.
constexpr int revealDelayMs = 180;

} // namespace

// Holds the note between 150 and 4000 ms: 0.5 s gives 500, 0.1 s is raised to 150, 10 s is cut to
// 4000, and a negative length counts as 0 and so gives 150.
int ZorbelEditor::synthNoteReleaseMs (double seconds)
{
    const auto ms = std::min (4000, (int) (std::max (0.0, seconds) * 1000.0));
    return ms <= 150 ? 150 : ms;
}

// Takes a value in the parameter's own units and converts it to the 0 to 1 range the host expects.
// The gesture calls let the host record the change as one edit. An unknown id is ignored.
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
    // Both masks are cleared before the new song goes in, so it doesn't start under the old bits.
    engine.muteMask = 0;
    engine.soloMask = 0;
    engine.setSong (std::move (song));
}

// Chooses a fit under the lock, then applies the copy after releasing it, so parameter listeners
// don't run while the capture engine is locked.
void ZorbelEditor::applyFit()
{
    auto& engine = processor.captureEngine;
    zorbel::capture::FitResult chosen;
    // Without a selector, or with nothing selected in it, s is -1 and the engine's own selected
    // fit is used.
    const int s = stemSelector != nullptr ? stemSelector->getSelectedItemIndex() : -1;
    {
        const juce::ScopedLock sl (engine.lock);
        if (s < 0)
            chosen = engine.selectedFit;
        else
        {
            bool found = false;
            // The first lane of this stem with a valid fit wins. The engine's selected fit stands
            // in only if it belongs to the same stem, so another stem's sound isn't applied by
            // mistake.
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
    // Runs after the patch loop, so for kind 0 this value replaces any "aTable" the patch has just
    // written.
    if (chosen.kind == 0)
        writeParameter ("aTable", 5.0f);
}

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
        // The range check covers a selector with fewer items than the capture has stems. The
        // change is silent, so it doesn't trigger the selector's change callback.
        if (selected >= 0 && selected < stemSelector->getNumItems())
            stemSelector->setSelectedItemIndex (selected, juce::dontSendNotification);
    }

    // The song of the gated lanes comes with the capture pipeline's song
    // builder.
}

// Plays the captured reference note through the current patch and schedules its release. If there
// is no reference note, it returns before touching the audition slot or the keyboard.
void ZorbelEditor::playSynthNote()
{
    juce::AudioBuffer<float> buffer;
    double rate = 48000.0;
    int note = 60;
    double seconds = 0.5;
    if (! processor.captureEngine.getReferenceNote (buffer, rate, note, seconds))
        return;

    processor.engine.auditionSlot.publish (nullptr);
    processor.keyboardState.noteOn (1, note, 0.85f);
    pendingSynthNote = note;
    juce::Component::SafePointer<ZorbelEditor> safe (this);
    juce::Timer::callAfterDelay (synthNoteReleaseMs (seconds),
                                 [safe, note]
                                 {
                                     if (safe == nullptr)
                                         return;
                                     safe->processor.keyboardState.noteOff (1, note, 0.0f);
                                     // A newer note may have started in the meantime. If 64
                                     // follows 60 before the release, the timer for 60 ends 60 and
                                     // leaves 64 pending.
                                     if (safe->pendingSynthNote == note)
                                         safe->pendingSynthNote = -1;
                                 });
}

// Ends the pending note early; -1 means there is none. The timer isn't cancelled, but its later
// note-off does nothing if the key is already up.
void ZorbelEditor::releaseSynthNote()
{
    if (pendingSynthNote < 0)
        return;
    processor.keyboardState.noteOff (1, pendingSynthNote, 0.0f);
    pendingSynthNote = -1;
}

void ZorbelEditor::revealSongAfterCapture()
{
    // The editor can be closed during the wait; the pointer then reads null and no note is played.
    juce::Component::SafePointer<ZorbelEditor> safe (this);
    juce::Timer::callAfterDelay (revealDelayMs,
                                 [safe]
                                 {
                                     if (safe != nullptr)
                                         safe->playSynthNote();
                                 });
}
