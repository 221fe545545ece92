// The Song tab of the instrument's editor: the piano roll and the controls
// around it. Everything runs on the message thread; the song is only copied
// and replaced whole, the transport, levels and masks are processor atomics.
#include "SongTab.h"

#include "EditorText.h"

#include "ui/Choosers.h"

namespace zorbel
{
namespace
{
// Characters a lane name may keep when it becomes part of a file name in renderProposal. Spaces,
// dots, slashes and brackets are not in the set, so a lane name can't add a folder or an extension
// to the proposed file.
const char* const laneNameCharacters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";

// The null test comes first because the size test dereferences the song. The size is cast to int
// so that a lane of -1, the value for no selection, is compared as a signed number.
bool validLane (const std::shared_ptr<const Song>& song, int lane)
{
    return song != nullptr && lane >= 0 && lane < (int) song->lanes.size();
}

// Mask with the one bit of a lane, as muteMask and soloMask use it: lane 0 gives 1, lane 3 gives
// 8. The range test is needed because shifting a 64-bit value by a negative count or by 64 and
// more is undefined. Such lanes get 0, which tests as not muted and not soloed.
uint64_t laneBit (int lane)
{
    return lane >= 0 && lane < 64 ? (uint64_t) 1 << lane : 0;
}

} // namespace

// Builds the controls through three local helpers, button, levelSlider and label, which hand each
// component to keep and return what the members store. The piano roll is made apart from them and
// stays in its own unique_ptr, so showTab has to show and hide it separately.
SongTab::SongTab (EditorHost& h, juce::Colour tabAccent) : TabPanel (h, tabAccent)
{
    // The tab's messages go through this member, not straight to AlertWindow. The async box
    // returns at once, so code after a call must not count on the user having read it.
    showMessage = [] (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message)
    { juce::AlertWindow::showMessageBoxAsync (icon, title, message); };
    // The answer arrives later through the callback, so a caller has to put everything that
    // depends on it inside that callback. Cancel gives result 0, which becomes false.
    askToReplace = [] (const juce::String& question, std::function<void (bool)> answer)
    {
        juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::QuestionIcon, "Replace file?", question, "Replace",
                                            "Cancel", nullptr,
                                            juce::ModalCallbackFunction::create ([answer] (int result)
                                                                                 { answer (result != 0); }));
    };

    pianoRoll = std::make_unique<PianoRoll> (processor, accent);
    // This is wired before laneSelector is created, which is one reason why refreshLaneControls
    // starts with a null check.
    pianoRoll->onEdited = [this] { refreshLaneControls(); };
    // addChildComponent adds the roll without making it visible; it appears when showTab is called
    // with true.
    addChildComponent (*pianoRoll);

    auto button = [&] (const juce::String& text, const juce::String& tooltip, std::function<void()> action, bool toggles)
    {
        auto b = std::make_unique<juce::TextButton> (text);
        b->setClickingTogglesState (toggles);
        b->setTooltip (tooltip);
        b->onClick = std::move (action);
        return keep (std::move (b));
    };
    auto levelSlider = [&] (const juce::String& tooltip, double start, std::function<void (float)> setter)
    {
        auto s = std::make_unique<juce::Slider>();
        s->setRange (0.0, 1.0, 0.01);
        s->setValue (start, juce::dontSendNotification);
        s->setTooltip (tooltip);
        // The callback needs the slider after s has been moved into keep. It is stored inside the
        // slider it points to, so the pointer can't outlive its target.
        auto* raw = s.get();
        s->onValueChange = [raw, setter] { setter ((float) raw->getValue()); };
        return keep (std::move (s));
    };
    auto label = [&] (const juce::String& text, juce::Colour colour)
    {
        auto l = std::make_unique<juce::Label> (juce::String(), text);
        l->setFont (nui::ds::font (captionFontHeight, nui::ds::Weight::medium));
        l->setColour (juce::Label::textColourId, colour);
        return keep (std::move (l));
    };
    // The level callbacks capture this name by reference. It refers to the engine inside the
    // processor, not to a local object, so the captures still hold after the constructor returns.
    auto& engine = processor.engine;

