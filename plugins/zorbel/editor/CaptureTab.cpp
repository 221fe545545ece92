// The Capture tab: song loading, the per-stem steps, auditioning and the
// optional models panel. Enabling and status texts follow the capture engine
// in refresh().
#include "CaptureTab.h"

#include "EditorText.h"
#include "capture/OnnxModel.h"

#include "ui/Choosers.h"

namespace zorbel
{
namespace
{
using nui::ds::Weight;
constexpr int songTabIndex = 5;

bool modelRuntimeAvailable()
{
    return capture::ort::ensureLoaded();
}

// A copy of the engine's stem data, taken under one lock so that names, selection and fits agree
// with each other. The widgets can then be updated without holding the lock.
struct StemState
{
    juce::StringArray names;
    bool hasNotes = false;
    int selectedStem = -1;
    std::vector<std::pair<int, bool>> lanes; // stem index, valid fit
};

StemState copyStemState (capture::CaptureEngine& engine)
{
    StemState s;
    const juce::ScopedLock sl (engine.lock);
    // The list keeps the engine's stem order, because the selector's item index is used directly
    // as the stem index.
    for (const auto& stem : engine.stems)
        s.names.add (stem.name + (stem.neural ? " (neural)" : ""));
    s.hasNotes = ! engine.notes.empty();
    s.selectedStem = engine.selectedStem;
    for (const auto& lane : engine.laneCaptures)
        s.lanes.emplace_back (lane.stemIndex, lane.fit.valid);
    return s;
}
} // namespace

// Builds the widgets and connects them to the engine, the host and the model registry. The order
// of the calls counts: layoutContent() finds the two headings by their position in components, so
// a widget inserted before "Optional models" shifts the second index.
CaptureTab::CaptureTab (EditorHost& h, juce::Colour tabAccent) : TabPanel (h, tabAccent)
{
    auto& engine = processor.captureEngine;

    // The button is handed to keep(), and the returned pointer is what the members store for later
    // layout and enabling. Without a variant the style property stays unset.
    const auto makeCaptureButton = [this] (const juce::String& text, const juce::String& tooltip,
                                           std::function<void()> onClick, const char* variant = nullptr)
    {
        auto button = std::make_unique<juce::TextButton> (text);
        if (variant != nullptr)
            button->getProperties().set ("ds.variant", variant);
        button->setTooltip (tooltip);
        button->setDescription (tooltip);
        button->onClick = std::move (onClick);
        return keep (std::move (button));
    };
    addLabel ("Capture", nui::ds::text1, 10.0f);
    captureLoadButton = makeCaptureButton ("Load song",
                                           "Drop or pick a song. Zorbel finds instruments, builds playable versions, "
                                           "and opens editable MIDI.",
                                           [this] { host.chooseSongToCapture(); }, "primary");
    rebuildSongButton = makeCaptureButton ("Rebuild song", "Rebuild the song from the latest capture.",
                                           [this] { host.rebuildSong(); });
    captureCancelButton = makeCaptureButton ("Cancel", "Stop the current capture.", [this] { host.cancelSongCapture(); }, "ghost");
    advancedModelsButton = makeCaptureButton ("Advanced models", "Show or hide optional neural model installs.",
                                              [this] { setModelsPanelVisible (! modelsPanelVisible); }, "ghost");

    auto selector = std::make_unique<juce::ComboBox> (juce::String());
    selector->setTextWhenNothingSelected ("No stems yet");
    selector->setTooltip ("Override the auto-picked stem, then transcribe to re-run on it.");
    selector->setTitle ("Captured stem");
    selector->setDescription ("Choose which separated stem to transcribe and fit.");
    stemSelector = keep (std::move (selector));

    // Capturing engine by reference binds to the processor's engine itself, not to the local name,
    // so the callback still works after the constructor has returned.
    transcribeButton = makeCaptureButton ("Transcribe", "Detect the notes played in the selected stem.",
                                          [this, &engine] { engine.transcribeStem (stemSelector->getSelectedItemIndex()); });
    fitInstrumentButton = makeCaptureButton ("Fit instrument", "Analyse the notes and build the closest patch.",
                                             [this, &engine] { engine.fitInstrument (stemSelector->getSelectedItemIndex()); });
    applyFitButton = makeCaptureButton ("Apply fit",
                                        "Load the modeled engine on the front panel. Song lanes keep sampled zones for "
                                        "fidelity.",
                                        [this] { applyFit(); });
    sendToSongButton = makeCaptureButton ("Send to song", "Open this stem's instruments in the song view.",
                                          [this] { sendToSong(); });

    captureStatusLabel = addLabel ("Load a song to begin.", nui::ds::text1, 13.0f);
    captureStatusLabel->setTitle ("Capture status");
    fitResultLabel = addLabel ({}, accent.interpolatedWith (nui::ds::text0, 0.18f), 13.0f);
    fitResultLabel->setTitle ("Instrument fit result");
    compareLabel = addLabel ("Compare the real note with your patch, tweak, then re-fit.", nui::ds::text2,
                             10.0f);

    playRealButton = makeCaptureButton ("Play real", "Play the strongest captured note straight from the stem.",
                                        [this] { playRealNote(); });
    playSynthButton = makeCaptureButton ("Play synth", "Play the same note through the current patch.",
                                         [this] { playSynthNote(); });
    refitButton = makeCaptureButton ("Re-fit",
                                     "Run the instrument fit again on the same notes (after edits or model installs).",
                                     [&engine]
                                     {
                                         // The stem the engine last worked on, whatever the selector shows.
                                         int stem = -1;
                                         {
                                             // The inner scope ends the lock before
                                             // fitInstrument() is called. A stem of -1 means that
                                             // the engine has not picked one, and the click then
                                             // does nothing.
                                             const juce::ScopedLock sl (engine.lock);
                                             stem = engine.selectedStem;
                                         }
                                         if (stem >= 0)
                                             engine.fitInstrument (stem);
                                     });

    // The bar keeps a reference to progress and reads it by itself, so changing that value is
    // enough to move it. It is added outside components, which is why showTab() has to show and
    // hide it separately.
    captureProgressBar = std::make_unique<juce::ProgressBar> (progress);
    captureProgressBar->setPercentageDisplay (false);
    captureProgressBar->setTitle ("Capture progress");
    addChildComponent (*captureProgressBar);

    addLabel ("Optional models", nui::ds::text1, 10.0f);

    importStemsButton.setTooltip ("Select compatible vocals, drums, bass, and other ONNX files together.");
    importStemsButton.setDescription ("Import a complete compatible four-stem separator model set.");
    importStemsButton.onClick = [this] { chooseStemModelFiles(); };
    addChildComponent (importStemsButton);

    // Runs before the model rows exist, so here it sets the flag, the caption and the import
    // button. The rows below start hidden because addChildComponent() does not make them visible.
    setModelsPanelVisible (false);
    // The message box is asynchronous: the caller carries on at once and does not learn when it is
    // dismissed.
    showAlert = [] (const juce::String& title, const juce::String& message)
    { juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message); };

