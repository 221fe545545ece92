/*
 * Exercises the editor against a live processor, both held by a shared fixture. A typical test
 * sets parameters or plays a signal, opens the editor, acts on a control, then reads back
 * parameters, captions, bounds or gesture counts. Gesture counters are created after opening, so
 * they record only what the tested action does, and changes that arrive through the message queue
 * need pumpMessages before they are checked. The longest test takes Auto fix from a noisy voice to
 * its proposal and, where the built plug-in is configured, plays that proposal through it. The
 * ring-buffer copy that feeds the spectrum is also tested on its own.
 */
#include "brackwell/HeroCaption.h"
#include "brackwell/PluginEditor.h"
#include "tools/common/Speech.h"

#include "EditorFixture.h"
#include "Measure.h"
#include "RunTool.h"
#include "Signals.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

using namespace effecthost;
using uitest::GestureCounter;
using uitest::pumpMessages;

namespace
{
// The two lists overlap but differ: the dial moves level, which Auto fix leaves alone, while Auto
// fix also sets declip, hum and width, which the dial must not touch.
const char* const heroTargets[] = { "fix", "nr", "declick", "room", "boxy", "harsh", "level", "body", "air" };
const char* const autoFixTargets[] = { "fix", "nr", "declick", "declip", "hum", "room", "boxy", "harsh", "body", "air", "width" };

using EditorTest = testsupport::EditorFixture<BrackwellProcessor, BrackwellEditor>;
} // namespace

TEST_F (EditorTest, OpensInTheSimpleViewWithoutChangingAnyParameter)
{
    auto& e = openUntouched();
    EXPECT_TRUE (e.isSimpleView());
    expectSize (e, { 1220, 720, 1060, 640, 1700, 1000 });

    // "Voice Memo Gold" uses the denoiser, so the Repair tools start open.
    EXPECT_TRUE (e.isRepairOpen());
    EXPECT_EQ (e.repairButton().getSubText(), "Hide tools");

    // Every window is centred on its target: the dial reads 50.
    struct Window
    {
        const char* id;
        float from, to;
    };
    // With fix at 65 the window reaches 22.5 to either side, giving 42.5 to 87.5, and halfway
    // along it is 65 again. Level sits at 35 with 17.5 to either side.
    for (const auto& w : { Window { "fix", 42.5f, 87.5f }, Window { "level", 17.5f, 52.5f }, Window { "declick", 0.0f, 30.0f } })
    {
        EXPECT_FLOAT_EQ (mapping (w.id).from, w.from) << w.id;
        EXPECT_FLOAT_EQ (mapping (w.id).to, w.to) << w.id;
    }
    EXPECT_NEAR (e.heroDial().getValue(), 50.0, 0.5);

    EXPECT_EQ (e.heroDial().getCaption(), "Play a vocal to hear the fix");
    EXPECT_EQ (e.bypassVeil().getBounds(), e.getLocalBounds());
    EXPECT_EQ (e.heroDial().getBounds(), juce::Rectangle<int> (400, 83, 420, 338));
    ASSERT_EQ (e.traceView().lanes.size(), 1u);
    EXPECT_EQ (e.traceView().lanes[0].name, "Level");
    EXPECT_EQ (e.traceView().title, "Gain reduction");
}