    songPlayButton = button ("Play", "Play the song view (space bar works too).", [this] { songPlay(); }, false);
    songPlayButton->getProperties().set ("ds.variant", "primary");
    followHostButton = button ("Follow host",
                               "Chase the DAW playhead in musical time (song BPM and PPQ). Bars stay aligned even when "
                               "the host tempo differs from the capture.",
                               {}, true);
    followHostButton->onClick = [this] { processor.engine.followHost.store (followHostButton->getToggleState()); };

    laneSelector = keep (std::make_unique<juce::ComboBox>());
    laneSelector->setTextWhenNothingSelected ("No lanes");
    laneSelector->setTooltip ("Active lane for editing, mute, solo and MIDI export.");
    laneSelector->onChange = [this] { songLaneChosen(); };

    // The button flips its own toggle state on a click, before onClick runs. flipLaneMask then
    // sets the state again from the mask, so the mask decides what the button shows.
    muteButton = button ("Mute", "Mute the active lane.", {}, true);
    muteButton->onClick = [this] { flipLaneMask (processor.engine.muteMask, *muteButton); };
    soloButton = button ("Solo", "Solo the active lane.", {}, true);
    soloButton->onClick = [this] { flipLaneMask (processor.engine.soloMask, *soloButton); };

    label ("Song", nui::ds::text1);
    originalCaption = label ("Original", nui::ds::text2);
    songLevelSlider = levelSlider ("The original song minus the captured stem: your synth take sits in its place.", 0.8,
                                   [&engine] (float v) { engine.mixAudioLevel.store (v); });
    songLevelSlider->setTitle ("Original song level");
    stemCaption = label ("Stem", nui::ds::text2);
    stemLevelSlider = levelSlider ("Audition the isolated stem against your synth take.", 0.0,
                                   [&engine] (float v) { engine.stemAudioLevel.store (v); });
    stemLevelSlider->setTitle ("Isolated stem level");

    midiDragButton = keep (std::make_unique<MidiDragButton> (processor));
    midiDragButton->setTooltip ("Drag into your DAW for the active lane. Shift-drag exports every instrument as a "
                                "separate named MIDI track.");

    // Shift is read when the button is clicked, and it chooses between the active lane and the
    // whole song in one action.
    renderButton = button ("Render", "Render the active lane to WAV. Hold Shift to render the full rearranged song.",
                           [this] { renderSong (juce::ModifierKeys::getCurrentModifiers().isShiftDown()); }, false);

    bpmGridLabel = label ("120 BPM grid", nui::ds::text2);
    bpmGridLabel->setJustificationType (juce::Justification::centredRight);

    // Off macOS the command key is Ctrl.
    undoButton = button ("Undo", "Undo the last note edit (Ctrl+Z).", [this] { pianoRoll->undo(); }, false);
    undoButton->setTitle ("Undo note edit");
    redoButton = button ("Redo", "Redo (Ctrl+Shift+Z).", [this] { pianoRoll->redo(); }, false);
    redoButton->setTitle ("Redo note edit");
    quantizeButton = button ("Quantize", "Snap the active lane's note starts to the 16th grid (Q).",
                             [this] { songQuantize(); }, false);
    editPatchButton = button ("Edit patch",
                              "Load this lane's captured instrument onto the front panel (Synth and Instrument tabs) "
                              "so you can tweak it.",
                              [this] { editLanePatch(); }, false);
    saveToLaneButton = button ("Save to lane",
                               "Write the current front-panel patch back into this lane, so the lane plays your "
                               "tweaked sound.",
                               [this] { saveToLane(); }, false);
}