    auto& registry = processor.modelManager;
    std::vector<capture::ModelManager::Entry> entries;
    {
        const juce::ScopedLock sl (registry.lock);
        // Copied so that the registry is not locked while the widgets are built.
        entries = registry.entries;
    }
    for (const auto& entry : entries)
    {
        bool ready = false;
        {
            const juce::ScopedLock sl (registry.lock);
            // State 3 is the installed state. It is looked up again by id, because it may have
            // changed since the list was copied.
            for (const auto& live : registry.entries)
                if (live.id == entry.id)
                    ready = live.state == 3;
        }
        // Each pass adds one label and one button, so index i in both arrays belongs to entry i.
        // refreshModelRows() relies on the registry keeping that order.
        auto* status = modelStatusLabels.add (new juce::Label());
        status->setFont (nui::ds::font (13.0f, Weight::regular));
        status->setColour (juce::Label::textColourId, nui::ds::text1);
        status->setText (entry.label + dotSeparator + (ready ? "Ready" : "Not installed"), juce::dontSendNotification);
        status->setTitle (entry.label + " model status");
        addChildComponent (status);

        // An entry without a URL can only be filled from a file the user picks, so its button
        // imports instead.
        const bool download = ! entry.url.isEmpty();
        auto* button = modelButtons.add (new juce::TextButton (download ? "Download" : "Import"));
        button->setTitle ((download ? "Download " : "Import ") + entry.label);
        button->setTooltip (download ? "Download from the model publisher's repository."
                                     : "Import a compatible .onnx export of this model.");
        // The id is captured by value, since entry belongs to a local list that ends with the
        // constructor.
        button->onClick = [this, id = entry.id, download]
        {
            if (download)
                processor.modelManager.download (id);
            else
                chooseModelFile (id);
        };
        addChildComponent (button);
    }
}

