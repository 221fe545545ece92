// The song sequencer, source-audio and audition players, heard at the output.
#include "Fixture.h"

#include "AllocGuard.h"
#include "Measure.h"

#include <cmath>

using namespace zorbeltest;
using namespace testsupport;

namespace
{
// Drives a prepared engine block by block and judges what the song, source-audio and audition
// players do from the left output samples. Songs are built from notes and lanes, handed over by
// play() or setSong, and rendered into one continuous signal that onset(), sounds() and silent()
// then examine. The engine belongs to the fixture, so a test with several cases calls
// engine.prepare before each one to begin again from song time zero. Masks, seeks and host times
// are set between blocks, from the same thread that calls process.
constexpr double rate = 48000.0;

// A lane instrument that starts and stops within a millisecond.
std::shared_ptr<const zorbel::LaneInstrument> crispInstrument()
{
    // The short attack and release put the audible edges of a note next to its start and end, and
    // full sustain keeps its level up in between. The onset and silence limits in the tests depend
    // on that.
    auto i = std::make_shared<zorbel::LaneInstrument>();
    i->env1A = 0.1f;
    i->env1D = 1.0f;
    i->env1S = 100.0f;
    i->env1R = 1.0f;
    return i;
}

// Without an instrument the pointer stays null and the front panel plays the lane. SetUp gives the
// panel the same envelope values, so the same time limits fit both kinds of lane.
zorbel::SongLane lane (std::vector<zorbel::SongNote> notes, bool withInstrument = true)
{
    zorbel::SongLane l;
    l.notes = std::move (notes);
    if (withInstrument)
        l.instrument = crispInstrument();
    return l;
}

// Start and length are in seconds of song time: a start of 0.25 is sample 12000 at 48 kHz.
zorbel::SongNote note (double start, double length, int pitch = 69, float velocity = 0.8f)
{
    return { start, length, pitch, velocity };
}

std::shared_ptr<zorbel::Song> songOf (std::vector<zorbel::SongLane> lanes)
{
    auto s = std::make_shared<zorbel::Song>();
    s->lanes = std::move (lanes);
    return s;
}

struct SequencerFixture : ProcessorFixture
{
    zorbel::Engine& engine = processor.engine;

    void SetUp() override
    {
        // A dry, crisp front panel: lanes without an instrument play it.
        for (const char* id : { "dstOn", "choOn", "phsOn", "dlyOn", "rvbOn", "cmpOn", "widOn", "glide" })
            set (processor, id, 0.0f);
        set (processor, "env1A", 0.1f);
        set (processor, "env1D", 1.0f);
        set (processor, "env1S", 100.0f);
        set (processor, "env1R", 1.0f);
        set (processor, "engine", 0.0f);
        set (processor, "poly", 0.0f);
        // 512 is the largest block the tests render; the smaller sizes run on the same
        // preparation.
        engine.prepare (rate, 512, 2);
        processor.refreshTables();
    }

    // Renders `seconds` in blocks of `block`, calling between (block start
    // in samples) before each block; returns the left channel.
    Signal render (double seconds, int block = 512, const std::function<void (int)>& between = {})
    {
        // Rounded, because a product such as 512.0 / rate * rate could land just under the whole
        // number and truncating would lose a sample.
        const int total = (int) std::lround (seconds * rate);
        Signal out ((size_t) total);
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        for (int done = 0; done < total; done += block)
        {
            // The callback sees only multiples of the block size. A test that waits for an exact
            // position must pick such a multiple, as 48128 = 94 * 512, or its change never
            // happens.
            if (between)
                between (done);
            // The last block may be shorter: 0.7 s is 33600 samples, so after 65 blocks of 512 the
            // view covers the remaining 320.
            const int n = std::min (block, total - done);
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, 0, n);
            engine.process (view, midi, processor.params);
            std::copy (view.getReadPointer (0), view.getReadPointer (0) + n, out.begin() + done);
        }
        return out;
    }