TEST_F (EditorTest, RepairToolsInUseOpenTheRepairSection)
{
    struct Case
    {
        float nr, others;
        bool open;
    };
    // The limit is strict: denoise at 0.6 opens the section, while all four tools at exactly 0.5
    // still count as off.
    for (const auto& c : { Case { 0.6f, 0.0f, true }, Case { 0.5f, 0.5f, false }, Case { 0.0f, 0.0f, false } })
    {
        freshProcessor();
        set ("simple", 0.0f);
        set ("nr", c.nr);
        for (auto* id : { "declick", "declip", "hum" })
            set (id, c.others);
        auto& e = open();
        EXPECT_FALSE (e.isSimpleView());
        EXPECT_EQ (e.isRepairOpen(), c.open) << c.nr;
        EXPECT_EQ (e.repairButton().getSubText(), c.open ? "Hide tools" : "Show tools");
        // Knobs 5 to 8 belong to the four repair tools, and they appear and vanish together with
        // the section's area.
        for (int k = 5; k < 9; ++k)
            EXPECT_EQ (e.knob (k).isVisible(), c.open) << k;
        EXPECT_EQ (e.getSectionAreas().size(), c.open ? 3u : 2u);
        // Called by hand so the next case starts without this one's editor. The test framework
        // calls it once more after the body, so it has to tolerate running twice.
        TearDown();
    }
}

TEST_F (EditorTest, BKeyTogglesBypassInOneGesturePerPress)
{
    expectBypassKey (open());
}

TEST_F (EditorTest, ModeToggleSwitchesBetweenSimpleAndPro)
{
    auto& e = open();
    // Counts afresh at each call, so the same lambda serves before and after every switch of view.
    auto visibleKnobs = [&] {
        int n = 0;
        for (int k = 0; k < BrackwellEditor::numKnobs; ++k)
            n += e.knob (k).isVisible() ? 1 : 0;
        return n;
    };
    EXPECT_EQ (visibleKnobs(), 0);
    EXPECT_FALSE (e.levelsCard().isVisible());
    EXPECT_FALSE (e.cellFxButton().isVisible());
    EXPECT_EQ (e.compareStrip().getBounds(), juce::Rectangle<int> (16, 676, 52, 44));

    // triggerClick only posts a message, so nothing has changed until the queue is pumped.
    e.modeToggle().proButton().triggerClick();
    pumpMessages (100);
    ASSERT_FALSE (e.isSimpleView());
    EXPECT_EQ (plain ("simple"), 0.0f);
    EXPECT_FALSE (e.heroDial().isVisible());
    EXPECT_FALSE (e.detailsButton().isVisible());
    EXPECT_TRUE (e.levelsCard().isVisible());
    EXPECT_TRUE (e.spectrumView().isVisible());
    EXPECT_TRUE (e.emulateMicSelector().box.isVisible());
    EXPECT_TRUE (e.compareStrip().matchButton().isVisible());
    EXPECT_EQ (visibleKnobs(), 13);  // Repair is open at the start-up preset
    EXPECT_EQ (e.compareStrip().getBounds(), juce::Rectangle<int> (16, 676, 622, 44));
    // Five knobs of 85 take 425 of the 427 pixels available. The 2 left over are split, so the
    // first knob starts at 26 + 1 = 27.
    EXPECT_EQ (e.knob (0).getBounds(), juce::Rectangle<int> (26 + (427 - 5 * 85) / 2, 178, 85, 124));
    // Pro shows the Ess and Harsh lanes without Details.
    EXPECT_EQ (e.traceView().lanes.size(), 3u);

    e.setRepairOpen (false);
    // Closing Repair takes away its four knobs, 13 - 4 = 9.
    EXPECT_EQ (visibleKnobs(), 9);
    // The list of areas holds visible sections only, so this index maps a position back to its
    // section. With Repair, number 1, closed, the second area is section 2.
    EXPECT_EQ (e.getSectionAreaIndex(), (std::vector<int> { 0, 2 }));
    EXPECT_EQ (e.getSectionAreas()[0], juce::Rectangle<int> (16, 122, 653, 215));

    // Externally (automation, host) changing "simple" switches the view too.
    setWithGesture ("simple", 1.0f);
    pumpMessages (100);
    EXPECT_TRUE (e.isSimpleView());
    EXPECT_EQ (visibleKnobs(), 0);
    EXPECT_TRUE (e.getSectionAreas().empty());
    EXPECT_TRUE (e.heroDial().isVisible());
}