CaptureTab::~CaptureTab()
{
    // The delayed note-off finds a null pointer once the tab is gone and returns without sending
    // anything, so a note still sounding has to be ended here.
    releaseSynthNote();
}

// Gets every rectangle from layoutCaptureTab(), which sees the content area, two visibility flags
// and the number of model rows, and then hands them out. The guide and force-publish areas are
// stored, because they are drawn or used outside this call.
void CaptureTab::layoutContent (Rect content, std::vector<Card>& cards)
{
    coverContent (content);
    CaptureTabInput in;
    in.forcePublishVisible = forcePublishVisible;
    in.modelsPanelVisible = modelsPanelVisible;
    in.modelCount = modelButtons.size();
    const auto l = layoutCaptureTab (content, in);
    cards.insert (cards.end(), l.cards.begin(), l.cards.end());
    guideArea = local (l.guide);
    importStemsButton.setBounds (local (l.importStems));
    forcePublishArea = l.forcePublish;

    // The cards carry the tab's two headings.
    if (components.size() >= 17)
    {
        // Index 0 is "Capture" and index 16 is "Optional models", the seventeenth widget kept by
        // the constructor. Empty bounds take both labels off the screen.
        place (components[0].get(), {});
        place (components[16].get(), {});
    }
    place (captureLoadButton, l.load);
    place (rebuildSongButton, l.rebuildSong);
    place (captureCancelButton, l.cancel);
    place (advancedModelsButton, l.advancedModels);
    place (stemSelector, l.stemSelector);
    place (transcribeButton, l.transcribe);
    place (fitInstrumentButton, l.fitInstrument);
    place (applyFitButton, l.applyFit);
    place (sendToSongButton, l.sendToSong);
    place (captureStatusLabel, l.status);
    place (fitResultLabel, l.fitResult);
    place (captureProgressBar.get(), l.progress);
    place (refitButton, l.refit);
    place (playSynthButton, l.playSynth);
    place (playRealButton, l.playReal);
    place (compareLabel, l.compare);
    for (int i = 0; i < modelButtons.size(); ++i)
    {
        // A row for which the layout returned no rectangle gets an empty one, so it does not stay
        // at its old place.
        place (modelButtons[i], i < (int) l.modelButtons.size() ? l.modelButtons[(size_t) i] : Rect());
        place (modelStatusLabels[i], i < (int) l.modelStatus.size() ? l.modelStatus[(size_t) i] : Rect());
    }
}

void CaptureTab::paint (juce::Graphics& g)
{
    paintGuide (g, guideArea);
}

// Finds a button by its current caption and returns the first match, or null. The models button is
// found as "Hide models" while its panel is open. The model rows and the stem import button are
// not in components, so they are not found here.
juce::TextButton* CaptureTab::getCaptureButton (const juce::String& text) const
{
    for (const auto& c : components)
        if (auto* b = dynamic_cast<juce::TextButton*> (c.get()); b != nullptr && b->getButtonText() == text)
            return b;
    return nullptr;
}

// Collects the buffer, rate, note and length in one call, so that the real and the synth playback
// use the same note. Empty when the engine has no reference note.
std::optional<CaptureTab::ReferenceNote> CaptureTab::referenceNote() const
{
    ReferenceNote r;
    if (! processor.captureEngine.getReferenceNote (r.buffer, r.rate, r.note, r.seconds))
        return std::nullopt;
    return r;
}