    // Sets no position: a test that needs the song to start at zero after earlier rendering calls
    // engine.prepare first.
    void play (std::shared_ptr<zorbel::Song> song, bool loop = false)
    {
        engine.setSong (std::move (song));
        engine.songLoop = loop;
        engine.songPlaying = true;
    }
};

// First sample from `from` on whose magnitude exceeds 1e-4; -1 for none.
int onset (const Signal& s, size_t from = 0)
{
    for (size_t i = from; i < s.size(); ++i)
        if (std::abs (s[i]) > 1e-4f)
            return (int) i;
    return -1;
}

// Uses the RMS of the whole window, so a short click inside it is not enough to count as sounding.
bool sounds (const Signal& s, double fromSeconds, double toSeconds)
{
    return rmsDb (s, (size_t) (fromSeconds * rate), (size_t) ((toSeconds - fromSeconds) * rate)) > -40.0f;
}

// Silence as a listener hears it. After a note the output's 5 Hz DC blocker
// lets go of the note's offset over some 100 ms: a slow drift with no tone in
// it, which the first difference ignores. The difference lowers a 440 Hz
// tone by 25 dB, so -100 dB on it is a tone some 75 dB down.
bool silent (const Signal& s, double fromSeconds, double toSeconds)
{
    // Starts at 1 at the earliest because each step reads the sample before it. A range wholly
    // past the end of the signal leaves the largest step at 0 and counts as silent.
    const auto from = std::max ((size_t) 1, (size_t) (fromSeconds * rate));
    const auto to = std::min (s.size(), (size_t) (toSeconds * rate));
    float largest = 0.0f;
    for (size_t i = from; i < to; ++i)
        largest = std::max (largest, std::abs (s[i] - s[i - 1]));
    return juce::Decibels::gainToDecibels (largest, -200.0f) < -100.0f;
}
} // namespace

TEST_F (SequencerFixture, NotesStartOnTheirSampleWhateverTheBlockSize)
{
    // The sizes put the start at sample 12000 at different places in a block: 224 samples in for
    // 512, 32 for 64, 12 for 37, and on the first sample for 500.
    for (int block : { 512, 64, 37, 500 })
    {
        SCOPED_TRACE (block);
        engine.prepare (rate, 512, 2);
        play (songOf ({ lane ({ note (0.25, 0.1), note (0.5, 0.1) }) }));
        const auto out = render (0.7, block);
        EXPECT_NEAR (onset (out), 12000, 1);
        EXPECT_TRUE (silent (out, 0.36, 0.49)) << "the first note ended";
        // The search begins at 0.45 s, in the gap after the first note, so it can only find the
        // second one.
        EXPECT_NEAR (onset (out, 21600), 24000, 1);
        EXPECT_TRUE (silent (out, 0.62, 0.7));
    }
}

TEST_F (SequencerFixture, OverlappingNotesOfOnePitchEndOneByOne)
{
    // Each note has its own id: the first one's end leaves the second sounding.
    play (songOf ({ lane ({ note (0.0, 1.0), note (0.5, 1.0) }) }));
    // The notes last 0 to 1.0 s and 0.5 to 1.5 s. From 1.1 to 1.45 s only the second is left, and
    // it would be missing if the first note's end released by pitch.
    const auto out = render (1.7);
    EXPECT_TRUE (sounds (out, 1.1, 1.45));
    EXPECT_TRUE (silent (out, 1.55, 1.7));

    // A note shorter than a block still starts and ends.
    engine.prepare (rate, 512, 2);
    // 0.001 s is 48 samples. The note starts 192 samples into the block at 4608 and ends 240
    // samples in, so one process call handles both its start and its end.
    play (songOf ({ lane ({ note (0.1, 0.001) }) }));
    const auto blip = render (0.3);
    EXPECT_NEAR (onset (blip), 4800, 1);
    EXPECT_TRUE (silent (blip, 0.15, 0.3));
}