TEST_F (EditorTest, PresetStepsApplyNeighboursAndRecentreTheDial)
{
    auto& e = open();
    ASSERT_EQ (presetName(), "Voice Memo Gold");

    // Stepping to a preset must also move the dial's windows: fix at 72 gives 49.5 to 94.5, so the
    // dial stays at 50 although the parameters jumped.
    e.presetBrowser().next();
    EXPECT_EQ (presetName(), "Discord Talk");
    EXPECT_FLOAT_EQ (plain ("fix"), 72.0f);
    EXPECT_FLOAT_EQ (mapping ("fix").from, 49.5f);
    EXPECT_FLOAT_EQ (mapping ("fix").to, 94.5f);
    EXPECT_NEAR (e.heroDial().getValue(), 50.0, 0.5);

    // Two steps back, since the first only returns to the start-up preset. De-click's window of 10
    // to 40 is centred on 25.
    e.presetBrowser().previous();
    e.presetBrowser().previous();
    EXPECT_EQ (presetName(), "AirPods Save");
    EXPECT_FLOAT_EQ (plain ("fix"), 75.0f);
    EXPECT_FLOAT_EQ (mapping ("fix").from, 52.5f);
    EXPECT_FLOAT_EQ (mapping ("declick").from, 10.0f);
    EXPECT_FLOAT_EQ (mapping ("declick").to, 40.0f);
}

TEST_F (EditorTest, HeroDialWritesAllNineTargetsInOneGestureEach)
{
    auto& e = open();
    // Created after opening and before the drag, so its counts cover the drag alone.
    GestureCounter gestures (*p);
    dragHeroDial();

    expectDialMovedItsTargets (gestures, heroTargets);
    for (auto* id : heroTargets)
        EXPECT_GT (gestures.changesOf (id), 0) << id;
    // A drag must leave these alone, otherwise it would overwrite choices the user made elsewhere.
    for (auto* id : { "declip", "hum", "width", "output", "mode", "target", "cell" })
        EXPECT_EQ (gestures.changesOf (id), 0) << id;
    EXPECT_GT (e.heroDial().getValue(), 60.0);
}

TEST_F (EditorTest, DetailsAddAndRemoveTheEssAndHarshLanes)
{
    auto& e = open();
    EXPECT_FALSE (e.spectrumView().isVisible());
    e.toggleDetails();
    EXPECT_TRUE (e.areDetailsShown());
    EXPECT_EQ (e.detailsButton().getSubText(), "Hide ess and harsh");
    EXPECT_TRUE (e.spectrumView().isVisible());
    // The two views share the row: the spectrum ends at 24 + 586 = 610, a gap of 12 follows, and
    // the trace ends at 622 + 574 = 1196, leaving the same 24 margin on the right of the 1220
    // window.
    EXPECT_EQ (e.spectrumView().getBounds(), juce::Rectangle<int> (24, 513, 586, 147));
    EXPECT_EQ (e.traceView().getBounds(), juce::Rectangle<int> (622, 513, 574, 147));
    ASSERT_EQ (e.traceView().lanes.size(), 3u);
    EXPECT_EQ (e.traceView().lanes[1].name, "Ess");
    EXPECT_EQ (e.traceView().lanes[2].name, "Harsh");

    e.toggleDetails();
    EXPECT_EQ (e.detailsButton().getSubText(), "Ess and harsh");
    EXPECT_EQ (e.traceView().lanes.size(), 1u);
    EXPECT_FALSE (e.spectrumView().isVisible());
}