void CaptureTab::playRealNote()
{
    auto r = referenceNote();
    if (! r)
        return;
    auto& engine = processor.engine;
    // The rate and the buffer are put in place before auditionStart is raised, since playback
    // begins on that flag. The buffer is moved into a shared object, which avoids copying the
    // audio.
    engine.auditionRate = r->rate;
    engine.auditionSlot.publish (std::make_shared<const juce::AudioBuffer<float>> (std::move (r->buffer)));
    engine.auditionStart = true;
}

void CaptureTab::setModelsPanelVisible (bool show)
{
    modelsPanelVisible = show;
    if (advancedModelsButton != nullptr)
        advancedModelsButton->setButtonText (show ? "Hide models" : "Advanced models");
    // The user's choice is remembered even while the tab is hidden, but the rows are shown only
    // when the tab is too; showTab() applies the stored choice later.
    const bool visible = show && isVisible();
    for (auto* b : modelButtons)
        b->setVisible (visible);
    for (auto* l : modelStatusLabels)
        l->setVisible (visible);
    importStemsButton.setVisible (visible);
    // Built before the editor has a size: nothing to lay out yet.
    if (auto* editor = getParentComponent(); editor != nullptr && ! editor->getLocalBounds().isEmpty())
        host.relayout();
}

void CaptureTab::chooseModelFile (const juce::String& id)
{
    // Held in a member because the launch returns before the user has picked a file; a local
    // chooser would be destroyed while its dialog is open.
    modelChooser = std::make_unique<juce::FileChooser> ("Pick a .onnx model", juce::File(), "*.onnx");
    juce::Component::SafePointer<CaptureTab> safe (this);
    nui::launchChooser (*modelChooser, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                        [safe, id] (const juce::FileChooser& chooser)
                        {
                            if (safe != nullptr)
                                safe->importModelFile (id, chooser.getResult());
                        });
}

// A cancelled dialog yields an empty file, which fails the check, so nothing is imported and the
// tab is just refreshed.
void CaptureTab::importModelFile (const juce::String& id, const juce::File& file)
{
    if (file.existsAsFile())
        processor.modelManager.importModelAsync (id, file);
    refresh();
}

void CaptureTab::chooseStemModelFiles()
{
    modelChooser = std::make_unique<juce::FileChooser> ("Select vocals, drums, bass, and other ONNX models", juce::File(),
                                                        "*.onnx");
    juce::Component::SafePointer<CaptureTab> safe (this);
    nui::launchChooser (*modelChooser,
                        juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                            | juce::FileBrowserComponent::canSelectMultipleItems,
                        [safe] (const juce::FileChooser& chooser)
                        {
                            if (safe != nullptr)
                                safe->importStemModels (chooser.getResults());
                        });
}

// Assigns each file to vocals, drums, bass or other, in that order, by the first word its
// lower-cased name contains: "My-Bass.onnx" goes to slot 2, and so does "bass_other.onnx". Files
// without a match are ignored, a second file for a slot replaces the first, and an unfilled slot
// keeps an empty file.
std::array<juce::File, 4> CaptureTab::sortStemModelFiles (const juce::Array<juce::File>& files)
{
    std::array<juce::File, 4> roles;
    for (const auto& file : files)
    {
        const auto name = file.getFileNameWithoutExtension().toLowerCase();
        int role = -1;
        if (name.contains ("vocal"))
            role = 0;
        else if (name.contains ("drum"))
            role = 1;
        else if (name.contains ("bass"))
            role = 2;
        else if (name.contains ("other"))
            role = 3;
        if (role >= 0)
            roles[(size_t) role] = file;
    }
    return roles;
}

void CaptureTab::importStemModels (const juce::Array<juce::File>& files)
{
    const auto roles = sortStemModelFiles (files);
    // All four slots are checked before the first import starts, so picking three files shows the
    // alert and leaves the installed models as they were.
    for (const auto& file : roles)
        if (! file.existsAsFile())
        {
            showAlert ("Need four models", "Select four files whose names contain vocals, drums, bass, and other.");
            return;
        }
    // The ids must stay in the slot order of sortStemModelFiles(), or a model would be installed
    // under the wrong stem.
    static const char* const ids[] = { "sep-vocals", "sep-drums", "sep-bass", "sep-other" };
    for (size_t i = 0; i < roles.size(); ++i)
        processor.modelManager.importModelAsync (ids[i], roles[i]);
    refresh();
    showAlert ("Installing models", "Validating in the background. Status will update when each file is ready.");
}

