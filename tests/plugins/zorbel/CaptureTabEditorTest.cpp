// The Capture tab: what it shows where, the per-stem buttons against the
// real capture engine, auditioning, and the model imports.
#include "CaptureEditorFixture.h"

#include "Measure.h"

using namespace capturetest;

namespace
{
using CaptureTab = CaptureEditorFixture;

// Reads each component's own visible flag, which JUCE keeps apart from whether its parents are
// showing. An empty list gives false.
bool anyVisible (const std::vector<std::unique_ptr<juce::Component>>& list)
{
    for (const auto& c : list)
        if (c->isVisible())
            return true;
    return false;
}

// Not the opposite of anyVisible: a list with some visible and some hidden fails both this and a
// "none visible" check, and an empty list passes both.
bool allVisible (const std::vector<std::unique_ptr<juce::Component>>& list)
{
    for (const auto& c : list)
        if (! c->isVisible())
            return false;
    return true;
}
} // namespace

TEST_F (CaptureTab, ShowsOnlyOnTheProCaptureTabWithTheModelsPanelOnlyWhenOpen)
{
    {
        auto& e = open (true, 4);
        EXPECT_FALSE (anyVisible (e.getCaptureComponents()));
        // The Simple view keeps the panel's rows hidden: only the flag and
        // the caption change.
        e.setModelsPanelVisible (true);
        EXPECT_TRUE (e.isModelsPanelVisible());
        EXPECT_NE (e.getCaptureButton ("Hide models"), nullptr);
        EXPECT_FALSE (e.getImportStemsButton().isVisible());
        // The reference `e` points into the editor destroyed here, so its scope ends with this
        // block and the Pro part opens an editor of its own.
        editor.reset();
    }

    auto& e = open (false, 4);
    EXPECT_TRUE (allVisible (e.getCaptureComponents()));
    EXPECT_FALSE (e.getImportStemsButton().isVisible()) << "a new editor starts with the panel folded";
    // Calling onClick directly runs the handler without a mouse event. The button's caption
    // changes with the panel, so it has to be looked up by its new text to fold the panel again.
    e.getCaptureButton ("Advanced models")->onClick();
    EXPECT_TRUE (e.getImportStemsButton().isVisible());
    for (auto* label : e.getModelStatusLabels())
        EXPECT_TRUE (label->isVisible());
    e.getCaptureButton ("Hide models")->onClick();
    EXPECT_FALSE (e.getImportStemsButton().isVisible());

    // The panel is opened again first, so that its rows are hidden by the change of tab and not by
    // being folded.
    e.setModelsPanelVisible (true);
    e.setTab (5);
    EXPECT_FALSE (anyVisible (e.getCaptureComponents()));
    EXPECT_FALSE (e.getImportStemsButton().isVisible());
}

TEST_F (CaptureTab, ButtonsFollowTheEnginesStemsNotesAndFits)
{
    auto& e = open (false, 4);
    // Looks the button up by caption at each call and does not check for null, so the texts must
    // match the captions exactly.
    const auto enabled = [&e] (const char* text) { return e.getCaptureButton (text)->isEnabled(); };

    e.refreshCaptureUi();
    EXPECT_TRUE (enabled ("Load song"));
    for (const auto* text : { "Rebuild song", "Transcribe", "Fit instrument", "Apply fit", "Send to song", "Play real",
                              "Play synth", "Re-fit" })
        EXPECT_FALSE (enabled (text)) << text << " without a capture";
    EXPECT_EQ (e.getStemSelector()->getNumItems(), 0);
    EXPECT_EQ (e.getCaptureStatusLabel()->getText(), "Load a song to begin, or drop one anywhere on Zorbel.");

    setStem (2.0, notesOf (4), 2);
    {
        // The engine's lists are changed under its lock, which is released at the end of this
        // block, before the editor reads them.
        const juce::ScopedLock sl (engine().lock);
        engine().stems[1].neural = true;
        // The 1 is a stem index counted from 0, so this lane and its fit belong to the second
        // stem; the first stays without one.
        engine().laneCaptures.push_back ({ "Stem 2", 1, false, notesOf (4), wavetableFit ("lead"), -1 });
        engine().stageText = "Couldn't read that file.";
    }
    e.refreshCaptureUi();
    EXPECT_EQ (e.getStemSelector()->getItemText (1), "Stem 2 (neural)");
    EXPECT_EQ (e.getStemSelector()->getSelectedItemIndex(), 0) << "the selector follows the engine's stem";
    for (const auto* text : { "Rebuild song", "Transcribe", "Fit instrument", "Play real", "Play synth", "Re-fit" })
        EXPECT_TRUE (enabled (text)) << text;
    EXPECT_FALSE (enabled ("Apply fit")) << "stem 1 has no fit yet";
    // Sets the selector without running its change handler, so the refresh has to read it. The
    // engine's own stem has not moved, so the refresh must not pull the selector back to it.
    e.getStemSelector()->setSelectedItemIndex (1, juce::dontSendNotification);
    e.refreshCaptureUi();
    EXPECT_TRUE (enabled ("Apply fit")) << "stem 2 has a lane with a valid fit";
    EXPECT_TRUE (enabled ("Send to song"));
    EXPECT_EQ (e.getStemSelector()->getSelectedItemIndex(), 1) << "a hand-picked stem stays";

    // No job really runs: the flag alone must disable the buttons, including "Load song", which
    // was enabled even without a capture.
    engine().busy = true;
    e.refreshCaptureUi();
    for (const auto* text : { "Load song", "Rebuild song", "Transcribe", "Apply fit", "Play real", "Re-fit" })
        EXPECT_FALSE (enabled (text)) << text << " while a job runs";
    engine().busy = false;
}

