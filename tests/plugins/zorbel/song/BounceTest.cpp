// Offline bounces of the live song, requested the way the song view does.
#include "Fixture.h"

#include "zorbel/song/Bounce.h"

#include "Measure.h"

#include <juce_audio_formats/juce_audio_formats.h>

using namespace zorbeltest;

namespace
{
// What a completion callback reported. If called stays false, no answer came, which is different
// from an answer with ok false.
struct Result
{
    bool called = false, ok = false;
    juce::String message;
};

// Gives each test a prepared processor and a folder of its own, with helpers to publish a song,
// request a bounce and inspect what it left on disk.
struct BounceFixture : ProcessorFixture
{
    // The random name keeps test runs at the same time out of each other's files, and makes any
    // leftover temporary file this test's own.
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zorbel-bounce-" + juce::Uuid().toString());

    void SetUp() override
    {
        folder.createDirectory();
        // Calling prepareToPlay directly does not change what getSampleRate and getBlockSize
        // return, so the rate and block size are set first, as a host wrapper would do.
        processor.setRateAndBufferSizeDetails (48000.0, 512);
        processor.prepareToPlay (48000.0, 512);
    }
    void TearDown() override { folder.deleteRecursively(); }

    // Lanes of one note each, ending at the given seconds (0: no notes).
    void publish (std::vector<double> ends)
    {
        auto song = std::make_shared<zorbel::Song>();
        for (double end : ends)
        {
            zorbel::SongLane lane;
            // The note ends exactly at end: 2.0 gives a start of 1.5 and a length of 0.5, while
            // 0.3 gives a start of 0 and a length of 0.3.
            if (end > 0.0)
                lane.notes.push_back ({ std::max (0.0, end - 0.5), std::min (end, 0.5), 60, 0.8f });
            // A lane without notes is still added, so lane indices match positions in ends.
            song->lanes.push_back (lane);
        }
        processor.engine.setSong (song);
    }

    // Requests a bounce and runs the message loop in 10 ms slices until the completion has been
    // called. Merely sleeping would block the message thread that the completion may need. On
    // timeout the result comes back with called false and an empty message, so the callers' checks
    // fail rather than hang.
    Result bounce (int lane, const juce::File& target, int timeoutMs = 120000)
    {
        Result r;
        processor.bounceSongLane (lane, target, [&r] (bool ok, juce::String message) {
            r.called = true;
            r.ok = ok;
            r.message = message;
        });
        const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (! r.called && juce::Time::getMillisecondCounter() < until)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        return r;
    }

    // Lists the render's intermediate files, looking only at the top of the folder. Tests use it
    // both to see that nothing is left over and to notice that a render has begun.
    juce::StringArray temporaries() const
    {
        juce::StringArray names;
        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
            if (f.getFileName().contains (".part-") || f.getFileName().contains (".float-"))
                names.add (f.getFileName());
        return names;
    }

    // Returns samples per channel, or -1 when the file is missing or is not a readable WAV. The
    // reader factory takes ownership of the stream, and its second argument has it deleted on
    // failure too.
    static juce::int64 framesOf (const juce::File& wav)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (new juce::FileInputStream (wav), true));
        return reader == nullptr ? -1 : reader->lengthInSamples;
    }
};
} // namespace