void CaptureTab::showTab (bool shown)
{
    setVisible (shown);
    showComponents (shown);
    if (captureProgressBar != nullptr)
        captureProgressBar->setVisible (shown);
    // Returning to the tab brings the model rows back only if the panel was open when it was left.
    const bool panel = shown && modelsPanelVisible;
    for (auto* b : modelButtons)
        b->setVisible (panel);
    for (auto* l : modelStatusLabels)
        l->setVisible (panel);
    importStemsButton.setVisible (panel);
}

// refresh() and refreshOnTimer() write the same label, so this text lasts until one of them runs.
void CaptureTab::setStatus (const juce::String& text)
{
    captureStatusLabel->setText (text, juce::dontSendNotification);
}

// refresh() leaves the cancel button alone, so its state has to be set through this call.
void CaptureTab::enableCancel (bool busy)
{
    captureCancelButton->setEnabled (busy);
}

int CaptureTab::getSelectedStem() const
{
    return stemSelector->getSelectedItemIndex();
}

// An index outside the list is ignored, as the stems may not have been listed yet. The change is
// made without a notification, so it does not count as a choice by the user.
void CaptureTab::selectStem (int stem)
{
    if (stem >= 0 && stem < stemSelector->getNumItems())
        stemSelector->setSelectedItemIndex (stem, juce::dontSendNotification);
}

// The light update: it touches the status text and the model rows but leaves the stem list and the
// button states to refresh().
void CaptureTab::refreshOnTimer()
{
    auto& engine = processor.captureEngine;
    const auto stage = engine.getStageText();
    captureStatusLabel->setText (refusal.isNotEmpty() ? refusal
                                 : stage.isNotEmpty()  ? stage
                                                       : "Load a song to begin, or drop one anywhere on Zorbel.",
                                 juce::dontSendNotification);
    // Called before the rows are rebuilt, so they show the state the manager has after its update.
    processor.modelManager.refresh();
    refreshModelRows();
}

// Brings the whole tab in line with the engine. The stem list is rebuilt first, because the button
// states depend on which stem is selected afterwards.
void CaptureTab::refresh()
{
    auto& engine = processor.captureEngine;
    const auto stems = copyStemState (engine);

    if (stemSelector != nullptr)
    {
        // Clearing the list loses the selection, so the index is saved and clamped to the new
        // list: 3 with two stems left becomes 1, and -1 becomes 0.
        const auto remembered = stemSelector->getSelectedItemIndex();
        stemSelector->clear (juce::dontSendNotification);
        // Item ids start at 1 because a combo box reserves id 0 for no selection.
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
        // The same two sources that applyFit() accepts: the engine's current fit if it is for this
        // stem, or a valid lane fit. The two places must agree, or an enabled Apply button would
        // do nothing.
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
    // Each step needs the result of an earlier one: rebuilding needs lanes, transcribing and
    // fitting need stems, applying and sending need a fit, and playback and re-fitting need notes.
    // A running job turns them all off.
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
        captureStatusLabel->setText (refusal.isNotEmpty() && busy ? refusal
                                     : stage.isNotEmpty()          ? stage
                                                          : "Load a song to begin, or drop one anywhere on Zorbel.",
                                     juce::dontSendNotification);
        // Failure is recognised by the wording of the stage text, so rewording those engine
        // messages also changes when the label turns red.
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
        // A negative score means there is none, and the summary then stands alone. A score of 82
        // with verdict 2 gives "Fit 82/100", then "Accepted", then the summary; other verdicts add
        // no words.
        if (score >= 0)
        {
            const int verdict = engine.publishState.load();
            text = "Fit " + juce::String (score) + "/100";
            if (verdict == 1)
                text << dotSeparator << "Below the quality bar";
            else if (verdict == 2)
                text << dotSeparator << "Accepted";
            if (summary.isNotEmpty())
                text << dotSeparator << summary;
        }
        fitResultLabel->setText (text, juce::dontSendNotification);
    }

    if (stemSelector == nullptr)
        return;
    int selected = -1;
    {
        const juce::ScopedLock sl (engine.lock);
        selected = engine.selectedStem;
    }
    // The selector follows the engine only when the engine moves to another stem. If the engine
    // stays on 2 and the user picks 0, later refreshes keep 0; once the engine goes to 1, the
    // selector jumps there.
    if (selected >= 0 && selected != shownStem && selected < stemSelector->getNumItems())
    {
        shownStem = selected;
        stemSelector->setSelectedItemIndex (selected, juce::dontSendNotification);
    }
}

