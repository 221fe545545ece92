// Register echo pruning and band expansion.
#include "Signals.h"

#include "zorbel/capture/Capture.h"
#include "zorbel/capture/ModelManager.h"

#include <gtest/gtest.h>

using zorbel::capture::CaptureEngine;
using zorbel::capture::LaneCapture;
using zorbel::capture::TranscribedNote;

namespace
{
// Runs the capture engine's two lane clean-up steps on hand-made lanes and compares the results as
// text. Lanes are written straight into the engine's shared laneCaptures under its lock, one step
// is called, and getLaneCaptures() is turned into one string that holds names, pitches and
// fidelity. Pruning looks at the notes alone, while band expansion also needs audio, so that test
// fills the stems first. A last test calls the overlap measure directly, without an engine.
constexpr double rate = 44100.0;

// Builds a lane that looks finished, with a valid fit and a measured fidelity, so that a later
// difference comes from the step under test.
LaneCapture lane (const juce::String& name, std::vector<TranscribedNote> notes, bool drum = false, int stem = 0)
{
    LaneCapture l;
    l.name = name;
    l.stemIndex = stem;
    l.drum = drum;
    l.notes = std::move (notes);
    l.fit.valid = true;
    // 77 is the mark of an untouched lane: the tests expect it to survive where the notes stay the
    // same, and to read -1 (unmeasured) where a lane lost notes or was split.
    l.fidelity = 77;
    return l;
}

// "name: pitch pitch ... (fidelity)" for each lane.
juce::StringArray describe (const std::vector<LaneCapture>& lanes)
{
    juce::StringArray out;
    for (const auto& l : lanes)
    {
        juce::String text = l.name + ":";
        for (const auto& n : l.notes)
            text << " " << n.note;
        out.add (text + " (" + juce::String (l.fidelity) + ")");
    }
    return out;
}

struct CleanupFixture : ::testing::Test
{
    // Member order matters: JUCE is started before the engine is built and shut down after it is
    // destroyed, and the registry outlives the engine that holds its address.
    juce::ScopedJuceInitialiser_GUI juce;
    zorbel::capture::ModelManager registry;
    CaptureEngine engine { &registry };

    juce::StringArray prune (std::vector<LaneCapture> lanes)
    {
        {
            // The inner braces end the lock before the prune starts, so it covers just the
            // replacement of the lanes.
            const juce::ScopedLock sl (engine.lock);
            engine.laneCaptures = std::move (lanes);
        }
        engine.pruneRegisterEchoes();
        return describe (engine.getLaneCaptures());
    }
};
} // namespace

