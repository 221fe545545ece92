#pragma once

#include "TabPanel.h"

#include <array>
#include <functional>
#include <optional>

namespace zorbel
{
// The Capture tab: song loading, the per-stem steps, auditioning and the
// optional models panel. A whole-song capture itself runs in the editor's
// workflow; the tab shows its state and starts, rebuilds or cancels it
// through the host.
class CaptureTab : public TabPanel
{
public:
    CaptureTab (EditorHost&, juce::Colour accent);
    ~CaptureTab() override;

    void showTab (bool shown) override;
    void layoutContent (Rect content, std::vector<Card>& cards) override;
    void paint (juce::Graphics&) override;

    // What the editor's workflow shows through the tab: Force publish's
    // place in the first row, the last fit's summary under the guide, a line
    // in place of the engine's stage and the progress.
    bool forcePublishVisible = false;
    Rect getForcePublishArea() const noexcept { return forcePublishArea; }
    void setFitSummary (const juce::String& text) { fitSummary = text; }
    // The guide's four steps, in order.
    static const std::array<juce::String, 4>& guideTitles();
    static const std::array<juce::String, 4>& guideBodies();
    void setStatus (const juce::String& text);
    void setProgress (double p) { progress = p; }

    // A line that stands in for the engine's stage while a job runs (a song
    // refused because another capture is running); empty for none.
    void setRefusal (const juce::String& text) { refusal = text; }
    // Follows the capture engine: stems, enabled steps, status and fit lines.
    void refresh();
    // The timer's work while the tab shows: status line and model rows.
    void refreshOnTimer();
    void enableCancel (bool busy);

    // The stem chosen for the steps, or -1.
    int getSelectedStem() const;
    void selectStem (int stem);

    void setModelsPanelVisible (bool show);
    void applyFit();
    void sendToSong();
    void playSynthNote();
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

    // Alerts go through this hook so tests can see them instead of a window.
    std::function<void (const juce::String& title, const juce::String& message)> showAlert;

    // Read access for tests.
    juce::ComboBox* getStemSelector() const noexcept { return stemSelector; }
    juce::Label* getCaptureStatusLabel() const noexcept { return captureStatusLabel; }
    juce::Label* getFitResultLabel() const noexcept { return fitResultLabel; }
    juce::TextButton* getCaptureButton (const juce::String& text) const;
    const juce::OwnedArray<juce::TextButton>& getModelButtons() const noexcept { return modelButtons; }
    const juce::OwnedArray<juce::Label>& getModelStatusLabels() const noexcept { return modelStatusLabels; }
    juce::TextButton& getImportStemsButton() noexcept { return importStemsButton; }
    bool isModelsPanelVisible() const noexcept { return modelsPanelVisible; }

private:
    // The capture's strongest note of the selected stem, for Play real and Play synth.
    struct ReferenceNote
    {
        juce::AudioBuffer<float> buffer;
        double rate = 48000.0;
        int note = 60;
        double seconds = 0.5;
    };
    std::optional<ReferenceNote> referenceNote() const;
    void playRealNote();
    void releaseSynthNote();
    void chooseModelFile (const juce::String& id);
    void chooseStemModelFiles();
    void refreshModelRows();
    void paintGuide (juce::Graphics&, Rect area);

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
    double progress = 0.0;
    std::unique_ptr<juce::ProgressBar> captureProgressBar;
    juce::TextButton* captureCancelButton = nullptr;
    juce::TextButton* advancedModelsButton = nullptr;
    juce::OwnedArray<juce::TextButton> modelButtons;
    juce::OwnedArray<juce::Label> modelStatusLabels;
    juce::TextButton importStemsButton { "Import 4-stem set" };
    std::unique_ptr<juce::FileChooser> modelChooser;
    bool modelsPanelVisible = false;
    Rect guideArea, forcePublishArea; // guide: local; Force publish: editor
    juce::String fitSummary, refusal;
    // The "Play synth" note still to be released: its note-off is due after
    // the tab may be gone, so the destructor sends it (-1: none).
    int pendingSynthNote = -1;
};
} // namespace zorbel