void CaptureTab::refreshModelRows()
{
    std::vector<capture::ModelManager::Entry> entries;
    {
        auto& registry = processor.modelManager;
        const juce::ScopedLock sl (registry.lock);
        entries = registry.entries;
    }
    // Asked once per pass, since the answer is the same for every row.
    const bool runtime = modelRuntimeAvailable();
    // Bounded by the shorter of the two lists, so a registry that has grown or shrunk since the
    // constructor does not index past either.
    for (int i = 0; i < std::min (modelStatusLabels.size(), (int) entries.size()); ++i)
    {
        const auto& e = entries[(size_t) i];
        const auto row = modelRow (e.label, e.state, e.message, ! e.url.isEmpty(), runtime);
        modelStatusLabels[i]->setText (row.status, juce::dontSendNotification);
        if (i < modelButtons.size())
        {
            auto* b = modelButtons[i];
            // The caption is compared first, so a refresh that changes nothing does not redraw the
            // button.
            if (b->getButtonText() != row.buttonCaption)
            {
                b->setButtonText (row.buttonCaption);
                b->repaint();
            }
            b->setEnabled (row.buttonEnabled);
        }
    }
}

// Very short notes are held long enough to be heard and long ones are cut: 0.02 s gives 150 ms,
// 0.5 s gives 500 and 10 s gives 4000.
int CaptureTab::synthNoteReleaseMs (double seconds)
{
    const auto ms = std::min (4000, (int) (std::max (0.0, seconds) * 1000.0));
    return ms <= 150 ? 150 : ms;
}