//==============================================================================
void SongTab::showTab (bool shown)
{
    setVisible (shown);
    showComponents (shown);
    pianoRoll->setVisible (shown);
    // A hidden tab is left as it is. What changed in the meantime is picked up by the two
    // refreshes below when the tab is shown again.
    if (! shown)
        return;
    // The roll reloads first, because refreshLaneControls ends by telling it which lane is active.
    pianoRoll->refreshFromProcessor (false);
    refreshLaneControls();
}

void SongTab::layoutContent (Rect content, std::vector<Card>&)
{
    // The tab appends no cards.
    coverContent (content);
    const auto l = layoutSongTab (content);
    // Pairs each control with its rectangle from layoutSongTab. A control added in the constructor
    // needs a row here as well, or this method gives it no bounds.
    const std::pair<juce::Component*, Rect> placed[] = {
        { songPlayButton, l.play },          { followHostButton, l.followHost }, { laneSelector, l.lane },
        { muteButton, l.mute },              { soloButton, l.solo },             { undoButton, l.undo },
        { redoButton, l.redo },              { quantizeButton, l.quantize },     { renderButton, l.render },
        { midiDragButton, l.midiDrag },      { editPatchButton, l.editPatch },   { saveToLaneButton, l.saveToLane },
        { originalCaption, l.originalCaption }, { songLevelSlider, l.songLevel }, { stemCaption, l.stemCaption },
        { stemLevelSlider, l.stemLevel },    { bpmGridLabel, l.bpmGrid },        { pianoRoll.get(), l.pianoRoll },
    };
    for (const auto& [component, area] : placed)
        place (component, area);
}

// Zero-based index into the song's lanes, or -1 when nothing is selected, as with an empty list.
// Callers must check it before indexing.
int SongTab::getActiveLane() const
{
    return laneSelector->getSelectedItemIndex();
}

//==============================================================================
void SongTab::refreshLaneControls()
{
    if (laneSelector == nullptr)
        return;
    // The shared pointer is held for the whole method, so the lane references below stay valid
    // even if the song is replaced meanwhile.
    const auto song = host.currentSong();
    // Must be read before clear(), which drops the selection.
    const int before = laneSelector->getSelectedItemIndex();
    // Every change to the selector in this method is silent. A notification would run
    // songLaneChosen, which calls this method again.
    laneSelector->clear (juce::dontSendNotification);

    if (song != nullptr)
    {
        for (int k = 0; k < (int) song->lanes.size(); ++k)
        {
            const auto& lane = song->lanes[(size_t) k];
            // Item ids start at 1 because a ComboBox uses id 0 for no selection. The rest of the
            // tab works with item indexes, which match the lane numbers.
            laneSelector->addItem (lane.name + (lane.instrument != nullptr ? dotSeparator + "Edited patch" : juce::String()),
                                   k + 1);
        }
        // Keeps the earlier choice where it still fits. With three lanes, an old index of 5
        // becomes 2 and an old index of -1 becomes 0, so a song with lanes always has one
        // selected.
        if (! song->lanes.empty())
            laneSelector->setSelectedItemIndex (std::min (std::max (before, 0), (int) song->lanes.size() - 1),
                                                juce::dontSendNotification);
        bpmGridLabel->setText (juce::String (song->bpm, 1) + " BPM grid", juce::dontSendNotification);
    }

    const int i = laneSelector->getSelectedItemIndex();
    if (i >= 0)
    {
        muteButton->setToggleState ((processor.engine.muteMask.load() & laneBit (i)) != 0, juce::dontSendNotification);
        soloButton->setToggleState ((processor.engine.soloMask.load() & laneBit (i)) != 0, juce::dontSendNotification);
        midiDragButton->laneIndex = i;
    }
    const bool exists = validLane (song, i);
    // Testing exists first keeps the index into lanes in range; i is -1 when there is no
    // selection.
    editPatchButton->setEnabled (exists && song->lanes[(size_t) i].instrument != nullptr);
    // Saving is offered only for the lane whose patch editLanePatch loaded last. saveToLane makes
    // the same test again before it writes.
    saveToLaneButton->setEnabled (exists && i == patchLane);
    if (pianoRoll != nullptr)
        pianoRoll->setActiveLane (i);
}

