// The Capture tab: what it shows where, the per-stem buttons against the
// real capture engine, auditioning, and the model imports.
#include "CaptureEditorFixture.h"
#include "zorbel/capture/OnnxModel.h"

#include "Measure.h"

using namespace capturetest;

namespace
{
using CaptureTab = CaptureEditorFixture;

// An empty list gives false. isVisible reads each component's own flag and ignores its parents, so
// the result shows what the tab set on its components, whatever the editor around them does.
bool anyVisible (const std::vector<std::unique_ptr<juce::Component>>& list)
{
    for (const auto& c : list)
        if (c->isVisible())
            return true;
    return false;
}

// An empty list gives true, the mirror of anyVisible: each returns early at the first component
// that decides the answer.
bool allVisible (const std::vector<std::unique_ptr<juce::Component>>& list)
{
    for (const auto& c : list)
        if (! c->isVisible())
            return false;
    return true;
}

// Writes four bytes of text, so the file exists but holds no model. That is enough where an import
// is checked for its files being there, and a second call with the same name just overwrites the
// first.
juce::File touch (const juce::File& folder, const juce::String& name)
{
    const auto file = folder.getChildFile (name);
    file.replaceWithText ("onnx");
    return file;
}
} // namespace

TEST_F (CaptureTab, ShowsOnlyOnTheProCaptureTabWithTheModelsPanelOnlyWhenOpen)
{
    {
        // This reference dies with the editor at the end of the block, which is why the block ends
        // the scope of `e` too.
        auto& e = open (true, 4);
        EXPECT_FALSE (anyVisible (e.getCaptureTab().getComponents()));
        // The Simple view keeps the panel's rows hidden: only the flag and
        // the caption change.
        e.getCaptureTab().setModelsPanelVisible (true);
        EXPECT_TRUE (e.getCaptureTab().isModelsPanelVisible());
        EXPECT_NE (e.getCaptureTab().getCaptureButton ("Hide models"), nullptr);
        EXPECT_FALSE (e.getCaptureTab().getImportStemsButton().isVisible());
        // open() builds the new editor before its assignment drops the old one, so without this
        // reset two editors would share the processor for a moment. It also makes the folded panel
        // below the state of a fresh tab.
        editor.reset();
    }

    auto& e = open (false, 4);
    EXPECT_TRUE (allVisible (e.getCaptureTab().getComponents()));
    EXPECT_FALSE (e.getCaptureTab().getImportStemsButton().isVisible()) << "a new editor starts with the panel folded";
    // Buttons are looked up by their present caption, and this one's caption flips with the panel:
    // "Advanced models" while folded, "Hide models" while open. Calling onClick directly runs the
    // handler at once, without a mouse event and without regard to whether the button is enabled.
    e.getCaptureTab().getCaptureButton ("Advanced models")->onClick();
    EXPECT_TRUE (e.getCaptureTab().getImportStemsButton().isVisible());
    for (auto* label : e.getCaptureTab().getModelStatusLabels())
        EXPECT_TRUE (label->isVisible());
    e.getCaptureTab().getCaptureButton ("Hide models")->onClick();
    EXPECT_FALSE (e.getCaptureTab().getImportStemsButton().isVisible());

    // The panel is left open on purpose before the tab changes: the import button must then be
    // hidden by the tab, not by the fold flag.
    e.getCaptureTab().setModelsPanelVisible (true);
    e.setTab (5);
    EXPECT_FALSE (anyVisible (e.getCaptureTab().getComponents()));
    EXPECT_FALSE (e.getCaptureTab().getImportStemsButton().isVisible());
}