TEST_F (CaptureTab, RefitFitsTheEnginesStemAndFitInstrumentTheSelectedOne)
{
    auto& e = open (false, 4);
    setStem (2.0, notesOf (4), 3);
    e.refreshCaptureUi();
    // The engine stays on stem 0 while the selector shows index 2, so the two buttons must act on
    // different stems.
    e.getStemSelector()->setSelectedItemIndex (2, juce::dontSendNotification);

    const auto selectedStem = [this]
    {
        const juce::ScopedLock sl (engine().lock);
        return engine().selectedStem;
    };

    // Re-fit has to come first: once Fit instrument has run, the engine's stem is 2 as well and
    // the buttons could no longer be told apart.
    e.getCaptureButton ("Re-fit")->onClick();
    ASSERT_TRUE (finishJob());
    EXPECT_EQ (selectedStem(), 0) << "Re-fit works on the stem the engine last worked on";
    EXPECT_EQ (e.getStemSelector()->getSelectedItemIndex(), 2);

    e.getCaptureButton ("Fit instrument")->onClick();
    ASSERT_TRUE (finishJob());
    EXPECT_EQ (selectedStem(), 2) << "Fit instrument works on the selector's stem";
}

TEST_F (CaptureTab, PlayRealSoundsTheStemsNoteAndPlaySynthStopsIt)
{
    auto& e = open (false, 4);
    p->prepareToPlay (fs, 512);
    // Each call plays on from where the last one stopped, and only the left channel is returned.
    const auto render = [this] (double seconds)
    {
        juce::AudioBuffer<float> out (2, (int) (seconds * fs));
        out.clear();
        testsupport::runInHostBlocks (*p, out, 512);
        return testsupport::channel (out, 0);
    };

    // No notes: nothing to play.
    setStem (2.0, {});
    e.getCaptureButton ("Play real")->onClick();
    EXPECT_LT (testsupport::rmsDb (render (0.3)), -90.0f);

    // The pitch, 45, is the one the keyboard check at the end looks for.
    setStem (2.0, { { 0.5, 0.5, 45, 0.9f } });
    e.getCaptureButton ("Play real")->onClick();
    EXPECT_GT (testsupport::rmsDb (render (0.3)), -40.0f) << "the stem's note, as recorded";

    e.getCaptureButton ("Play synth")->onClick();
    // No block is rendered after the click, so both the emptied slot and the key going down must
    // be the work of the click itself.
    EXPECT_EQ (p->engine.auditionSlot.current(), nullptr) << "the recorded note stops for the synth's";
    EXPECT_TRUE (p->keyboardState.isNoteOn (1, 45));
}

TEST_F (CaptureTab, TheFourStemImportSortsFilesIntoRolesByName)
{
    struct Case
    {
        const char* what;
        juce::StringArray names;
        juce::StringArray roles; // vocals, drums, bass, other; "" for none
    };
    // Two rules settle the doubtful names. A file that fits both vocals and drums goes to vocals,
    // so "vocal_drum" leaves "drums" its own role; and when two files fit one role, the later in
    // the list replaces the earlier.
    const std::vector<Case> cases {
        { "any letter case", { "Vocals.onnx", "DRUMS.onnx", "Bass.onnx", "sep-OTHER.onnx" },
          { "Vocals", "DRUMS", "Bass", "sep-OTHER" } },
        { "the later of two bass files", { "bass-a.onnx", "vocals.onnx", "drums.onnx", "other.onnx", "bass-b.onnx" },
          { "vocals", "drums", "bass-b", "other" } },
        { "vocal before drum", { "vocal_drum.onnx", "drums.onnx", "bass.onnx", "other.onnx" },
          { "vocal_drum", "drums", "bass", "other" } },
        { "names without a role", { "readme.onnx", "piano.onnx", "bass.onnx" }, { "", "", "bass", "" } },
        { "cancelled", {}, { "", "", "", "" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::Array<juce::File> files;
        // This only builds a path, and no such file is created: the sorting has nothing but the
        // names to go by.
        for (const auto& name : c.names)
            files.add (folder.getChildFile (name));
        const auto roles = ZorbelEditor::sortStemModelFiles (files);
        // A role without a file holds an empty File, whose name is "", which is what the table
        // gives for it.
        for (size_t i = 0; i < roles.size(); ++i)
            EXPECT_EQ (roles[i].getFileNameWithoutExtension(), c.roles[(int) i]) << i;
    }
}