//==============================================================================
void SongTab::songPlay()
{
    auto& playing = processor.engine.songPlaying;
    playing.store (! playing.load());
    refreshSongButtons();
}

void SongTab::refreshSongButtons()
{
    if (songPlayButton == nullptr)
        return;
    const auto& engine = processor.engine;
    // Two sources can make the song run: the host, which counts only while following is on, or the
    // tab's own play flag. With following on, the host stopped and songPlaying false, the caption
    // is Play; once the host starts it becomes Stop.
    const bool running = (engine.followHost.load() && engine.hostPlaying.load()) || engine.songPlaying.load();
    const juce::String caption = running ? "Stop" : "Play";
    if (songPlayButton->getButtonText() != caption)
        songPlayButton->setButtonText (caption);
    undoButton->setEnabled (pianoRoll != nullptr && pianoRoll->canUndo());
    redoButton->setEnabled (pianoRoll != nullptr && pianoRoll->canRedo());
}

void SongTab::songLaneChosen()
{
    const int i = laneSelector->getSelectedItemIndex();
    pianoRoll->setActiveLane (i);
    midiDragButton->laneIndex = i;
    refreshLaneControls();
    // The listener is optional and is called last, when the roll, the drag button and the lane
    // controls already stand on the new lane.
    if (onLaneChosen)
        onLaneChosen();
}

// Flips the active lane's bit with XOR and leaves the other lanes alone. With a mask of 5 (lanes 0
// and 2), flipping lane 1 gives 5 ^ 2 = 7, and flipping it again gives 5.
void SongTab::flipLaneMask (std::atomic<uint64_t>& mask, juce::TextButton& button)
{
    const int i = laneSelector != nullptr ? laneSelector->getSelectedItemIndex() : -1;
    // The mask has 64 bits, so a lane from 64 up has none to flip.
    if (i < 0 || i >= 64)
        return;
    // Only the message thread writes the masks: a read and a store suffice.
    const auto flipped = mask.load() ^ laneBit (i);
    mask.store (flipped);
    button.setToggleState ((flipped & laneBit (i)) != 0, juce::dontSendNotification);
}

void SongTab::songQuantize()
{
    if (pianoRoll != nullptr)
        pianoRoll->quantize();
}

//==============================================================================
std::pair<juce::String, juce::File> SongTab::renderProposal (bool wholeSong, int lane)
{
    const auto song = host.currentSong();
    // Needs at least one lane even for the whole song; the lane number is checked only when a
    // single lane is rendered. On refusal the user gets a message and the caller an empty title,
    // which renderSong takes as the signal to stop.
    if (song == nullptr || song->lanes.empty() || (! wholeSong && ! validLane (song, lane)))
    {
        showMessage (juce::MessageBoxIconType::WarningIcon, "Nothing to render",
                     wholeSong ? "No song to render." : "No active song lane to render.");
        return {};
    }
    // A lane called "Bass (L)" loses its space and brackets here, and the proposed file is
    // "zorbel-BassL.wav".
    const auto base = wholeSong ? juce::String ("song")
                                : song->lanes[(size_t) lane].name.retainCharacters (laneNameCharacters);
    return { wholeSong ? "Render full song as WAV" : "Render lane as WAV",
             nui::defaultSaveFolder().getChildFile ("zorbel-" + base + ".wav") };
}