TEST_F (EditorTest, SettingTheRepairStateItAlreadyHasDoesNotRelayout)
{
    set ("simple", 0.0f);
    auto& e = open();
    ASSERT_TRUE (e.isRepairOpen());
    // These bounds are a marker no layout would produce. If they survive the call, no layout pass
    // ran; the real change afterwards must overwrite them.
    e.knob (0).setBounds (1, 2, 3, 4);
    e.setRepairOpen (true);
    EXPECT_EQ (e.knob (0).getBounds(), juce::Rectangle<int> (1, 2, 3, 4));
    e.setRepairOpen (false);
    EXPECT_NE (e.knob (0).getBounds(), juce::Rectangle<int> (1, 2, 3, 4));
    EXPECT_EQ (e.repairButton().getSubText(), "Show tools");
}

TEST_F (EditorTest, ResizingLaysOutEveryControlAtTheLimits)
{
    set ("simple", 0.0f);
    auto& e = open();
    // The smallest and largest sizes the editor allows, where rounding and fixed gaps squeeze or
    // stretch the sections most.
    e.setSize (1060, 640);
    ASSERT_EQ (e.getSectionAreas().size(), 3u);
    EXPECT_EQ (e.getSectionAreas()[0].getWidth(), 386);
    EXPECT_EQ (e.getSectionAreas()[1].getWidth(), 308);
    EXPECT_EQ (e.getSectionAreas()[2].getWidth(), 310);
    EXPECT_EQ (e.knob (0).getWidth(), 73);
    EXPECT_EQ (e.knob (12).getWidth(), 72);

    e.setSize (1700, 1000);
    EXPECT_EQ (e.getSectionAreas()[0].getHeight(), 220);
    EXPECT_EQ (e.knob (0).getWidth(), 122);
    EXPECT_EQ (e.knob (5).getWidth(), 121);
    // At the largest size no knob may stick out of the window, hidden or not.
    for (int k = 0; k < BrackwellEditor::numKnobs; ++k)
        EXPECT_TRUE (e.getLocalBounds().contains (e.knob (k).getBounds())) << k;
}

TEST_F (EditorTest, AutoFixWithSilenceChangesNothingAndSaysSo)
{
    play (testsupport::silence ((int) fs));
    auto& e = open();
    // A snapshot of all parameters, so a write to any of them is caught, including ones Auto fix
    // does not normally set.
    const auto before = allValues();
    GestureCounter gestures (*p);
    e.applyAuto();
    EXPECT_EQ (allValues(), before);
    // Even a gesture that ends on the old value would count as a failure here, as a host could
    // record it as an edit.
    EXPECT_TRUE (gestures.begins.empty());
    EXPECT_EQ (e.autoFixButton().getSubText(), "Play the vocal first");
    EXPECT_TRUE (e.getAutoFixMessage().isEmpty());
    EXPECT_EQ (e.heroDial().getCaption(), "Play a vocal to hear the fix");
}

TEST_F (EditorTest, AutoFixOnACleanToneReportsNoClippingOrHum)
{
    play (testsupport::sine (1000.0, fs, 3 * (int) fs, 0.25f));
    auto& e = open();
    GestureCounter gestures (*p);
    e.applyAuto();
    // Every target gets its one gesture even when little needs repair, so a host sees a complete
    // edit for each.
    expectOneGestureEach (gestures, autoFixTargets);
    EXPECT_FALSE (e.getAutoFixMessage().contains ("clipping")) << e.getAutoFixMessage();
    EXPECT_FALSE (e.getAutoFixMessage().contains ("hum")) << e.getAutoFixMessage();
    // Up to 5 is accepted as "off" for a repair tool; the message must not name the fault either.
    EXPECT_LE (plain ("declip"), 5.0f);
    EXPECT_LE (plain ("hum"), 5.0f);
    EXPECT_FLOAT_EQ (plain ("width"), 25.0f);
    EXPECT_EQ (e.autoFixButton().getSubText(), "Done");
    EXPECT_EQ (e.heroDial().getCaption(), "Auto fixed: " + e.getAutoFixMessage());
}