TEST_F (CaptureTab, ButtonsFollowTheEnginesStemsNotesAndFits)
{
    auto& e = open (false, 4);
    // The lookup's result is dereferenced unchecked, so each text passed in must match the caption
    // a button carries at that moment.
    const auto enabled = [&e] (const char* text) { return e.getCaptureTab().getCaptureButton (text)->isEnabled(); };

    // No job has run and so no broadcast has arrived. Here and below, the refresh is called by
    // hand after each change to the engine's state, or the buttons would still show the state
    // before it.
    e.getCaptureWorkflow().refreshCaptureUi();
    EXPECT_TRUE (enabled ("Load song"));
    for (const auto* text : { "Rebuild song", "Transcribe", "Fit instrument", "Apply fit", "Send to song", "Play real",
                              "Play synth", "Re-fit" })
        EXPECT_FALSE (enabled (text)) << text << " without a capture";
    EXPECT_EQ (e.getCaptureTab().getStemSelector()->getNumItems(), 0);
    EXPECT_EQ (e.getCaptureTab().getCaptureStatusLabel()->getText(), "Load a song to begin, or drop one anywhere on Zorbel.");

    // Two stems, four notes, and the engine's own stem at index 0. The lane added below carries
    // index 1, so of the two stems just the second has a fit to apply.
    setStem (2.0, notesOf (4), 2);
    {
        const juce::ScopedLock sl (engine().lock);
        engine().stems[1].neural = true;
        engine().laneCaptures.push_back ({ "Stem 2", 1, false, notesOf (4), wavetableFit ("lead"), -1 });
        engine().stageText = "Couldn't read that file.";
    }
    e.getCaptureWorkflow().refreshCaptureUi();
    EXPECT_EQ (e.getCaptureTab().getStemSelector()->getItemText (1), "Stem 2 (neural)");
    EXPECT_EQ (e.getCaptureTab().getStemSelector()->getSelectedItemIndex(), 0) << "the selector follows the engine's stem";
    for (const auto* text : { "Rebuild song", "Transcribe", "Fit instrument", "Play real", "Play synth", "Re-fit" })
        EXPECT_TRUE (enabled (text)) << text;
    EXPECT_FALSE (enabled ("Apply fit")) << "stem 1 has no fit yet";
    // Item indices start at 0, so 1 is "Stem 2". With dontSendNotification no listener hears of
    // the change: the refresh that follows has to read the pick from the selector itself.
    e.getCaptureTab().getStemSelector()->setSelectedItemIndex (1, juce::dontSendNotification);
    e.getCaptureWorkflow().refreshCaptureUi();
    EXPECT_TRUE (enabled ("Apply fit")) << "stem 2 has a lane with a valid fit";
    EXPECT_TRUE (enabled ("Send to song"));
    EXPECT_EQ (e.getCaptureTab().getStemSelector()->getSelectedItemIndex(), 1) << "a hand-picked stem stays";

    // The flag is raised by hand with no job behind it, so the buttons can be checked without
    // racing a worker thread. Nothing else would lower it, hence the explicit reset at the end.
    engine().busy = true;
    e.getCaptureWorkflow().refreshCaptureUi();
    for (const auto* text : { "Load song", "Rebuild song", "Transcribe", "Apply fit", "Play real", "Re-fit" })
        EXPECT_FALSE (enabled (text)) << text << " while a job runs";
    engine().busy = false;
}

TEST_F (CaptureTab, RefitFitsTheEnginesStemAndFitInstrumentTheSelectedOne)
{
    auto& e = open (false, 4);
    // Three stems put the engine on index 0 while the selector is moved to 2. The two indices must
    // differ, or both buttons would fit the same stem and the test could not tell which index each
    // one reads.
    setStem (2.0, notesOf (4), 3);
    e.getCaptureWorkflow().refreshCaptureUi();
    e.getCaptureTab().getStemSelector()->setSelectedItemIndex (2, juce::dontSendNotification);

    const auto selectedStem = [this]
    {
        // The engine's state is shared with its job thread, so the index is copied out under the
        // lock.
        const juce::ScopedLock sl (engine().lock);
        return engine().selectedStem;
    };

    // Re-fit has to come first. Fit instrument leaves the engine on stem 2, and after that the
    // engine's index and the selector's would agree.
    e.getCaptureTab().getCaptureButton ("Re-fit")->onClick();
    ASSERT_TRUE (finishJob());
    EXPECT_EQ (selectedStem(), 0) << "Re-fit works on the stem the engine last worked on";
    EXPECT_EQ (e.getCaptureTab().getStemSelector()->getSelectedItemIndex(), 2);

    // The selector still stands at 2 although Re-fit's broadcasts have been let through by
    // finishJob, so this click starts from the hand-picked stem while the engine is still on 0.
    e.getCaptureTab().getCaptureButton ("Fit instrument")->onClick();
    ASSERT_TRUE (finishJob());
    EXPECT_EQ (selectedStem(), 2) << "Fit instrument works on the selector's stem";
}