TEST (ZorbelBounceMaths, LengthsAndGainNotes)
{
    using namespace zorbel::bounce;
    // The length is (end + tail) * rate: (10 + 6) * 44100 = 705600.
    EXPECT_EQ (renderLength (10.0, 6.0, 44100.0), 705600);
    EXPECT_EQ (renderLength (0.001, 6.0, 48000.0), 288048);
    // Past what a 32-bit count holds: still positive, never "nothing to write".
    EXPECT_EQ (renderLength (50000.0, 6.0, 48000.0), 2400288000LL);
    // An end far enough below zero makes the sum negative, here -4 seconds, and the length stops
    // at 0. An infinite end also gives 0.
    EXPECT_EQ (renderLength (-10.0, 6.0, 48000.0), 0);
    EXPECT_EQ (renderLength (std::numeric_limits<double>::infinity(), 6.0, 48000.0), 0);

    struct Case
    {
        float gain;
        const char* note;
    };
    // The note gives the loss in decibels: 20 * log10(0.75) is about -2.5. Unity gain has no note,
    // and the figure stops at 100 dB, so a gain of 0 and one of 1e-9 (-180 dB) read the same.
    const Case cases[] = {
        { 1.0f, "" },
        { 0.75f, " (lowered 2.5 dB to avoid clipping)" },
        { gainFor (1.0f), " (lowered 1.0 dB to avoid clipping)" },
        { 0.0f, " (lowered 100.0 dB to avoid clipping)" },
        { 1e-9f, " (lowered 100.0 dB to avoid clipping)" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (gainNote (c.gain), c.note) << c.gain;
    // A peak just under full scale is left alone, while a peak of exactly 1.0 is already lowered
    // by 1 dB, as the third case above shows.
    EXPECT_EQ (gainFor (0.999f), 1.0f);
    // A peak of 2.0 times 0.4455 lands at 0.891, about 1 dB under full scale.
    EXPECT_FLOAT_EQ (gainFor (2.0f), 0.4455f);
}

// Requests that cannot be met are answered inside the call itself. The table cases therefore call
// bounceSongLane directly, without the fixture's bounce, whose message loop would hide a late
// answer.
TEST_F (BounceFixture, RequestChecksAnswerAtOnce)
{
    struct Case
    {
        const char* what;
        std::vector<double> lanes; // empty: no song
        int lane;
        const char* message;
    };
    const Case cases[] = {
        { "no song", {}, 0, "No active song to render." },
        { "lane past the end", { 1.0, 1.0 }, 2, "No active song lane to render." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        if (c.lanes.empty())
            processor.engine.setSong (nullptr);
        else
            publish (c.lanes);
        Result r;
        processor.bounceSongLane (c.lane, folder.getChildFile ("x.wav"), [&r] (bool ok, juce::String m) {
            r = { true, ok, m };
        });
        EXPECT_TRUE (r.called) << "synchronously";
        EXPECT_FALSE (r.ok);
        EXPECT_EQ (r.message, c.message);
    }
    // A song with no lanes counts as no song, so it gets the song message and not the one about a
    // missing lane.
    processor.engine.setSong (std::make_shared<zorbel::Song>());
    EXPECT_EQ (bounce (0, folder.getChildFile ("x.wav")).message, "No active song to render.") << "a song without lanes";
    processor.bounceSongLane (5, folder.getChildFile ("x.wav"), {}); // an empty completion is accepted
}

TEST_F (BounceFixture, MutesAndSolosChooseTheLanesOfAWholeSong)
{
    // Lane i's note ends at i + 1 seconds: the length tells which lanes were kept.
    struct Case
    {
        const char* what;
        uint64_t mute, solo;
        int lane;
        double lastEnd; // 0: nothing to render
        const char* message;
    };
    // Bit i of a mask stands for lane i, and lane -1 asks for the whole song. Mute 8 drops lane 3,
    // so the last note left ends at 3.0. Solo 6 keeps lanes 1 and 2; with mute 4 added, lane 2
    // falls out and lane 1 ends at 2.0. Asking for lane 2 by number ignores the masks.
    const Case cases[] = {
        { "everything", 0, 0, -1, 4.0, "Rendered full song to take.wav" },
        { "lane 3 muted", 8, 0, -1, 3.0, "Rendered full song to take.wav" },
        { "lanes 1 and 2 soloed", 0, 6, -1, 3.0, "Rendered full song to take.wav" },
        { "a soloed lane muted", 4, 6, -1, 2.0, "Rendered full song to take.wav" },
        { "all muted", 15, 0, -1, 0.0, "Nothing audible to render (check mute/solo)." },
        { "a muted lane alone still renders", 15, 0, 2, 3.0, "Rendered synth lane to take.wav" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        publish ({ 1.0, 2.0, 3.0, 4.0 });
        processor.engine.muteMask = c.mute;
        processor.engine.soloMask = c.solo;
        const auto target = folder.getChildFile ("take.wav");
        // Without this, the file of the case before could pass for this one's output.
        target.deleteFile();
        const auto r = bounce (c.lane, target);
        EXPECT_EQ (r.ok, c.lastEnd > 0.0);
        EXPECT_EQ (r.message, c.message);
        // Six seconds of tail follow the last note: an end at 3.0 gives 9 * 48000 = 432000 frames.
        // A refused render must leave no file, hence -1.
        EXPECT_EQ (framesOf (target), c.lastEnd > 0.0 ? (juce::int64) std::ceil ((c.lastEnd + 6.0) * 48000.0) : -1);
        EXPECT_TRUE (temporaries().isEmpty()) << temporaries().joinIntoString (", ");
    }
    // With the masks cleared, the refusals below can only come from the lanes having no notes.
    processor.engine.muteMask = 0;
    processor.engine.soloMask = 0;

    publish ({ 0.0, 0.0 });
    EXPECT_EQ (bounce (1, folder.getChildFile ("empty.wav")).message, "The selected lane has no notes.");
    EXPECT_EQ (bounce (-1, folder.getChildFile ("empty.wav")).message, "Nothing audible to render (check mute/solo).");
    EXPECT_FALSE (folder.getChildFile ("empty.wav").exists());
}

TEST_F (BounceFixture, AFailedMoveKeepsTheUsersFile)
{
    publish ({ 0.5 });
    // A folder in the target's place: the rename fails and the folder stays.
    const auto target = folder.getChildFile ("take.wav");
    // The file inside makes the folder non-empty, and its text shows afterwards that the failed
    // bounce left the contents alone.
    target.createDirectory();
    target.getChildFile ("keep.txt").replaceWithText ("mine");
    const auto r = bounce (0, target);
    EXPECT_FALSE (r.ok);
    EXPECT_EQ (r.message, "Could not write the rendered lane.");
    EXPECT_EQ (target.getChildFile ("keep.txt").loadFileAsString(), "mine");
    EXPECT_TRUE (temporaries().isEmpty()) << temporaries().joinIntoString (", ");

    // An existing file is replaced whole.
    const auto file = folder.getChildFile ("old.wav");
    file.replaceWithText ("old take");
    // Being readable as a WAV of 6.5 * 48000 = 312000 frames shows that none of the old text is
    // left in front of the audio.
    EXPECT_TRUE (bounce (0, file).ok);
    EXPECT_EQ (framesOf (file), (juce::int64) std::ceil (6.5 * 48000.0));

    // A folder that does not exist: nothing written anywhere.
    const auto nowhere = folder.getChildFile ("missing").getChildFile ("take.wav");
    EXPECT_EQ (bounce (0, nowhere).message, "Could not write the rendered lane.");
    EXPECT_FALSE (nowhere.getParentDirectory().exists());
}

TEST_F (BounceFixture, TheOfflineInstanceRunsNoTimers)
{
    // Its timers' callbacks would run on the message thread while the job
    // configures and renders it.
    ZorbelProcessor offline (true);
    EXPECT_FALSE (offline.isTimerRunning());
    // The value tree state inherits Timer privately, so only a C-style cast reaches that base from
    // here.
    EXPECT_FALSE (((juce::Timer&) offline.apvts).isTimerRunning());
    // The ordinary processor does run its timer, so the two checks above reflect the constructor
    // argument and not a test environment without timers.
    EXPECT_TRUE (processor.isTimerRunning());
}

// Covers both ways a lane gets its sound: lane 0 has no instrument of its own, while lane 1
// carries one of kind 2. Any state kept from one render to the next would show up as a difference
// between the files.
TEST_F (BounceFixture, AHammerSongBouncesBitIdenticallyTwice)
{
    set (processor, "engine", 2.0f);
    auto song = std::make_shared<zorbel::Song>();
    song->lanes.resize (2);
    song->lanes[0].notes = { { 0.0, 0.6, 48, 0.9f }, { 0.5, 0.4, 55, 0.7f } };
    auto hammer = std::make_shared<zorbel::LaneInstrument>();
    hammer->kind = 2;
    song->lanes[1].instrument = hammer;
    song->lanes[1].notes = { { 0.2, 0.3, 64, 0.8f } };
    processor.engine.setSong (song);

    const auto a = folder.getChildFile ("a.wav"), b = folder.getChildFile ("b.wav");
    ASSERT_TRUE (bounce (-1, a).ok);
    ASSERT_TRUE (bounce (-1, b).ok);
    juce::MemoryBlock first, second;
    ASSERT_TRUE (a.loadFileAsData (first));
    ASSERT_TRUE (b.loadFileAsData (second));
    // Whole files are compared, headers included, so nothing that varies from run to run may be
    // written into them.
    EXPECT_EQ (first, second);
}

TEST_F (BounceFixture, DestroyingThePluginCancelsTheRender)
{
    // A processor separate from the fixture's, because this test has to destroy it while the
    // fixture's must last until the end.
    auto live = std::make_unique<ZorbelProcessor>();
    live->prepareToPlay (48000.0, 512);
    auto song = std::make_shared<zorbel::Song>();
    song->lanes.resize (1);
    song->lanes[0].notes = { { 0.0, 3000.0, 60, 0.8f } }; // far longer than the test
    live->engine.setSong (song);

    // Declared outside the processor's lifetime: the callback writes to it after the processor is
    // gone.
    Result r;
    const auto target = folder.getChildFile ("long.wav");
    live->bounceSongLane (0, target, [&r] (bool ok, juce::String m) { r = { true, ok, m }; });
    // Destroyed once the job is rendering (its temporary file is there): a job
    // the worker has not started yet is dropped without a word, which a fixed
    // sleep could not rule out on a loaded machine.
    const auto started = juce::Time::getMillisecondCounter() + 60000;
    while (temporaries().isEmpty() && juce::Time::getMillisecondCounter() < started)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    ASSERT_FALSE (temporaries().isEmpty()) << "the render never started";
    live.reset();
    // The message loop runs on after the destructor, since the cancellation may be delivered as a
    // message that is still queued.
    const auto until = juce::Time::getMillisecondCounter() + 5000;
    while (! r.called && juce::Time::getMillisecondCounter() < until)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    EXPECT_TRUE (r.called);
    EXPECT_FALSE (r.ok);
    EXPECT_EQ (r.message, "Lane render cancelled.");
    // A cancelled render leaves neither a partial target nor its temporary files.
    EXPECT_FALSE (target.exists());
    EXPECT_TRUE (temporaries().isEmpty()) << temporaries().joinIntoString (", ");
}