namespace
{
// The floor between words against the level of the words.
float floorAgainstWords (const testsupport::Signal& out)
{
    const auto from = (size_t) (0.5 * fs);
    return testsupport::quietFloorDb (out, fs, from) - testsupport::rmsDb (out, from);
}

#ifdef QUORVI_BRACKWELL_VST3
// A mono take played through the built VST3 by the render tool, with `sets`
// (id=value) over the start-up preset; left channel of what it wrote.
testsupport::Signal renderedByTheBundle (const testsupport::Signal& take, const juce::StringArray& sets)
{
    // Both files delete themselves when the function returns, on the failure paths as well.
    const juce::TemporaryFile in (".wav"), out (".wav");
    {
        // The writer takes over the stream only if it was created, so the pointer keeps ownership
        // until then and releases it afterwards. Releasing sooner would leak on failure, and never
        // releasing would delete the stream twice. The inner scope closes the writer, which
        // completes the file before the tool reads it.
        std::unique_ptr<juce::OutputStream> stream (in.getFile().createOutputStream().release());
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (stream.get(), fs, 1, 32, {}, 0));
        if (writer == nullptr)
            return {};
        stream.release();
        const float* data = take.data();
        writer->writeFromFloatArrays (&data, 1, (int) take.size());
    }
    juce::StringArray args { "--in", in.getFile().getFullPathName(), "--out", out.getFile().getFullPathName() };
    for (const auto& s : sets)
        args.addArray ({ "--set", s });
    const auto run = testsupport::runRenderTool (QUORVI_BRACKWELL_VST3, args, juce::File::getSpecialLocation (juce::File::tempDirectory));
    if (run.exitCode != 0)
    {
        // A function that returns a value cannot use the fatal assertions, so the failure is
        // recorded and an empty signal goes back.
        ADD_FAILURE() << args.joinIntoString (" ") << " failed: " << run.output;
        return {};
    }
    double rate = 0.0;
    juce::String error;
    const auto rendered = quorvi::readAudioFile (out.getFile(), rate, error);
    return rendered.getNumSamples() > 0 ? testsupport::channel (rendered, 0) : testsupport::Signal {};
}
#endif
} // namespace