TEST_F (CaptureTab, PlayRealSoundsTheStemsNoteAndPlaySynthStopsIt)
{
    auto& e = open (false, 4);
    // The processor must be prepared before it renders, with a block size that matches the 512
    // frames render() feeds it.
    p->prepareToPlay (fs, 512);
    // Runs the processor over a cleared buffer and returns the left channel. At 48 kHz, 0.3
    // seconds is 14400 frames. Each call carries on from the processor's current state, so a sound
    // started by a click is heard in the next render.
    const auto render = [this] (double seconds)
    {
        juce::AudioBuffer<float> out (2, (int) (seconds * fs));
        out.clear();
        testsupport::runInHostBlocks (*p, out, 512);
        return testsupport::channel (out, 0);
    };

    // No notes: nothing to play.
    setStem (2.0, {});
    // The stem has audio but no note to mark a slice of it. Silence is measured first, before any
    // audition has started that could ring on into this render.
    e.getCaptureTab().getCaptureButton ("Play real")->onClick();
    EXPECT_LT (testsupport::rmsDb (render (0.3)), -90.0f);

    // One note from 0.5 to 1.0 seconds, pitch 45, well inside the two-second stem. The generated
    // song sounds all the way through, so the slice under the note has a level to measure.
    setStem (2.0, { { 0.5, 0.5, 45, 0.9f } });
    e.getCaptureTab().getCaptureButton ("Play real")->onClick();
    EXPECT_GT (testsupport::rmsDb (render (0.3)), -40.0f) << "the stem's note, as recorded";

    // The recorded note is still in the audition slot at this point. The synth's note goes through
    // the keyboard state on channel 1, at the pitch of the transcribed note, so both halves of the
    // handover can be read without another render.
    e.getCaptureTab().getCaptureButton ("Play synth")->onClick();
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
    // "sep-OTHER.onnx" shows that the role may stand anywhere in the name. With bass-a and bass-b
    // the later file replaces the earlier one. "vocal_drum.onnx" matches two roles and goes to
    // vocals, which leaves the drums place to drums.onnx.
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
        // These paths are never created on disk: the sorting goes by name alone, and a check that
        // the files exist belongs to the import.
        for (const auto& name : c.names)
            files.add (folder.getChildFile (name));
        const auto roles = zorbel::CaptureTab::sortStemModelFiles (files);
        // A role without a file holds a default File, whose name is empty, so "" in the table
        // matches it.
        for (size_t i = 0; i < roles.size(); ++i)
            EXPECT_EQ (roles[i].getFileNameWithoutExtension(), c.roles[(int) i]) << i;
    }
}