// An echo here is an overlapping note at the same pitch, within a semitone, or 12, 19 or 24
// semitones away. A lane that loses all its notes disappears, which is why some expected lists are
// shorter than their input.
TEST_F (CleanupFixture, RegisterLanesLoseTheirEchoesAndWhatLiesOutsideThem)
{
    struct Case
    {
        const char* what;
        std::vector<LaneCapture> lanes;
        juce::StringArray after;
        bool withKit = true;
    };
    // The bounds case pins the limits from both sides: bass keeps 60 and drops 61, high drops 87
    // and keeps 88, mid drops 53 and 95 and keeps 94. In the touching cases the bass note ends at
    // 1.0 s, so a start at 1.04 s leaves a 40 ms gap and counts as overlap, while 1.06 s leaves 60
    // ms and does not. The "Mid register drums" lane keeps pitch 120, far above the mid limit,
    // because its drum flag outweighs its name.
    const Case cases[] = {
        { "an octave echo in the mid register",
          { lane ("Bass register", { { 1.0, 0.5, 48, 0.8f } }), lane ("Mid register", { { 1.02, 0.38, 60, 0.8f }, { 3.0, 0.5, 70, 0.8f } }) },
          { "Bass register: 48 (77)", "Mid register: 70 (-1)" } },
        { "a fifth above the octave (19)",
          { lane ("Bass register", { { 1.0, 0.5, 40, 0.8f } }), lane ("Mid register", { { 1.2, 0.5, 59, 0.8f }, { 3.0, 0.5, 70, 0.8f } }) },
          { "Bass register: 40 (77)", "Mid register: 70 (-1)" } },
        { "an earlier lane's note that echoes a later lane's note",
          { lane ("Mid register", { { 1.0, 0.5, 84, 0.8f } }), lane ("Bass register", { { 1.0, 0.5, 60, 0.8f }, { 3.0, 0.5, 45, 0.8f } }) },
          { "Bass register: 60 45 (77)" } },
        { "the same pitch goes to the lane whose centre is nearer",
          { lane ("Bass register", { { 1.0, 0.5, 55, 0.8f } }), lane ("Mid register", { { 1.1, 0.5, 55, 0.8f }, { 3.0, 0.5, 80, 0.8f } }) },
          { "Bass register: 55 (77)", "Mid register: 80 (-1)" } },
        { "within a semitone at equal distances, the later lane's note goes",
          { lane ("Mid register", { { 1.0, 0.5, 59, 0.8f }, { 3.0, 0.5, 70, 0.8f } }), lane ("Bass register", { { 1.0, 0.5, 60, 0.8f } }) },
          { "Mid register: 59 70 (77)" } },
        { "notes touching within 50 ms overlap",
          { lane ("Bass register", { { 0.0, 1.0, 48, 0.8f } }), lane ("Mid register", { { 1.04, 0.5, 60, 0.8f }, { 3.0, 0.5, 70, 0.8f } }) },
          { "Bass register: 48 (77)", "Mid register: 70 (-1)" } },
        { "notes 60 ms apart do not",
          { lane ("Bass register", { { 0.0, 1.0, 48, 0.8f } }), lane ("Mid register", { { 1.06, 0.5, 60, 0.8f } }) },
          { "Bass register: 48 (77)", "Mid register: 60 (77)" } },
        { "register bounds",
          { lane ("Bass register", { { 0.0, 0.5, 61, 0.8f }, { 1.0, 0.5, 60, 0.8f } }),
            lane ("High register", { { 2.0, 0.5, 87, 0.8f }, { 3.0, 0.5, 88, 0.8f } }),
            lane ("Mid register", { { 4.0, 0.5, 53, 0.8f }, { 5.0, 0.5, 94, 0.8f }, { 6.0, 0.5, 95, 0.8f } }) },
          { "Bass register: 60 (-1)", "High register: 88 (-1)", "Mid register: 94 (-1)" } },
        { "only register lanes are compared",
          { lane ("Bass register", { { 1.0, 0.5, 48, 0.8f } }), lane ("Vocals", { { 1.0, 0.5, 60, 0.8f }, { 1.0, 0.5, 95, 0.8f } }),
            lane ("Drums", { { 1.0, 0.1, 36, 0.8f } }, true), lane ("Mid register drums", { { 1.0, 0.1, 120, 0.8f } }, true) },
          { "Bass register: 48 (77)", "Vocals: 60 95 (77)", "Drums: 36 (77)", "Mid register drums: 120 (77)" } },
        { "an emptied lane and an empty lane go",
          { lane ("Other", {}), lane ("Bass register", { { 1.0, 0.5, 70, 0.8f } }), lane ("Vocals", { { 1.0, 0.5, 60, 0.8f } }) },
          { "Vocals: 60 (77)" } },
        { "names match ignoring case",
          { lane ("BASS REGISTER (neural)", { { 1.0, 0.5, 48, 0.8f } }), lane ("mid Register", { { 1.0, 0.5, 72, 0.8f } }) },
          { "BASS REGISTER (neural): 48 (77)" } },
    };
    // Joining the lanes into one string makes a failure show the whole result, so a missing lane
    // and a wrong pitch are both visible at once.
    for (const auto& c : cases)
        EXPECT_EQ (prune (c.lanes).joinIntoString (" | "), c.after.joinIntoString (" | ")) << c.what;
    // With no lanes at all, pruning has to return an empty list.
    EXPECT_TRUE (prune ({}).isEmpty());
}

