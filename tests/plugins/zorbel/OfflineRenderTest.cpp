// The instrument in a host's offline (non-realtime) render: every render
// repeats to the bit, the body response colours the very first note, and the
// instrument's own bounce of a lane is what the same notes play live.
#include "Fixture.h"

#include "Measure.h"

#include "ui/Presets.h"

#include <juce_audio_formats/juce_audio_formats.h>

using namespace testsupport;
using namespace zorbeltest;

namespace
{
constexpr double fs = 48000.0;
constexpr int blockSize = 512;
constexpr juce::uint8 velocity = 64;

struct Note
{
    int pitch;
    int onSample, offSample;
};

const std::vector<Note> phrase { { 48, 300, 30300 }, { 55, 12300, 40300 }, { 64, 24300, 60300 } };

// A processor as a host makes one, holding a factory preset (and the values
// given), prepared for offline or live rendering.
std::unique_ptr<ZorbelProcessor> instance (const char* preset, bool offline,
                                           std::initializer_list<std::pair<const char*, float>> values = {})
{
    auto p = std::make_unique<ZorbelProcessor>();
    nui::applyFactoryPreset (p->apvts, zorbel::presets::all(), preset);
    for (const auto& [id, value] : values)
        set (*p, id, value);
    p->setNonRealtime (offline);
    p->setRateAndBufferSizeDetails (fs, blockSize);
    p->prepareToPlay (fs, blockSize);
    return p;
}

// The phrase played as MIDI from the first sample on, in host blocks.
juce::AudioBuffer<float> play (ZorbelProcessor& p, int length, int leadIn = 0)
{
    juce::MidiBuffer all;
    for (const auto& n : phrase)
    {
        all.addEvent (juce::MidiMessage::noteOn (1, n.pitch, velocity), leadIn + n.onSample);
        all.addEvent (juce::MidiMessage::noteOff (1, n.pitch), leadIn + n.offSample);
    }
    juce::AudioBuffer<float> out (2, leadIn + length);
    out.clear();
    juce::MidiBuffer block;
    for (int start = 0; start < out.getNumSamples(); start += blockSize)
    {
        const int n = std::min (blockSize, out.getNumSamples() - start);
        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, start, n);
        block.clear();
        block.addEvents (all, start, n, -start);
        p.processBlock (view, block);
    }
    juce::AudioBuffer<float> played (2, length);
    for (int ch = 0; ch < 2; ++ch)
        played.copyFrom (ch, 0, out, ch, leadIn, length);
    return played;
}

bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    return channel (a, 0) == channel (b, 0) && channel (a, 1) == channel (b, 1);
}

float differenceOf (const juce::AudioBuffer<float>& reference, const juce::AudioBuffer<float>& actual)
{
    return std::max (differenceDb (channel (reference, 0), channel (actual, 0)),
                     differenceDb (channel (reference, 1), channel (actual, 1)));
}
} // namespace

// Unison phases, the pluck's noise burst and the rest are seeded at prepare
// offline: six fresh instances render the same samples. Live, they differ.
TEST (ZorbelOffline, SixRendersOfAPresetAreIdentical)
{
    for (const auto* preset : { "Studio Grand", "Parlor Guitar", "Solar Lead" })
    {
        const auto first = play (*instance (preset, true), 64000);
        ASSERT_GT (rmsDb (channel (first, 0)), -60.0f) << preset;
        for (int run = 1; run < 6; ++run)
            EXPECT_TRUE (identical (play (*instance (preset, true), 64000), first)) << preset << ", render " << run + 1;
    }
    EXPECT_FALSE (identical (play (*instance ("Solar Lead", false), 64000), play (*instance ("Solar Lead", false), 64000)))
        << "live playback keeps its random unison phases";
}