TEST_F (CaptureTab, AnIncompleteFourStemSetSaysNeedFourModels)
{
    auto& e = open (false, 4);
    struct Case
    {
        const char* what;
        juce::StringArray names;
        bool exist;
        const char* title;
    };
    // The first three cases each stop the import on a different ground: nothing chosen, a role
    // left empty, and four roles filled by paths that do not exist. The last one gets past all of
    // these.
    const std::vector<Case> cases {
        { "cancelled", {}, true, "Need four models" },
        { "three roles", { "vocals.onnx", "drums.onnx", "bass.onnx" }, true, "Need four models" },
        { "files that are gone", { "vocals.onnx", "drums.onnx", "bass.onnx", "other.onnx" }, false, "Need four models" },
        { "a complete set", { "Vocals.onnx", "drums.onnx", "bass.onnx", "other.onnx" }, true, "Installing models" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The alerts pile up in the fixture, and each case expects exactly one.
        alerts.clear();
        juce::Array<juce::File> files;
        // The cases share one folder, and the case before has already written vocals.onnx,
        // drums.onnx and bass.onnx there. The prefix keeps the missing set from finding them.
        // "gone-vocals.onnx" still sorts into vocals, so the refusal comes from the missing files,
        // not from the names.
        for (const auto& name : c.names)
            files.add (c.exist ? touch (folder, name) : folder.getChildFile ("gone-" + name));
        e.getCaptureTab().importStemModels (files);
        ASSERT_EQ (alerts.size(), 1u);
        EXPECT_EQ (alerts[0].first, c.title);
    }
}

TEST_F (CaptureTab, ModelRowsShowEachRegistryState)
{
    auto& e = open (false, 4);
    auto& registry = p->modelManager;
    ASSERT_GT (e.getCaptureTab().getModelStatusLabels().size(), 0);
    ASSERT_EQ (e.getCaptureTab().getModelButtons().size(), e.getCaptureTab().getModelStatusLabels().size());

    // The first row: the one model with a download address. Its file, big
    // enough, is what the registry's refresh reads as installed.
    zorbel::capture::ModelManager::Entry entry;
    {
        // The entry is copied under the lock, so its label, file name and size can be used below
        // without holding it.
        const juce::ScopedLock sl (registry.lock);
        entry = registry.entries.front();
    }
    ASSERT_FALSE (entry.url.isEmpty());
    const auto file = registry.getFolder().getChildFile (entry.fileName);
    // Whether the ONNX runtime loads depends on the build and machine running the test, so the
    // table holds the expected texts for both.
    const bool runtime = zorbel::capture::ort::ensureLoaded();

    struct Case
    {
        int state;
        bool fileThere;
        juce::String status, caption;
        bool enabled;
    };
    const auto dot = zorbel::dotSeparator;
    // State 4 comes with a full-size file in place: a failed model must stay failed, not turn into
    // "Ready" because its file is there. Without the runtime, states 0, 3 and 4 all read "Needs
    // the ONNX runtime build" with an enabled "Download", while 1 and 2 still show their work.
    const std::vector<Case> cases {
        { 0, false, runtime ? "Not installed" : "Needs the ONNX runtime build", "Download", true },
        { 1, false, "Downloading", "Working", false },
        { 2, false, "Importing", "Working", false },
        { 3, true, runtime ? "Ready" : "Needs the ONNX runtime build", runtime ? "Ready" : "Download", ! runtime },
        { 4, true, runtime ? "Failed: no graph" : "Needs the ONNX runtime build", "Download", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.state);
        // Each case starts without the file, or the one written for an earlier case would make the
        // model look installed.
        file.deleteFile();
        // The vector is zero-filled and lives until the end of this statement, so the pointer
        // stays valid for the write. The content is no model; its size is what counts here.
        if (c.fileThere)
            file.replaceWithData (std::vector<char> ((size_t) entry.minBytes).data(), (size_t) entry.minBytes);
        {
            const juce::ScopedLock sl (registry.lock);
            auto& live = registry.entries.front();
            // State 3 is not written directly. The entry is put back to 0, and the refresh has to
            // find the file and raise it to 3 itself; otherwise the test would just read back its
            // own value. The message is set for each case, but only the failed row with the
            // runtime present shows it.
            live.state = c.state == 3 ? 0 : c.state;
            live.message = "no graph";
        }
        // Called directly so the rows are refreshed now, not at the timer's next tick.
        e.timerCallback();
        EXPECT_EQ (e.getCaptureTab().getModelStatusLabels()[0]->getText(), entry.label + dot + c.status);
        EXPECT_EQ (e.getCaptureTab().getModelButtons()[0]->getButtonText(), c.caption);
        EXPECT_EQ (e.getCaptureTab().getModelButtons()[0]->isEnabled(), c.enabled);
    }
    // The file lies in the registry's folder, which TearDown does not delete. Left behind, it
    // could make the model look installed to whatever uses that folder next.
    file.deleteFile();
}

TEST_F (CaptureTab, EveryModelRowKeepsAUsableHeightAtEverySize)
{
    auto& e = open (false, 4);
    auto& tab = e.getCaptureTab();
    // The rows are placed on the models card, which takes the last place in the card list while
    // the panel is open. Folded, that place belongs to the "How capture works" card.
    tab.getCaptureButton ("Advanced models")->onClick();
    const auto& buttons = tab.getModelButtons();
    const auto& labels = tab.getModelStatusLabels();
    ASSERT_EQ (buttons.size(), 6) << "every model the registry knows has a row";
    for (const auto& size : { juce::Point<int> (ZorbelEditor::minWidth, ZorbelEditor::minHeight), juce::Point<int> (1360, 800),
                              juce::Point<int> (ZorbelEditor::maxWidth, ZorbelEditor::maxHeight) })
    {
        SCOPED_TRACE (size.toString());
        e.setSize (size.x, size.y);
        uitest::pumpMessages (20);
        // The keyboard takes height from the tab, so the rows are to be measured with it showing.
        ASSERT_TRUE (e.getKeyboard().isVisible());
        const auto& cards = e.getCards();
        ASSERT_EQ (cards.back().second, "Optional models");
        const auto card = cards.back().first;
        std::vector<juce::Rectangle<int>> placed;
        for (int i = 0; i < buttons.size(); ++i)
        {
            SCOPED_TRACE (labels[i]->getText());
            // Bounds are brought into the editor's coordinates, where the card's rectangle lies,
            // so that components with different parents can be compared.
            const auto button = e.getLocalArea (buttons[i], buttons[i]->getLocalBounds());
            const auto label = e.getLocalArea (labels[i], labels[i]->getLocalBounds());
            EXPECT_EQ (button.getHeight(), 28);
            EXPECT_GE (label.getHeight(), 28);
            EXPECT_GE (label.getWidth(), 320) << "room for the model's name and state";
            EXPECT_TRUE (card.contains (button) && card.contains (label));
            // Each row is tested against all rows placed before it, then added: the sixth meets
            // ten rectangles. Rectangles that merely share an edge do not intersect, so rows may
            // touch.
            for (const auto& other : placed)
                EXPECT_FALSE (other.intersects (button) || other.intersects (label));
            placed.push_back (button);
            placed.push_back (label);
        }
        uitest::writeTestPng (uitest::render (e), "zorbel-models-" + juce::String (size.x) + "x" + juce::String (size.y) + ".png");
    }
}

TEST_F (CaptureTab, TheGuideFillsItsCardAndItsTextFitsAtEverySize)
{
    auto& e = open (false, 4);
    for (const bool summary : { false, true })
        for (const auto& size : { juce::Point<int> (ZorbelEditor::minWidth, ZorbelEditor::minHeight), juce::Point<int> (1360, 800),
                                  juce::Point<int> (ZorbelEditor::maxWidth, ZorbelEditor::maxHeight) })
        {
            SCOPED_TRACE (size.toString() + (summary ? " with a summary" : ""));
            // A fit's score brings the last capture's line under the steps.
            engine().fitScore.store (summary ? 72 : -1);
            // Score and verdict change together: 72 with 2 is an accepted fit, -1 with 0 is no fit
            // so far. Both are set before the resize, so the layout and the picture that follow
            // already see them.
            engine().publishState.store (summary ? 2 : 0);
            e.setSize (size.x, size.y);
            uitest::pumpMessages (20);
            const auto& cards = e.getCards();
            ASSERT_EQ (cards.back().second, "How capture works");
            const auto card = cards.back().first;
            const auto image = uitest::render (e);
            uitest::writeTestPng (image, "zorbel-guide-" + juce::String (size.x) + "x" + juce::String (size.y)
                                             + (summary ? "-summary" : "") + ".png");

            // Rows below the card's title (above the summary's line and the
            // gap to it) that show anything but the card.
            const juce::Rectangle<int> inner (card.getX() + 10, card.getY() + 34, card.getWidth() - 20, card.getHeight() - 46);
            // `inner` leaves 10 pixels at each side, 34 at the top and 12 at the bottom; the
            // summary takes 28 more. A card 400 high gives 354 rows, or 326 with a summary, of
            // which 293 must show something.
            const auto steps = inner.withTrimmedBottom (summary ? 28 : 0);
            int shown = 0;
            for (int y = steps.getY(); y < steps.getBottom(); ++y)
            {
                // The reference pixel is taken from the same row, 5 pixels in from the card's edge
                // and so outside `inner`. A background that changes shade from top to bottom is
                // therefore not counted as content.
                const auto plain = image.getPixelAt (card.getX() + 5, y);
                bool any = false;
                for (int x = inner.getX(); x < inner.getRight() && ! any; ++x)
                {
                    const auto c = image.getPixelAt (x, y);
                    // A channel must differ by more than 4 of 255 levels, so slight shading passes
                    // for background. The first such pixel settles the row and ends the scan.
                    any = std::abs (c.getRed() - plain.getRed()) > 4 || std::abs (c.getGreen() - plain.getGreen()) > 4
                       || std::abs (c.getBlue() - plain.getBlue()) > 4;
                }
                shown += any ? 1 : 0;
            }
            EXPECT_GE (shown, steps.getHeight() * 9 / 10) << "rows of the card left empty";

            // Each step's title on one line and its text within its lines.
            const auto l = zorbel::layoutCaptureGuide (card, summary);
            ASSERT_EQ (l.steps.size(), 4u);
            // Both fonts use the heights the layout chose for this card, so the text is measured
            // at the size meant for these rectangles, not at a fixed one.
            const auto titleFont = nui::ds::display (l.titleHeight, false);
            const auto bodyFont = nui::ds::font (l.bodyHeight, nui::ds::Weight::regular);
            for (size_t i = 0; i < 4; ++i)
            {
                const auto& step = l.steps[i];
                EXPECT_TRUE (inner.contains (step.tile));
                EXPECT_LE (titleFont.getStringWidthFloat (zorbel::CaptureTab::guideTitles()[i]), (float) step.title.getWidth());
                juce::AttributedString text;
                text.append (zorbel::CaptureTab::guideBodies()[i], bodyFont);
                // The body is wrapped at the step's real width, and the resulting line count is
                // held against the number the layout reserved. The extra pixel of height allows
                // for rounding, as text heights are fractional and the rectangles are whole
                // pixels.
                juce::TextLayout layout;
                layout.createLayout (text, (float) step.body.getWidth());
                EXPECT_LE (layout.getNumLines(), l.bodyLines) << zorbel::CaptureTab::guideBodies()[i];
                EXPECT_LE (layout.getHeight(), (float) step.body.getHeight() + 1.0f);
            }
        }
}