TEST_F (CleanupFixture, BusyLanesSplitIntoTheBandsThatFit)
{
    // Stem 1: tones wherever the lanes below have notes, so every band fits.
    auto signal = testsupport::sine (330.0, rate, 12 * (int) rate, 0.3f);
    {
        const juce::ScopedLock sl (engine.lock);
        // Two stems give the valid indices 0 and 1. The lanes to be split point at 1, and index 5
        // in a case below stands for a stem that is gone.
        engine.stems = { { "FULL MIX", testsupport::toBuffer (signal, 2), rate, false },
                         { "Other", testsupport::toBuffer (signal, 2), rate, false } };
    }
    const auto notes = [] (std::vector<int> pitches)
    {
        std::vector<TranscribedNote> out;
        // Notes start every half second from 0.5 s and last 0.4 s, so they never overlap. The
        // longest list has 13 notes and ends at 6.9 s, well inside the 12 s stem.
        for (size_t i = 0; i < pitches.size(); ++i)
            out.push_back ({ 0.5 + 0.5 * (double) i, 0.4, pitches[i], 0.8f });
        return out;
    };
    // Five notes of 48 and five of 76, interleaved in time, so a split has to sort by pitch and
    // cannot just cut the lane in two.
    const auto lowAndHigh = notes ({ 48, 76, 48, 76, 48, 76, 48, 76, 48, 76 });
    // Register lanes are cut into bands only in a song with a kit; every case
    // but the last two is heard with one (a Drums lane after its own).
    const auto kit = lane ("Drums", notes ({ 36 }), true, 0);
    struct Case
    {
        const char* what;
        std::vector<LaneCapture> lanes;
        juce::StringArray after;
        // False keeps the loop from adding a kit: one case brings its own Drums lane to check the
        // order, the other needs a song without drums.
        bool withKit = true;
    };
    // In the sparse case 62 is 14 semitones from both 48 and 76, so its place in Low depends on
    // the distance to the band, not to the notes in it; 30 lies under every band and joins Low as
    // well. Both are listed after the 48s because each band keeps the notes in time order. A lane
    // that stays whole keeps its 77, even where some of its notes lie outside every band. The
    // parenthesised part and the trailing space of a name are dropped before the band name is
    // added.
    const Case cases[] = {
        { "an Other lane, low and high", { lane ("Other", lowAndHigh, false, 1) },
          { "Other / Low: 48 48 48 48 48 (-1)", "Other / High: 76 76 76 76 76 (-1)" } },
        { "a parenthesised name", { lane ("Other (neural) ", lowAndHigh, false, 1) },
          { "Other / Low: 48 48 48 48 48 (-1)", "Other / High: 76 76 76 76 76 (-1)" } },
        { "every note in one band", { lane ("Other", notes ({ 60, 62, 64, 65, 67, 69, 71, 60, 62 }), false, 1) },
          { "Other: 60 62 64 65 67 69 71 60 62 (77)" } },
        { "a band of three notes does not fit",
          { lane ("Mid register", notes ({ 48, 48, 48, 48, 48, 76, 76, 76, 30, 120 }), false, 1) },
          { "Mid register: 48 48 48 48 48 76 76 76 30 120 (77)" } },
        { "notes outside every band", { lane ("High register", notes ({ 30, 30, 30, 30, 110, 110, 110, 110, 80 }), false, 1) },
          { "High register: 30 30 30 30 110 110 110 110 80 (77)" } },
        { "a sparse band's notes and notes under every band join the nearest band",
          { lane ("Mid register", notes ({ 48, 76, 48, 76, 48, 76, 48, 76, 48, 76, 62, 70, 30 }), false, 1) },
          { "Mid register / Low: 48 48 48 48 48 62 30 (-1)", "Mid register / High: 76 76 76 76 76 70 (-1)" } },
        { "seven notes", { lane ("Other", notes ({ 48, 76, 48, 76, 48, 76, 48 }), false, 1) },
          { "Other: 48 76 48 76 48 76 48 (77)" } },
        { "bass register, drums and a lost stem stay",
          { lane ("Bass register", lowAndHigh, false, 1), lane ("Other drums", lowAndHigh, true, 1), lane ("Other", lowAndHigh, false, 5) },
          { "Bass register: 48 76 48 76 48 76 48 76 48 76 (77)", "Other drums: 48 76 48 76 48 76 48 76 48 76 (77)",
            "Other: 48 76 48 76 48 76 48 76 48 76 (77)" } },
        { "the split lane keeps its place",
          { lane ("Vocals", notes ({ 60 }), false, 0), lane ("Mid register", lowAndHigh, false, 1), lane ("Drums", notes ({ 36 }), true, 0) },
          { "Vocals: 60 (77)", "Mid register / Low: 48 48 48 48 48 (-1)", "Mid register / High: 76 76 76 76 76 (-1)", "Drums: 36 (77)" },
          false },
        { "without a kit the middle register is one instrument's and stays whole",
          { lane ("Bass register", notes ({ 36, 38, 36, 38 }), false, 1), lane ("Mid register", lowAndHigh, false, 1) },
          { "Bass register: 36 38 36 38 (77)", "Mid register: 48 76 48 76 48 76 48 76 48 76 (77)" }, false },
    };
    for (const auto& c : cases)
    {
        // Copies, because the cases are const and the kit is added to both the input and the
        // expected text.
        auto lanes = c.lanes;
        auto after = c.after;
        if (c.withKit)
        {
            // The kit goes last, so its expected line is also last, and it must come through
            // unsplit with its 77.
            lanes.push_back (kit);
            after.add ("Drums: 36 (77)");
        }
        {
            const juce::ScopedLock sl (engine.lock);
            engine.laneCaptures = lanes;
        }
        engine.expandInstrumentLanes();
        EXPECT_EQ (describe (engine.getLaneCaptures()).joinIntoString (" | "), after.joinIntoString (" | ")) << c.what;
    }

    // Each band is a lane of its own: its own fit, its summary led by its name.
    {
        const juce::ScopedLock sl (engine.lock);
        engine.laneCaptures = { lane ("Other", lowAndHigh, false, 1), kit };
    }
    engine.expandInstrumentLanes();
    const auto lanes = engine.getLaneCaptures();
    // Low, High and the kit make three. The assertion stops the test here, since the lines below
    // index into the list.
    ASSERT_EQ (lanes.size(), 3u);
    EXPECT_TRUE (lanes[0].fit.valid);
    EXPECT_TRUE (lanes[0].fit.summary.startsWith ("Other / Low - ")) << lanes[0].fit.summary;
    ASSERT_NE (lanes[1].fit.samples, nullptr);
    // The High band holds nothing but 76, so a first zone rooted there shows that the fit was
    // built from the band's own notes and not from the mixed lane.
    EXPECT_EQ (lanes[1].fit.samples->zones.at (0).rootNote, 76);

    // A cancelled expansion leaves the lanes whole.
    {
        const juce::ScopedLock sl (engine.lock);
        // The lanes are put back whole first, as the expansion above has already replaced them.
        engine.laneCaptures = { lane ("Other", lowAndHigh, false, 1), kit };
    }
    // Nothing here clears the flag again, so this check has to stay the last one that uses the
    // engine.
    engine.cancel = true;
    engine.expandInstrumentLanes();
    EXPECT_EQ (describe (engine.getLaneCaptures()).joinIntoString (" | "), "Other: 48 76 48 76 48 76 48 76 48 76 (77) | Drums: 36 (77)");
}