// Offline the body is built before the first sample: the first note sounds
// as it does live once the body has long been in place, not dry. (No reverb:
// its modulation would move on through the live render's lead-in.)
TEST (ZorbelOffline, TheBodyColoursTheFirstNote)
{
    const int length = 48000;
    const auto offline = play (*instance ("Studio Grand", true, { { "rvbOn", 0.0f } }), length);

    auto live = instance ("Studio Grand", false, { { "rvbOn", 0.0f } });
    live->engine.rebuildBodyIr (live->params);
    const int settled = 16 * blockSize; // the response fades in over 50 ms of silence
    const auto withBody = play (*live, length, settled);
    const auto dry = play (*instance ("Studio Grand", false, { { "rvbOn", 0.0f } }), length);

    EXPECT_LT (differenceOf (withBody, offline), -80.0f);
    EXPECT_GT (differenceOf (dry, offline), -20.0f) << "the body makes an audible difference";
}

// A lane the front panel plays, bounced by the instrument itself, holds the
// samples the same notes played on the keys give in an offline render (to
// the 24-bit file's resolution), body included.
TEST (ZorbelOffline, ABouncedLaneIsWhatTheSameNotesPlayLive)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zorbel-offline-" + juce::Uuid().toString());
    ASSERT_TRUE (folder.createDirectory());

    for (const auto* preset : { "Studio Grand", "Parlor Guitar" })
    {
        auto owner = instance (preset, false);
        auto song = std::make_shared<zorbel::Song>();
        song->bpm = 120.0;
        zorbel::SongLane lane;
        // Half a sample past each MIDI position: the sequencer rounds down.
        for (const auto& n : phrase)
            lane.notes.push_back ({ (n.onSample + 0.5) / fs, (n.offSample - n.onSample) / fs, n.pitch, (float) velocity / 127.0f });
        song->lanes.push_back (lane);
        owner->engine.setSong (song);

        const auto target = folder.getChildFile (juce::String (preset) + ".wav");
        bool called = false, ok = false;
        juce::String message;
        owner->bounceSongLane (0, target, [&] (bool success, juce::String text) {
            called = true;
            ok = success;
            message = text;
        });
        const auto until = juce::Time::getMillisecondCounter() + 120000u;
        while (! called && juce::Time::getMillisecondCounter() < until)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        ASSERT_TRUE (called && ok) << preset << ": " << message;
        EXPECT_FALSE (message.contains ("lowered")) << message;

        std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (new juce::FileInputStream (target), true));
        ASSERT_NE (reader, nullptr);
        const int length = 72000;
        ASSERT_GE (reader->lengthInSamples, length);
        juce::AudioBuffer<float> bounced (2, length);
        reader->read (&bounced, 0, length, 0, true, true);

        const auto live = play (*instance (preset, true), length);
        ASSERT_GT (rmsDb (channel (live, 0)), -60.0f) << preset;
        // Under the ceiling a running song holds its output to.
        ASSERT_LT (live.getMagnitude (0, length), 0.89f) << preset;
        EXPECT_LT (differenceOf (live, bounced), -90.0f) << preset;

        auto dryInstance = instance (preset, false);
        const auto dry = play (*dryInstance, length);
        EXPECT_GT (differenceOf (dry, bounced), -20.0f) << preset << ": the bounce carries the body";
    }
    folder.deleteRecursively();
}

// A host may apply the preset or state after prepare and render at once,
// without the message thread's timer coming round: the tables the values name
// play from the first block, so such a render too repeats to the bit.
TEST (ZorbelOffline, TablesChosenAfterPreparePlayFromTheFirstBlock)
{
    for (const auto* preset : { "Digital Kalimba", "Vapor Choir", "PWM Drift" })
    {
        auto before = instance (preset, true);
        auto after = instance ("Solar Lead", true);
        nui::applyFactoryPreset (after->apvts, zorbel::presets::all(), preset);
        ASSERT_NE (after->params.aTable->load() + after->params.bTable->load(), 0.0f) << preset << " names a table";
        const auto expected = play (*before, 24000);
        EXPECT_TRUE (identical (play (*after, 24000), expected)) << preset;
    }
}