TEST_F (SequencerFixture, SeekChasesLongNotesButStartingDoesNot)
{
    // Both cases seek to 5 s, inside a note that lasts from 0 to 10 s, and differ only in whether
    // the song runs when the seek is taken.
    struct Case
    {
        const char* what;
        bool seekWhilePlaying;
        bool expectSound;
    };
    const Case cases[] = {
        { "seek while playing chases the note under way", true, true },
        { "start after a seek while stopped does not", false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        engine.prepare (rate, 512, 2);
        engine.setSong (songOf ({ lane ({ note (0.0, 10.0) }) }));
        engine.songPlaying = c.seekWhilePlaying;
        engine.seekRequest = 5.0;
        render (0.02); // the seek is consumed
        engine.songPlaying = true;
        const auto out = render (0.2);
        EXPECT_EQ (sounds (out, 0.0, 0.2), c.expectSound);
        // A running song also advances during the 0.02 s that consume the seek: 5 + 0.02 + 0.2 =
        // 5.22. A stopped one stays at 5 until it starts.
        EXPECT_NEAR (engine.songPositionOut.load(), c.seekWhilePlaying ? 5.22 : 5.2, 0.02);
    }
}

TEST_F (SequencerFixture, FollowsTheHostAndRelocatesOnlyOnJumps)
{
    // Each case starts with the song at zero and renders one block. A host position of -1 quarter
    // notes goes with cases where the host's seconds decide; 8 quarter notes at 120 bpm are 8 * 60
    // / 120 = 4 s.
    struct Case
    {
        const char* what;
        double hostTime, hostPpq, songBpm;
        double expectedPosition; // after one 512-sample block
        bool sounds;             // the note at 4..6 s
    };
    const double block = 512.0 / rate;
    const Case cases[] = {
        { "small drift keeps the song's clock", 0.2, -1.0, 120.0, block, false },
        { "a jump relocates and chases", 4.5, -1.0, 120.0, 4.5 + block, true },
        { "quarter notes map onto the song's tempo", 0.0, 8.0, 120.0, 4.0 + block, true },
        { "a song without a tempo takes the host's seconds", 4.5, 8.0, 0.0, 4.5 + block, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        engine.prepare (rate, 512, 2);
        auto song = songOf ({ lane ({ note (4.0, 2.0) }) });
        song->bpm = c.songBpm;
        engine.setSong (song);
        engine.followHost = true;
        engine.hostPlaying = true;
        engine.hostTimeSeconds = c.hostTime;
        engine.hostPpq = c.hostPpq;
        const auto out = render (512.0 / rate);
        EXPECT_NEAR (engine.songPositionOut.load(), c.expectedPosition, 1e-6);
        EXPECT_EQ (onset (out) >= 0, c.sounds);
    }
    engine.followHost = false;
}

TEST_F (SequencerFixture, ShortSongsRunFourSecondsThenLoopOrStop)
{
    for (bool loop : { true, false })
    {
        SCOPED_TRACE (loop ? "loop" : "stop");
        engine.prepare (rate, 512, 2);
        // Note and source audio both end within 1 s, so it is the four-second minimum that sets
        // the song's length here.
        auto song = songOf ({ lane ({ note (0.0, 0.1) }) });
        auto silence = std::make_shared<juce::AudioBuffer<float>> (2, 48000); // 1 s of source audio, silent
        silence->clear();
        song->mixAudio = silence;
        play (song, loop);
        const auto out = render (4.3);
        EXPECT_TRUE (silent (out, 0.2, 3.99));
        const int again = onset (out, (size_t) (3.9 * rate));
        if (loop)
        {
            // 4 s is 192000 samples, exactly 375 blocks of 512, so the restart falls on a block's
            // first sample.
            EXPECT_NEAR (again, 4 * 48000, 512) << "restarted at the 4 s block boundary";
            EXPECT_TRUE (engine.songPlaying.load());
        }
        else
        {
            EXPECT_EQ (again, -1);
            EXPECT_FALSE (engine.songPlaying.load());
            EXPECT_DOUBLE_EQ (engine.songPositionOut.load(), 4.0);
        }
    }
}

TEST_F (SequencerFixture, MuteAndSoloReleaseAndNeverRestartNotes)
{
    // Bit k of a mask stands for lane k: mute 1 silences lane 0, and solo 2 leaves only lane 1,
    // which is empty.
    struct Case
    {
        const char* what;
        bool withInstrument;
        uint64_t mute, solo;
    };
    const Case cases[] = {
        { "mute a lane with its instrument", true, 1, 0 },
        { "solo another lane", true, 0, 2 },
        // Front-panel voices carry no lane: the mute must still end them.
        { "mute a lane played by the front panel", false, 1, 0 },
        { "solo away from a front-panel lane", false, 0, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        engine.prepare (rate, 512, 2);
        engine.muteMask = 0;
        engine.soloMask = 0;
        // The note outlasts the 2 s render, so silence can come only from the masks. They are set
        // at about 1.003 s and cleared at about 1.504 s, and the silence check spans both sides of
        // the clearing.
        play (songOf ({ lane ({ note (0.0, 3.0) }, c.withInstrument), lane ({}) }));
        const auto out = render (2.0, 512, [&] (int at) {
            if (at == 48128)
            {
                engine.muteMask = c.mute;
                engine.soloMask = c.solo;
            }
            if (at == 72192)
            {
                engine.muteMask = 0;
                engine.soloMask = 0;
            }
        });
        EXPECT_TRUE (sounds (out, 0.5, 1.0));
        EXPECT_TRUE (silent (out, 1.05, 2.0)) << "released at once, not restarted when un-muted";
    }
    engine.muteMask = 0;
    engine.soloMask = 0;
}

TEST_F (SequencerFixture, RemovingTheSongSilencesItsNotes)
{
    // One lane plays its own instrument and the other the front panel, so removal must release
    // both kinds of voice. Both notes would otherwise last 5 s.
    play (songOf ({ lane ({ note (0.0, 5.0) }), lane ({ note (0.0, 5.0, 60) }, false) }));
    const auto out = render (1.0, 512, [&] (int at) {
        if (at == 24064)
            engine.setSong (nullptr);
    });
    EXPECT_TRUE (sounds (out, 0.1, 0.5));
    EXPECT_TRUE (silent (out, 0.52, 1.0));
}

TEST_F (SequencerFixture, SourceAudioFollowsTheSongClockAndNeverPlaysBeforeZero)
{
    auto song = songOf ({ lane ({}) });
    const auto tone = sine (1000.0, rate, 96000, 0.5f);
    song->mixAudio = std::make_shared<juce::AudioBuffer<float>> (toBuffer (tone, 2));
    engine.mixAudioLevel = 1.0f;

    // A host in pre-roll, one second before the song's start.
    engine.setSong (song);
    engine.followHost = true;
    engine.hostPlaying = true;
    engine.hostPpq = -1.0;
    // The host time is renewed before every block, as a host would do. Song zero falls at output
    // sample 48000, 384 samples into a block, so that block holds both pre-roll and audio.
    const auto out = render (1.5, 512, [&] (int at) { engine.hostTimeSeconds = -1.0 + at / rate; });
    engine.followHost = false;
    EXPECT_TRUE (silent (out, 0.0, 0.99)) << "before the song's start there is no source audio";
    // The window starts 512 samples after song zero and spans 250 full cycles. At level 1 the tone
    // keeps its amplitude of 0.5, about -6 dB.
    EXPECT_NEAR (goertzelDb (out, 1000.0, rate, 48512, 12000), 20.0f * std::log10 (0.5f), 0.5f);
    EXPECT_TRUE (allFinite (out));

    // The stem plays at its own level; the end of the buffer simply ends it.
    engine.prepare (rate, 512, 2);
    song = songOf ({ lane ({}) });
    song->stemAudio = std::make_shared<juce::AudioBuffer<float>> (toBuffer (sine (500.0, rate, 24000, 0.5f)));
    engine.mixAudioLevel = 0.0f;
    engine.stemAudioLevel = 0.5f;
    play (song);
    const auto stem = render (1.0);
    // Amplitude 0.5 at level 0.5 gives 0.25, about -12 dB. The stem lasts 0.5 s but the song runs
    // for at least 4 s, so the silence after it comes from the buffer's end, not from the song
    // stopping.
    EXPECT_NEAR (goertzelDb (stem, 500.0, rate, 0, 23000), 20.0f * std::log10 (0.25f), 0.5f);
    EXPECT_TRUE (silent (stem, 0.51, 1.0));
    engine.mixAudioLevel = 0.8f;
    engine.stemAudioLevel = 0.0f;
}

TEST_F (SequencerFixture, AuditionPlaysOnceAndRestartsOnRequest)
{
    auto take = std::make_shared<juce::AudioBuffer<float>> (toBuffer (sine (700.0, 24000.0, 2400, 0.5f)));
    engine.auditionSlot.publish (take);
    // 2400 samples at 24 kHz last 0.1 s, which is 4800 samples of output here. No song is set or
    // playing: the audition player runs without one.
    engine.auditionRate = 24000.0; // 0.1 s at any engine rate
    engine.auditionStart = true;
    const auto out = render (0.6, 512, [&] (int at) {
        if (at == 14848)
            engine.auditionStart = true;
    });
    EXPECT_NEAR (goertzelDb (out, 700.0, rate, 0, 4700), 20.0f * std::log10 (0.5f), 0.5f);
    EXPECT_TRUE (silent (out, 0.101, 0.3));
    // A sine starts at zero, so the first sample above the onset limit comes one after the
    // restart; the tolerance of 2 allows for that.
    EXPECT_NEAR (onset (out, 14000), 14848, 2);
    EXPECT_TRUE (silent (out, 0.42, 0.6));
}

TEST_F (SequencerFixture, SixtyFourLanesPlaySeekAndLoopWithoutAllocating)
{
    std::vector<zorbel::SongLane> lanes;
    for (int k = 0; k < 64; ++k)
    {
        std::vector<zorbel::SongNote> notes;
        // Notes start every 0.02 s and last 0.05 s, so up to three overlap in a lane. The last one
        // starts at 3.98 + 0.0189 s and ends near 4.049 s, which is the song's end.
        for (int i = 0; i < 200; ++i)
            notes.push_back (note (i * 0.02 + k * 0.0003, 0.05, 36 + (k + i) % 60, 0.5f));
        lanes.push_back (lane (std::move (notes), k % 2 == 0));
    }
    play (songOf (std::move (lanes)), true);
    // Taking over the song, and building the buffers below, happen before the guard exists, so
    // only steady playing is held to the no-allocation rule.
    render (0.05); // the song is picked up

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    testsupport::AllocationGuard guard;
    // 500 blocks are 5.33 s. After the seek to 2 s another 400 blocks follow, 4.27 s, which
    // carries the song past its end and through the loop.
    for (int block = 0; block < 500; ++block)
    {
        if (block == 100)
            engine.seekRequest = 2.0;
        // 0x5555 mutes the even lanes from 0 to 14, which have instruments. The later solo of
        // 0xff00 picks lanes 8 to 15 while that mute still stands.
        if (block == 200)
            engine.muteMask = 0x5555;
        if (block == 250)
            engine.soloMask = 0xff00;
        engine.process (buffer, midi, processor.params);
    }
    EXPECT_TRUE (guard.clean()) << guard.describe();
    EXPECT_LT (engine.songPositionOut.load(), 4.1) << "looped at the song's end";
}
