// The Capture tab: song loading, the per-stem steps, auditioning and the
// optional models panel. Enabling and status texts follow the capture engine
// in refreshCaptureUi (CaptureWorkflow.cpp).
#include "PluginEditor.h"

#include "EditorText.h"
#include "WavetableDropZone.h"
#include "capture/OnnxModel.h"

#include "ui/Choosers.h"

namespace
{
using nui::ds::Weight;
constexpr int captureTab = 4;

bool modelRuntimeAvailable()
{
    return zorbel::capture::ort::ensureLoaded();
}
} // namespace

void ZorbelEditor::buildCaptureTab()
{
    auto& engine = processor.captureEngine;

    const auto makeCaptureButton = [this] (const juce::String& text, const juce::String& tooltip,
                                           std::function<void()> onClick, const char* variant = nullptr)
    {
        auto button = std::make_unique<juce::TextButton> (text);
        if (variant != nullptr)
            button->getProperties().set ("ds.variant", variant);
        button->setTooltip (tooltip);
        button->setDescription (tooltip);
        button->onClick = std::move (onClick);
        addChildComponent (*button);
        auto* raw = button.get();
        captureComponents.push_back (std::move (button));
        return raw;
    };
    addLabel (captureComponents, "Capture", nui::ds::text1, 10.0f);
    captureLoadButton = makeCaptureButton ("Load song",
                                           "Drop or pick a song. Zorbel finds instruments, builds playable versions, "
                                           "and opens editable MIDI.",
                                           [this] { chooseSongForCapture(); }, "primary");
    rebuildSongButton = makeCaptureButton ("Rebuild song", "Rebuild the song from the latest capture.",
                                           [this] { applyEverything(); });
    captureCancelButton = makeCaptureButton ("Cancel", "Stop the current capture.", [this] { cancelCapture(); }, "ghost");
    advancedModelsButton = makeCaptureButton ("Advanced models", "Show or hide optional neural model installs.",
                                              [this] { setModelsPanelVisible (! modelsPanelVisible); }, "ghost");

    auto selector = std::make_unique<juce::ComboBox> (juce::String());
    selector->setTextWhenNothingSelected ("No stems yet");
    selector->setTooltip ("Override the auto-picked stem, then transcribe to re-run on it.");
    selector->setTitle ("Captured stem");
    selector->setDescription ("Choose which separated stem to transcribe and fit.");
    addChildComponent (*selector);
    stemSelector = selector.get();
    captureComponents.push_back (std::move (selector));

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

    captureStatusLabel = addLabel (captureComponents, "Load a song to begin.", nui::ds::text1, 13.0f);
    captureStatusLabel->setTitle ("Capture status");
    fitResultLabel = addLabel (captureComponents, {}, accent.interpolatedWith (nui::ds::text0, 0.18f), 13.0f);
    fitResultLabel->setTitle ("Instrument fit result");
    compareLabel = addLabel (captureComponents, "Compare the real note with your patch, tweak, then re-fit.", nui::ds::text2,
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
                                             const juce::ScopedLock sl (engine.lock);
                                             stem = engine.selectedStem;
                                         }
                                         if (stem >= 0)
                                             engine.fitInstrument (stem);
                                     });

    captureProgressBar = std::make_unique<juce::ProgressBar> (captureTabProgress);
    captureProgressBar->setPercentageDisplay (false);
    captureProgressBar->setTitle ("Capture progress");
    addChildComponent (*captureProgressBar);

    addLabel (captureComponents, "Optional models", nui::ds::text1, 10.0f);

    importStemsButton.setTooltip ("Select compatible vocals, drums, bass, and other ONNX files together.");
    importStemsButton.setDescription ("Import a complete compatible four-stem separator model set.");
    importStemsButton.onClick = [this] { chooseStemModelFiles(); };
    addChildComponent (importStemsButton);

    setModelsPanelVisible (false);

    auto& registry = processor.modelManager;
    std::vector<zorbel::capture::ModelManager::Entry> entries;
    {
        const juce::ScopedLock sl (registry.lock);
        entries = registry.entries;
    }
    for (const auto& entry : entries)
    {
        bool ready = false;
        {
            const juce::ScopedLock sl (registry.lock);
            for (const auto& live : registry.entries)
                if (live.id == entry.id)
                    ready = live.state == 3;
        }
        auto* status = modelStatusLabels.add (new juce::Label());
        status->setFont (nui::ds::font (13.0f, Weight::regular));
        status->setColour (juce::Label::textColourId, nui::ds::text1);
        status->setText (entry.label + zorbel::dotSeparator + (ready ? "Ready" : "Not installed"), juce::dontSendNotification);
        status->setTitle (entry.label + " model status");
        addChildComponent (status);

        const bool download = ! entry.url.isEmpty();
        auto* button = modelButtons.add (new juce::TextButton (download ? "Download" : "Import"));
        button->setTitle ((download ? "Download " : "Import ") + entry.label);
        button->setTooltip (download ? "Download from the model publisher's repository."
                                     : "Import a compatible .onnx export of this model.");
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

juce::TextButton* ZorbelEditor::getCaptureButton (const juce::String& text) const
{
    for (const auto& c : captureComponents)
        if (auto* b = dynamic_cast<juce::TextButton*> (c.get()); b != nullptr && b->getButtonText() == text)
            return b;
    return nullptr;
}

std::optional<ZorbelEditor::ReferenceNote> ZorbelEditor::referenceNote() const
{
    ReferenceNote r;
    if (! processor.captureEngine.getReferenceNote (r.buffer, r.rate, r.note, r.seconds))
        return std::nullopt;
    return r;
}

void ZorbelEditor::playRealNote()
{
    auto r = referenceNote();
    if (! r)
        return;
    auto& engine = processor.engine;
    engine.auditionRate = r->rate;
    engine.auditionSlot.publish (std::make_shared<const juce::AudioBuffer<float>> (std::move (r->buffer)));
    engine.auditionStart = true;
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
    if (captureStatusLabel != nullptr)
        captureStatusLabel->setText ("Stopping...", juce::dontSendNotification);
    heroStatusLabel.setText ("Stopping...", juce::dontSendNotification);
}

void ZorbelEditor::setModelsPanelVisible (bool show)
{
    modelsPanelVisible = show;
    if (advancedModelsButton != nullptr)
        advancedModelsButton->setButtonText (show ? "Hide models" : "Advanced models");
    const bool visible = show && ! simpleMode && currentTab == captureTab;
    for (auto* b : modelButtons)
        b->setVisible (visible);
    for (auto* l : modelStatusLabels)
        l->setVisible (visible);
    importStemsButton.setVisible (visible);
    // Built before the editor has a size: nothing to lay out yet.
    if (! getLocalBounds().isEmpty())
        resized();
}

void ZorbelEditor::chooseModelFile (const juce::String& id)
{
    modelChooser = std::make_unique<juce::FileChooser> ("Pick a .onnx model", juce::File(), "*.onnx");
    juce::Component::SafePointer<ZorbelEditor> safe (this);
    nui::launchChooser (*modelChooser, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                        [safe, id] (const juce::FileChooser& chooser)
                        {
                            if (safe != nullptr)
                                safe->importModelFile (id, chooser.getResult());
                        });
}

void ZorbelEditor::importModelFile (const juce::String& id, const juce::File& file)
{
    if (file.existsAsFile())
        processor.modelManager.importModelAsync (id, file);
    refreshCaptureUi();
}

void ZorbelEditor::chooseStemModelFiles()
{
    modelChooser = std::make_unique<juce::FileChooser> ("Select vocals, drums, bass, and other ONNX models", juce::File(),
                                                        "*.onnx");
    juce::Component::SafePointer<ZorbelEditor> safe (this);
    nui::launchChooser (*modelChooser,
                        juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                            | juce::FileBrowserComponent::canSelectMultipleItems,
                        [safe] (const juce::FileChooser& chooser)
                        {
                            if (safe != nullptr)
                                safe->importStemModels (chooser.getResults());
                        });
}

std::array<juce::File, 4> ZorbelEditor::sortStemModelFiles (const juce::Array<juce::File>& files)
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

void ZorbelEditor::importStemModels (const juce::Array<juce::File>& files)
{
    const auto roles = sortStemModelFiles (files);
    for (const auto& file : roles)
        if (! file.existsAsFile())
        {
            showAlert ("Need four models", "Select four files whose names contain vocals, drums, bass, and other.");
            return;
        }
    static const char* const ids[] = { "sep-vocals", "sep-drums", "sep-bass", "sep-other" };
    for (size_t i = 0; i < roles.size(); ++i)
        processor.modelManager.importModelAsync (ids[i], roles[i]);
    refreshCaptureUi();
    showAlert ("Installing models", "Validating in the background. Status will update when each file is ready.");
}

void ZorbelEditor::applyCaptureTabVisibility()
{
    const bool shown = ! simpleMode && currentTab == captureTab;
    for (auto& c : captureComponents)
        c->setVisible (shown);
    if (captureProgressBar != nullptr)
        captureProgressBar->setVisible (shown);
    const bool panel = shown && modelsPanelVisible;
    for (auto* b : modelButtons)
        b->setVisible (panel);
    for (auto* l : modelStatusLabels)
        l->setVisible (panel);
    importStemsButton.setVisible (panel);
}

void ZorbelEditor::refreshCaptureOnTimer()
{
    auto& engine = processor.captureEngine;
    const bool busy = engine.busy.load();
    captureProgress = captureTabProgress = (double) engine.progress.load();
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
    if (captureCancelButton != nullptr)
        captureCancelButton->setEnabled (busy);
    if (cancelButton.isVisible())
        cancelButton.setEnabled (busy);
    refreshSimpleFitUi();

    if (currentTab != captureTab || simpleMode)
        return;
    if (captureStatusLabel != nullptr)
    {
        const auto stage = engine.getStageText();
        captureStatusLabel->setText (captureRefusal.isNotEmpty() ? captureRefusal
                                     : stage.isNotEmpty()         ? stage
                                                                  : "Load a song to begin, or drop one anywhere on Zorbel.",
                                     juce::dontSendNotification);
    }
    processor.modelManager.refresh();
    refreshModelRows();
}

void ZorbelEditor::refreshModelRows()
{
    std::vector<zorbel::capture::ModelManager::Entry> entries;
    {
        auto& registry = processor.modelManager;
        const juce::ScopedLock sl (registry.lock);
        entries = registry.entries;
    }
    const bool runtime = modelRuntimeAvailable();
    for (int i = 0; i < std::min (modelStatusLabels.size(), (int) entries.size()); ++i)
    {
        const auto& e = entries[(size_t) i];
        const auto row = zorbel::modelRow (e.label, e.state, e.message, ! e.url.isEmpty(), runtime);
        modelStatusLabels[i]->setText (row.status, juce::dontSendNotification);
        if (i < modelButtons.size())
        {
            auto* b = modelButtons[i];
            if (b->getButtonText() != row.buttonCaption)
            {
                b->setButtonText (row.buttonCaption);
                b->repaint();
            }
            b->setEnabled (row.buttonEnabled);
        }
    }
}