void SongTab::renderSong (bool wholeSong)
{
    // From here on -1 stands for the whole song. It travels through renderTo to bounceSongLane. A
    // missing selection gives -1 too, but renderProposal turns that away because wholeSong is
    // false.
    const int lane = wholeSong ? -1 : (laneSelector != nullptr ? laneSelector->getSelectedItemIndex() : -1);
    const auto [title, proposed] = renderProposal (wholeSong, lane);
    if (title.isEmpty())
        return;
    // Kept in a member because the dialog runs asynchronously and the chooser must outlive this
    // call.
    renderChooser = std::make_unique<juce::FileChooser> (title, proposed, "*.wav", true);
    nui::launchChooser (*renderChooser,
                        juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                            | juce::FileBrowserComponent::warnAboutOverwriting,
                        [safe = juce::Component::SafePointer<SongTab> (this), lane] (const juce::FileChooser& fc)
                        {
                            // The editor may be closed while the dialog is open, hence the
                            // SafePointer. A cancelled dialog returns an empty file, which is
                            // dropped here.
                            if (safe != nullptr && fc.getResult().getFullPathName().isNotEmpty())
                                safe->renderTo (lane, fc.getResult());
                        });
}

// Makes sure the target ends in .wav, asks again if that changes the name to a file that exists,
// then starts the bounce. The lane is fixed when the dialog opens, so a later change of selection
// doesn't affect it.
void SongTab::renderTo (int lane, const juce::File& chosen)
{
    if (chosen == juce::File())
        return;
    // One callable for all three paths below. It may run long after this method has returned, so
    // it owns its copies of the lane and a SafePointer and checks that the tab still exists.
    auto bounce = [safe = juce::Component::SafePointer<SongTab> (this), lane] (const juce::File& target)
    {
        if (safe == nullptr)
            return;
        safe->processor.bounceSongLane (lane, target,
                                        [safe] (bool ok, juce::String message)
                                        {
                                            // Checked a second time because the tab can go away
                                            // between the start of the bounce and its completion.
                                            if (safe != nullptr)
                                                safe->showMessage (ok ? juce::MessageBoxIconType::InfoIcon
                                                                      : juce::MessageBoxIconType::WarningIcon,
                                                                   "Quorvi Zorbel", message);
                                        });
    };
    // The test ignores case, so "take.WAV" is used as typed. For other names ".wav" is appended
    // and nothing is replaced: "mix.v2" becomes "mix.v2.wav".
    if (chosen.hasFileExtension ("wav"))
    {
        bounce (chosen);
        return;
    }
    // The dialog asked about the name as typed; with ".wav" added it may name
    // another file that exists.
    const auto target = chosen.getSiblingFile (chosen.getFileName() + ".wav");
    if (! target.exists())
    {
        bounce (target);
        return;
    }
    askToReplace ("\"" + target.getFileName() + "\" already exists. Replace it?",
                  [bounce, target] (bool replace)
                  {
                      if (replace)
                          bounce (target);
                  });
}

//==============================================================================
void SongTab::editLanePatch()
{
    const auto song = host.currentSong();
    const int i = laneSelector != nullptr ? laneSelector->getSelectedItemIndex() : -1;
    if (! validLane (song, i) || song->lanes[(size_t) i].instrument == nullptr)
        return;
    // A reference into the song, kept alive by the local shared pointer while the parameters are
    // written.
    const auto& patch = *song->lanes[(size_t) i].instrument;
    // Parameter ids with the values to load. Whole numbers and the hmUna flag are turned into
    // floats, the flag into 1 or 0. saveToLane reads the same ids back, so a field added here has
    // to be added there too.
    const std::pair<const char*, float> values[] = {
        { "engine", (float) patch.kind }, { "env1A", patch.env1A },       { "env1D", patch.env1D },
        { "env1S", patch.env1S },         { "env1R", patch.env1R },       { "env2A", patch.env2A },
        { "env2D", patch.env2D },         { "env2S", patch.env2S },       { "env2R", patch.env2R },
        { "fltMode", (float) patch.fltMode }, { "cutoff", patch.cutoff }, { "res", patch.res },
        { "fltDrive", patch.fltDrive },   { "fltKey", patch.fltKey },     { "fltEnv", patch.fltEnv },
        { "pkPos", patch.pkPos },         { "pkHard", patch.pkHard },     { "pkDamp", patch.pkDamp },
        { "pkMute", patch.pkMute },       { "hmHard", patch.hmHard },     { "hmDetune", patch.hmDetune },
        { "hmInharm", patch.hmInharm },   { "hmUna", patch.hmUna ? 1.0f : 0.0f },
    };
    for (const auto& [id, value] : values)
        nui::writePlainInGesture (processor.apvts, id, value);
    if (patch.wavetable != nullptr)
    {
        processor.setCapturedTable (patch.wavetable);
        // The same index, 5, is the one saveToLane reads from processor.tables when it stores the
        // wavetable in a lane.
        nui::writePlainInGesture (processor.apvts, "aTable", 5.0f);
        nui::writePlainInGesture (processor.apvts, "aOn", 1.0f);
    }
    if (patch.sampleSet != nullptr)
        processor.setSampleSet (patch.sampleSet);
    // Set only after the patch has been loaded. The refresh that follows compares it with the
    // selected lane and so enables Save to lane.
    patchLane = i;
    refreshLaneControls();
}