TEST (ZorbelCaptureLanes, OneLineHasNoUnrelatedNotesTogether)
{
    using zorbel::capture::TranscribedNote;
    std::vector<TranscribedNote> line, echoed, twoParts;
    const int melody[] = { 64, 66, 67, 69, 71, 69, 67, 66 };
    for (int i = 0; i < 8; ++i)
    {
        // Each note lasts 0.45 s of a 0.5 s step, which leaves a gap, so the line never overlaps
        // itself.
        line.push_back ({ 0.5 * i, 0.45, melody[i], 0.8f });
        echoed.push_back (line.back());
        // The copy runs from 0.02 s to 0.42 s after the step begins, wholly inside its parent
        // note. Only the octave relation can keep it from being counted.
        echoed.push_back ({ 0.5 * i + 0.02, 0.4, melody[i] + 12, 0.5f }); // its octave, heard in the band above
        twoParts.push_back (line.back());
    }
    // Each bass note lasts under two melody notes: 40 sounds with 64 and 66, which are 24 and 26
    // semitones above it. These notes are appended after the melody, so the list is not sorted by
    // start time.
    const int bass[] = { 40, 45, 43, 38 };
    for (int i = 0; i < 4; ++i)
        twoParts.push_back ({ 1.0 * i, 0.95, bass[i], 0.8f });
    // Exact zero is meant, with no tolerance: not one overlap may be counted as unrelated in the
    // line or in its octave copy. The empty list further down must give zero too, although there
    // is no sounding time to take a share of.
    EXPECT_EQ (zorbel::capture::detail::unrelatedOverlap (line), 0.0);
    EXPECT_EQ (zorbel::capture::detail::unrelatedOverlap (echoed), 0.0);
    EXPECT_GT (zorbel::capture::detail::unrelatedOverlap (twoParts), 0.15) << "the share over which lanes stay apart";
    EXPECT_EQ (zorbel::capture::detail::unrelatedOverlap ({}), 0.0);
}