// Auto fix on the demo vocal the main job renders (phone speech: band-limited,
// hiss about 48 dB under full scale, 1.4 % of its samples clipped), alone and
// under added white noise: it proposes more denoise the noisier the take,
// de-clip where the clipping is read, never de-click, names the noise and
// the clipping a listener hears, and the take played at its proposal is
// quieter between words, against the words, than at the start-up preset.
TEST_F (EditorTest, AutoFixHearsTheDemoVocalAsItIs)
{
    const auto take = quorvi::degradedSpeech (fs);
    if (take.getNumSamples() == 0)
        GTEST_SKIP() << "espeak-ng is not available";
    // Cut before its closing pause, so Auto fix listens while the voice plays.
    auto demo = testsupport::channel (take, 0);
    // The minimum keeps a shorter take as it is, as resize would otherwise pad it with silence at
    // the end.
    demo.resize (std::min (demo.size(), (size_t) (5.6 * fs)));

    struct Row
    {
        float addedDb; // white noise added to the demo, none below -100
        bool readsClipping, namesClipping;
    };
    // Louder noise hides more of the clipped tops: at -40 dBFS de-clip is
    // proposed but no longer among the three named, at -30 dBFS not at all.
    const Row rows[] = {
        { -200.0f, true, true },
        { -60.0f, true, true },
        { -50.0f, true, true },
        { -40.0f, true, false },
        { -30.0f, false, false },
    };
    // Below any real setting, so the first row is only held to the floor of 5 in the check below.
    // Later rows must beat the row before.
    float lastNr = -1.0f;
    for (const auto& row : rows)
    {
        const auto name = row.addedDb < -100.0f ? juce::String ("the demo") : "the demo under white noise at " + juce::String (row.addedDb);
        const auto vocal = row.addedDb < -100.0f ? demo : testsupport::withNoise (demo, row.addedDb);
        // The editor goes first because it refers to the processor that the next line replaces.
        editor.reset();
        p = std::make_unique<BrackwellProcessor>();

        // Every repair tool off first, so the Repair section starts closed.
        for (auto* id : { "nr", "declick", "declip", "hum" })
            set (id, 0.0f);
        play (vocal);
        auto& e = open();
        ASSERT_FALSE (e.isRepairOpen());
        GestureCounter gestures (*p);
        e.applyAuto();

        const auto message = e.getAutoFixMessage();
        // Strictly more until the formula's top, 65.
        EXPECT_GT (plain ("nr"), lastNr < 65.0f ? std::max (lastNr, 5.0f) : 64.9f) << name;
        lastNr = plain ("nr");
        EXPECT_EQ (plain ("declick"), 0.0f) << name;
        EXPECT_FALSE (message.contains ("clicks")) << name << ": " << message;
        EXPECT_TRUE (message.contains ("noise")) << name << ": " << message;
        EXPECT_EQ (message.contains ("clipping"), row.namesClipping) << name << ": " << message;
        if (row.readsClipping)
            EXPECT_GT (plain ("declip"), 5.0f) << name;
        EXPECT_TRUE (e.isRepairOpen()) << name;
        EXPECT_EQ (e.repairButton().getSubText(), "Hide tools");
        EXPECT_EQ (e.heroDial().getCaption(), "Auto fixed: " + message);
        for (auto* id : autoFixTargets)
            EXPECT_EQ (gestures.beginsOf (id), 1) << id;
        // The dial's windows are centred on what Auto fix set, slid back inside 0..100.
        for (auto* id : heroTargets)
        {
            const auto& m = mapping (id);
            const float half = std::abs (m.to - m.from) / 2.0f;
            // De-click at 0 with a window 30 wide has half = 15, so the centre is limited to 15
            // and the window is 0 to 30 instead of -15 to 15.
            EXPECT_NEAR ((m.from + m.to) / 2.0f, juce::jlimit (half, 100.0f - half, plain (id)), 1.0e-3f) << name << " " << id;
        }

        // Only the editor is dropped. The processor stays, because the proposal is read from it
        // below.
        editor.reset();
#ifdef QUORVI_BRACKWELL_VST3
        // Through the built bundle, as the main job renders.
        {
            // Holds the parameters Auto fix wrote, as id=value with two decimals, which is the
            // form the render tool's --set option is given.
            juce::StringArray proposal;
            for (auto* id : autoFixTargets)
                proposal.add (juce::String (id) + "=" + juce::String (plain (id), 2));
            const float startUp = floorAgainstWords (renderedByTheBundle (vocal, {}));
            const float proposed = floorAgainstWords (renderedByTheBundle (vocal, proposal));
            // Asks for a clear margin: if the start-up preset leaves the gaps 30 dB under the
            // words, the proposal must leave them more than 32 dB under.
            EXPECT_LT (proposed, startUp - 2.0f) << name << ": start-up " << startUp << " dB, proposal " << proposed << " dB";
        }
#endif
    }
    // The noisiest row has to reach the top of the range, otherwise the rising checks alone could
    // pass with low settings.
    EXPECT_NEAR (lastNr, 65.0f, 0.2f);
}

TEST_F (EditorTest, CaptionReportsTheLevellerWhileAudioPlays)
{
    play (testsupport::sine (300.0, fs, (int) fs, 0.3f));
    auto& e = open();
    EXPECT_TRUE (e.heroDial().getCaption().startsWith ("Level ")) << e.heroDial().getCaption();
    EXPECT_TRUE (e.heroDial().getCaption().contains (" dB"));

    // The Pro view leaves the caption alone.
    const auto shown = e.heroDial().getCaption();
    setWithGesture ("simple", 0.0f);
    pumpMessages (100);
    // In the simple view silence would bring back the prompt to play a vocal, so an unchanged
    // caption shows that the refresh did nothing in Pro.
    play (testsupport::silence ((int) fs / 2));
    e.refreshHeroCaption();
    EXPECT_EQ (e.heroDial().getCaption(), shown);
}