void SongTab::saveToLane()
{
    const auto song = host.currentSong();
    const int i = laneSelector != nullptr ? laneSelector->getSelectedItemIndex() : -1;
    if (! validLane (song, i))
        return;
    // The front panel holds one patch at a time. If lane 2 was loaded and lane 4 is now selected,
    // saving would put lane 2's sound into lane 4, so nothing is written.
    if (i != patchLane)
    {
        showMessage (juce::MessageBoxIconType::InfoIcon, "Pick this lane first",
                     "Click Edit patch on this lane before saving, so another lane's sound can't overwrite it.");
        return;
    }

    // A new instrument is built instead of changing the old one, because the current song is
    // shared and const and others may still be reading it.
    auto patch = std::make_shared<LaneInstrument>();
    patch->kind = (int) raw ("engine");
    patch->env1A = raw ("env1A");
    patch->env1D = raw ("env1D");
    patch->env1S = raw ("env1S");
    patch->env1R = raw ("env1R");
    patch->env2A = raw ("env2A");
    patch->env2D = raw ("env2D");
    patch->env2S = raw ("env2S");
    patch->env2R = raw ("env2R");
    patch->fltMode = (int) raw ("fltMode");
    patch->cutoff = raw ("cutoff");
    patch->res = raw ("res");
    patch->fltDrive = raw ("fltDrive");
    patch->fltKey = raw ("fltKey");
    patch->fltEnv = raw ("fltEnv");
    patch->pkPos = raw ("pkPos");
    patch->pkHard = raw ("pkHard");
    patch->pkDamp = raw ("pkDamp");
    patch->pkMute = raw ("pkMute");
    patch->hmHard = raw ("hmHard");
    patch->hmDetune = raw ("hmDetune");
    patch->hmInharm = raw ("hmInharm");
    // The parameter is a float; anything above the middle counts as on, so 1 reads as true and 0
    // as false.
    patch->hmUna = raw ("hmUna") > 0.5f;
    // The atomic load takes its own reference to the table, so the patch keeps it even if the slot
    // is given another table later.
    patch->wavetable = std::atomic_load (&processor.tables[5]);
    patch->sampleSet = processor.engine.sampleSetSlot.current();
    // posScan is not among the values read from the panel above. It is carried over from the
    // lane's old instrument so that saving doesn't reset it; a lane without one keeps the default.
    if (const auto& old = song->lanes[(size_t) i].instrument; old != nullptr)
        patch->posScan = old->posScan;

    // A copy of the song shares its source audio: only lane i changes.
    auto updated = std::make_shared<Song> (*song);
    // The copy must be complete before setSong, because from then on it is shared as a const song.
    updated->lanes[(size_t) i].instrument = std::move (patch);
    processor.engine.setSong (std::move (updated));

    // Both refreshes come after setSong, so the roll and the lane list, with its "Edited patch"
    // mark, are rebuilt once the new song has been handed over.
    pianoRoll->refreshFromProcessor (true);
    refreshLaneControls();
}
} // namespace zorbel