// Loads the selected stem's fit onto the front panel. With no selection it takes the engine's
// current fit, and without a valid fit it changes nothing.
void CaptureTab::applyFit()
{
    auto& engine = processor.captureEngine;
    capture::FitResult chosen;
    const int s = stemSelector != nullptr ? stemSelector->getSelectedItemIndex() : -1;
    {
        // The lock covers the search and the copy. The fit is applied from the copy, so the engine
        // is not held up while parameters are written.
        const juce::ScopedLock sl (engine.lock);
        if (s < 0)
            chosen = engine.selectedFit;
        else
        {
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
    // A fit without a table or a sample set leaves the one already loaded in the processor.
    if (chosen.table != nullptr)
        processor.setCapturedTable (chosen.table);
    if (chosen.samples != nullptr)
        processor.setSampleSet (chosen.samples);
    for (const auto& [id, value] : chosen.patch)
        nui::writePlainInGesture (processor.apvts, id, value);
    // Comes after the patch values so that it has the last word on this parameter.
    if (chosen.kind == 0)
        nui::writePlainInGesture (processor.apvts, "aTable", 5.0f);
}

// Builds a song from the selected stem, or from stem 0 when nothing is selected, and gives it to
// the host. The Song tab opens only after the song has been handed over; if none was built, the
// tab stays here and an alert explains why.
void CaptureTab::sendToSong()
{
    auto& engine = processor.captureEngine;
    const int s = stemSelector != nullptr ? std::max (0, stemSelector->getSelectedItemIndex()) : 0;

    std::shared_ptr<Song> song;
    {
        const juce::ScopedLock sl (engine.lock);
        song = engine.buildSong (s);
        if (song != nullptr)
        {
            // The whole capture's tempo, not the one stem's.
            const std::vector<capture::TranscribedNote>* tempoNotes = nullptr;
            // Lanes with fewer than four notes are passed over as too thin for a tempo. The
            // pointer refers to the engine's own list, so it must not be used after the lock ends.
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
    host.loadSong (std::move (song));
    host.showTab (songTabIndex);
}

// Plays the captured pitch through the current patch and schedules its release from the captured
// length, so that it can be compared with playRealNote().
void CaptureTab::playSynthNote()
{
    const auto r = referenceNote();
    if (! r)
        return;
    const int note = r->note;

    // Takes the real recording out of the audition slot, so the two versions are not heard
    // together.
    processor.engine.auditionSlot.publish (nullptr);
    processor.keyboardState.noteOn (1, note, 0.85f);
    pendingSynthNote = note;
    juce::Component::SafePointer<CaptureTab> safe (this);
    juce::Timer::callAfterDelay (synthNoteReleaseMs (r->seconds),
                                 [safe, note]
                                 {
                                     if (safe == nullptr)
                                         return;
                                     // The note number is the captured copy, since
                                     // pendingSynthNote may by then hold a later note, or -1 after
                                     // an early release.
                                     safe->processor.keyboardState.noteOff (1, note, 0.0f);
                                     if (safe->pendingSynthNote == note)
                                         safe->pendingSynthNote = -1;
                                 });
}

// Sends the note-off at once and clears the mark, so a second call has no effect. The destructor
// depends on this.
void CaptureTab::releaseSynthNote()
{
    if (pendingSynthNote < 0)
        return;
    processor.keyboardState.noteOff (1, pendingSynthNote, 0.0f);
    pendingSynthNote = -1;
}

void CaptureTab::paintGuide (juce::Graphics& g, juce::Rectangle<int> card)
{
    const auto l = layoutCaptureGuide (card, fitSummary.isNotEmpty());
    // Stops at the shorter of the laid-out steps and the titles, so a layout that returns fewer
    // tiles draws fewer steps.
    for (size_t i = 0; i < l.steps.size() && i < guideTitles().size(); ++i)
    {
        const auto& step = l.steps[i];
        const auto tile = step.tile.toFloat();
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x09));
        g.fillRoundedRectangle (tile, 10.0f);
        g.setColour (nui::ds::line);
        // Moved in by half a pixel so that the one-pixel outline stays inside the tile.
        g.drawRoundedRectangle (tile.reduced (0.5f), 10.0f, 1.0f);

        g.setColour (accent.interpolatedWith (nui::ds::text0, 0.18f));
        g.setFont (nui::ds::display (l.numberHeight, true));
        g.drawText (juce::String ((int) i + 1), step.number, juce::Justification::centredLeft, false);
        g.setColour (nui::ds::text0);
        g.setFont (nui::ds::display (l.titleHeight, false));
        g.drawText (guideTitles()[i], step.title, juce::Justification::centredLeft, true);
        g.setColour (nui::ds::text1);
        g.setFont (nui::ds::font (l.bodyHeight, Weight::regular));
        // A minimum scale of 1.0 keeps the letters at full width: the text wraps over at most
        // bodyLines lines instead of being squeezed.
        g.drawFittedText (guideBodies()[i], step.body, juce::Justification::topLeft, l.bodyLines, 1.0f);
    }
    // The layout was told whether there is a summary, yet it may still return an empty area for
    // it, and the line is then left out.
    if (fitSummary.isNotEmpty() && ! l.summary.isEmpty())
    {
        g.setColour (nui::ds::text2);
        g.setFont (nui::ds::font (12.5f, Weight::regular));
        g.drawText ("Last capture" + dotSeparator + fitSummary, l.summary, juce::Justification::centred, true);
    }
}

// Built on the first call and shared afterwards, so painting makes no new strings. Entry i belongs
// with entry i of guideBodies(), and both arrays need the same length because paintGuide() checks
// its index against the titles alone.
const std::array<juce::String, 4>& CaptureTab::guideTitles()
{
    static const std::array<juce::String, 4> titles { "Separate", "Transcribe", "Shape each sound", "Edit in Song" };
    return titles;
}

const std::array<juce::String, 4>& CaptureTab::guideBodies()
{
    static const std::array<juce::String, 4> bodies { "Splits the song into stems.", "Finds every note each instrument plays.",
                                                      "Builds a playable patch that matches the tone.",
                                                      "Opens editable MIDI lanes over the original." };
    return bodies;
}
} // namespace zorbel