TEST_F (EditorTest, DetailsCaptionNamesEachReductionInItsPlace)
{
    // Loud bright noise keeps the de-esser and the harshness cut working.
    set ("harsh", 100.0f);
    play (testsupport::noise (2 * (int) fs, 0.5f));
    auto& e = open();
    e.toggleDetails();
    auto& engine = p->getEngine();
    // The expected text is built from the engine's own meters after playback, so the test does not
    // depend on exact reduction figures.
    const auto ess = engine.deEsser.reductionDb.load(), harsh = engine.bandCut.reductionDb.load();
    // At least one meter must be past the 0.4 dB limit of the short caption, or the checks below
    // would be comparing near-zero readings.
    EXPECT_LT (std::min (ess, harsh), -0.4f) << "nothing to report";
    const auto caption = e.heroDial().getCaption();
    EXPECT_TRUE (caption.contains (bkw::caption::dot() + "Ess " + bkw::caption::oneDecimal (ess))) << caption;
    // Harsh has to come last and Level first, which leaves Ess the place between them.
    EXPECT_TRUE (caption.endsWith (bkw::caption::dot() + "Harsh " + bkw::caption::oneDecimal (harsh))) << caption;
    EXPECT_TRUE (caption.startsWith ("Level " + bkw::caption::oneDecimal (engine.leveller.reading.load()) + " dB")) << caption;
}

TEST (RingCopy, ReadsTheNewestSamplesOldestFirst)
{
    // Static storage keeps this large array off the stack. Each slot holds its own index, so a
    // copied value tells where it was read.
    static std::array<std::atomic<float>, bkw::Engine::displaySize> ring;
    for (int i = 0; i < bkw::Engine::displaySize; ++i)
        ring[(size_t) i].store ((float) i);
    std::vector<float> dst (2048, -1.0f);
    // The position is the next slot to be written, so the newest sample is 99. Going back 2048
    // from 100 wraps to 16384 - 1948 = 14436; after 1948 samples the copy reaches the end and
    // continues at slot 0.
    bkw::copyLatest (ring.data(), 100, dst.data(), 2048);
    EXPECT_EQ (dst[0], 14436.0f);
    EXPECT_EQ (dst[1947], 16383.0f);
    EXPECT_EQ (dst[1948], 0.0f);
    EXPECT_EQ (dst[2047], 99.0f);

    // A free-running counter far past the ring size wraps the same way.
    bkw::copyLatest (ring.data(), 100u + 7u * 16384u, dst.data(), 2048);
    EXPECT_EQ (dst[0], 14436.0f);
}

TEST_F (EditorTest, OpensAndClosesRepeatedlyWhileAudioRuns)
{
    openAndCloseWhileAudioRuns();
}
TEST_F (EditorTest, SpectrumSourceReadsTheNewestOutput)
{
    // 1 kHz, then 300 Hz: the copy must hold the 300 Hz tail, not older audio.
    play (testsupport::concat (testsupport::sine (1000.0, fs, (int) fs, 0.3f), testsupport::sine (300.0, fs, (int) fs / 4, 0.3f)));
    auto& engine = p->getEngine();
    testsupport::Signal frame (2048, 0.0f);
    // The frame is shorter than the quarter second of 300 Hz, so a correct copy holds none of the
    // 1 kHz part.
    bkw::copyLatest (engine.displayRing.data(), engine.displayWritePos.load(), frame.data(), (int) frame.size());
    EXPECT_NEAR (testsupport::dominantFrequency (frame, fs), 300.0, 15.0);
    // Makes sure the frame holds real signal, since a near-silent one could still have a dominant
    // frequency.
    EXPECT_GT (testsupport::rmsDb (frame), -30.0f);
}
