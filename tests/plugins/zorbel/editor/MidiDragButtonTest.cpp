/*
 * The tests follow a song from the lanes in the engine to the MIDI file offered to the host. Some
 * call buildMidiFile() directly and check its bytes with parse(), a reader of their own, so that a
 * mistake shared by JUCE's writer and reader would still show. Others send mouse events to a real
 * button, whose files land in a folder made for each test and whose startDrag hook is replaced by
 * a recorder. A drag counts as running until the callback kept in pendingDone is called, so tests
 * that drag repeatedly must either call it or keep dragStarts false.
 */
#include "zorbel/editor/MidiDragButton.h"
#include "zorbel/editor/PianoRoll.h"
#include "zorbel/PluginProcessor.h"

#include "TestOutput.h"
#include "../../../ui/UiTestSupport.h"

#include "SongFixtures.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>

using zorbel::Song;
using zorbeltest::laneOf;
using zorbeltest::songOf;
using zorbel::SongLane;
using zorbel::SongNote;

namespace
{
// A standard MIDI file read byte by byte, running status resolved; a meta
// event's bytes are 0xff, its type, its length and its data.
struct SmfEvent
{
    // Counted from the start of the track: parse() adds up the deltas stored in the file.
    int tick;
    std::vector<int> bytes; // status first
};

struct Smf
{
    // These stay at -1 if the header is refused. tracks is what the header claims, while events
    // holds the tracks really read, so the tests can compare the two.
    int format = -1, tracks = -1, division = -1;
    std::vector<std::vector<SmfEvent>> events;
    // One flag for each track, set once any event in it has left out its status byte.
    std::vector<bool> runningStatusUsed;
};

// Stops at the first thing it doesn't accept and returns what it has so far. It reports no error
// itself, so callers check the number of tracks before they index into events.
Smf parse (const juce::MemoryBlock& data)
{
    Smf smf;
    const auto* b = static_cast<const juce::uint8*> (data.getData());
    const size_t size = data.getSize();
    size_t at = 0;
    // Numbers in a MIDI file are big-endian, so they are put together byte by byte whatever the
    // machine's own order.
    auto u16 = [&] { const int v = (b[at] << 8) | b[at + 1]; at += 2; return v; };
    auto u32 = [&] { const int v = (b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]; at += 4; return v; };
    // A variable-length number holds 7 bits per byte, and a set top bit means that another byte
    // follows: 0x87 0x40 is (7 << 7) | 64 = 960, one quarter note here.
    auto vlq = [&] { int v = 0; for (;;) { const int c = b[at++]; v = (v << 7) | (c & 0x7f); if (c < 0x80) return v; } };
    if (size < 14 || juce::String::fromUTF8 ((const char*) b, 4) != "MThd")
        return smf;
    at = 4;
    if (u32() != 6)
        return smf;
    smf.format = u16();
    smf.tracks = u16();
    smf.division = u16();
    while (at + 8 <= size)
    {
        const bool isTrack = juce::String::fromUTF8 ((const char*) b + at, 4) == "MTrk";
        at += 4;
        const size_t end = at + (size_t) u32();
        if (! isTrack || end > size)
            return smf;
        std::vector<SmfEvent> track;
        bool running = false;
        int tick = 0, status = 0;
        while (at < end)
        {
            tick += vlq();
            SmfEvent e { tick, {} };
            // Status bytes have the top bit set and data bytes don't. A data byte here means the
            // last status still holds, so it isn't consumed, and status is stored with the event
            // all the same.
            if (b[at] >= 0x80)
                status = b[at++];
            else
                running = true;
            e.bytes.push_back (status);
            if (status == 0xff)
            {
                e.bytes.push_back (b[at++]);
                const int n = vlq();
                // The length is kept as one entry however many bytes it took in the file, so the
                // data of a meta event starts at index 3. textOf() relies on that.
                e.bytes.push_back (n);
                for (int i = 0; i < n; ++i)
                    e.bytes.push_back (b[at++]);
            }
            else
            {
                // Program change (0xc0) and channel pressure (0xd0) carry one data byte, other
                // channel messages two. A wrong count would put the reader out of step for the
                // rest of the track.
                const int n = (status & 0xf0) == 0xc0 || (status & 0xf0) == 0xd0 ? 1 : 2;
                for (int i = 0; i < n; ++i)
                    e.bytes.push_back (b[at++]);
            }
            track.push_back (e);
        }
        smf.events.push_back (track);
        smf.runningStatusUsed.push_back (running);
    }
    return smf;
}

// For meta events only: skips 0xff, the type and the length. Each byte becomes one character,
// which is right for the ASCII names used here.
juce::String textOf (const SmfEvent& e)
{
    juce::String s;
    for (size_t i = 3; i < e.bytes.size(); ++i)
        s += juce::String::charToString ((juce::juce_wchar) e.bytes[i]);
    return s;
}

// Takes the channel of the first channel message, counted from 1 as musicians do: 0x99 gives 10. A
// track with nothing but meta events, such as the tempo track, gives -1.
int channelOf (const std::vector<SmfEvent>& track)
{
    for (const auto& e : track)
        if (e.bytes[0] >= 0x80 && e.bytes[0] < 0xf0)
            return (e.bytes[0] & 0x0f) + 1;
    return -1;
}

juce::MemoryBlock bytesOf (const juce::MidiFile& file)
{
    juce::MemoryOutputStream out;
    file.writeTo (out, 1);
    return out.getMemoryBlock();
}

// One lane more than there are MIDI channels. Names, start times and keys differ from lane to
// lane.
std::shared_ptr<Song> seventeenLanes()
{
    std::vector<SongLane> lanes;
    for (int k = 0; k < 17; ++k)
        lanes.push_back (laneOf ("LANE " + juce::String (k + 1), { { k * 0.25, 0.5, 48 + k, 0.8f } }));
    return songOf (lanes);
}

// The fixture has the same name as the class under test, so the tests write zorbel::MidiDragButton
// when they mean the button.
class MidiDragButton : public ::testing::Test
{
protected:
    MidiDragButton()
    {
        uitest::ensureGui();
        // The folder is looked up before TMPDIR is changed to point at it. The random part keeps
        // test runs that share a temp directory apart.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zorbel-drag-" + juce::Uuid().toString());
        folder.createDirectory();
        if (const char* tmp = std::getenv ("TMPDIR"))
            savedTmp = tmp;
        ::setenv ("TMPDIR", folder.getFullPathName().toRawUTF8(), 1);
        button = std::make_unique<zorbel::MidiDragButton> (*p);
        button->setBounds (0, 0, 120, 32);
        // No system drag is begun. The hook notes the files, keeps the callback for the test to
        // call, and answers with dragStarts whether the drag began.
        button->startDrag = [this] (const juce::StringArray& files, juce::Component&, std::function<void()> done)
        {
            offered.addArray (files);
            pendingDone = std::move (done);
            return dragStarts;
        };
    }

    ~MidiDragButton() override
    {
        // The button goes first, while the processor it was built on and its folder still exist.
        // Then TMPDIR is put back for later tests in the same process, or removed if it wasn't
        // set.
        button.reset();
        if (savedTmp.isEmpty())
            ::unsetenv ("TMPDIR");
        else
            ::setenv ("TMPDIR", savedTmp.toRawUTF8(), 1);
        folder.deleteRecursively();
    }

    // Sends one mouseDrag without a press before it, since the event itself carries the position
    // where the press took place. The offset is therefore the whole distance dragged.
    void dragBy (juce::Point<float> offset, juce::ModifierKeys mods = {})
    {
        const juce::Point<float> from (20.0f, 16.0f);
        const auto now = juce::Time::getCurrentTime();
        button->mouseDrag (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), from + offset, mods, 0.0f,
                                             0.0f, 0.0f, 0.0f, 0.0f, button.get(), button.get(), now, from, now, 1, false));
    }

    // Everything in the folder counts, not just .mid files, so a leftover under another name would
    // be noticed too.
    juce::Array<juce::File> written() const { return folder.findChildFiles (juce::File::findFiles, false, "*"); }

    std::unique_ptr<ZorbelProcessor> p = std::make_unique<ZorbelProcessor>();
    std::unique_ptr<zorbel::MidiDragButton> button;
    juce::File folder;
    juce::String savedTmp;
    juce::StringArray offered;
    std::function<void()> pendingDone;
    bool dragStarts = false;
};
} // namespace

TEST_F (MidiDragButton, OneLaneFileHoldsTempoNameAndNotesOnChannelOne)
{
    struct Case
    {
        double bpm;
        int tempo; // microseconds per quarter note
        double start;
        int onTick, offTick;
    };
    const Case cases[] = {
        { 120.0, 500000, 1.5, 2880, 3840 },
        { 97.0, 618556, 1.5, 2328, 3104 },
        { 10.0, 3000000, 0.0, 0, 80 }, // the tempo floor is 20 BPM; ticks follow the song's own tempo
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bpm);
        const auto song = songOf ({ laneOf ("Lead"), laneOf ("Bass", { { c.start, 0.5, 40, 1.0f } }) }, c.bpm);
        const auto bytes = bytesOf (zorbel::MidiDragButton::buildMidiFile (*song, 1));
        const auto* raw = static_cast<const juce::uint8*> (bytes.getData());
        const juce::uint8 header[] = { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1, 0x03, 0xc0 };
        ASSERT_GT (bytes.getSize(), sizeof (header));
        EXPECT_EQ (0, memcmp (raw, header, sizeof (header))) << "format 1, one track, 960 ticks per quarter";

        const auto smf = parse (bytes);
        ASSERT_EQ (smf.events.size(), 1u);
        const auto& t = smf.events[0];
        // Tempo, name, note-on, note-off and end of track. Lane 1 was asked for, so nothing of
        // "Lead" may be in the file.
        ASSERT_EQ (t.size(), 5u);
        EXPECT_EQ (t[0].tick, 0);
        EXPECT_EQ (t[0].bytes, (std::vector<int> { 0xff, 0x51, 0x03, (c.tempo >> 16) & 0xff, (c.tempo >> 8) & 0xff, c.tempo & 0xff }));
        EXPECT_EQ (t[1].tick, 0);
        EXPECT_EQ (textOf (t[1]), "Bass");
        EXPECT_EQ (t[1].bytes[1], 0x03);
        EXPECT_EQ (t[2].tick, c.onTick);
        EXPECT_EQ (t[2].bytes, (std::vector<int> { 0x90, 40, 127 }));
        EXPECT_EQ (t[3].tick, c.offTick);
        EXPECT_EQ (t[3].bytes, (std::vector<int> { 0x80, 40, 0 }));
        EXPECT_EQ (t[4].bytes, (std::vector<int> { 0xff, 0x2f, 0x00 }));

        juce::MemoryInputStream in (bytes, false);
        juce::MidiFile back;
        // JUCE must be able to read the file as well, not just the parser above.
        ASSERT_TRUE (back.readFrom (in));
        EXPECT_EQ (back.getNumTracks(), 1);
    }
}

TEST_F (MidiDragButton, AllLanesFileHasATempoTrackAndAChannelPerLane)
{
    struct Case
    {
        const char* what;
        std::shared_ptr<Song> song;
        std::vector<int> channels;
    };
    const Case cases[] = {
        { "17 melodic lanes", seventeenLanes(), { 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 16, 16 } },
        { "drum lanes on 10", songOf ({ laneOf ("Keys"), laneOf ("Perc Loop"), laneOf ("drums"), laneOf ("Bass") }), { 1, 10, 10, 2 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto smf = parse (bytesOf (zorbel::MidiDragButton::buildMidiFile (*c.song, -1)));
        EXPECT_EQ (smf.format, 1);
        EXPECT_EQ (smf.division, 960);
        ASSERT_EQ (smf.tracks, (int) c.channels.size() + 1);
        ASSERT_EQ (smf.events.size(), c.channels.size() + 1);
        const auto& tempo = smf.events[0];
        ASSERT_EQ (tempo.size(), 3u);
        EXPECT_EQ (textOf (tempo[0]), "ZORBEL TEMPO");
        // 0x07a120 is 500000 microseconds per quarter, 120 BPM. In this file the track name comes
        // before the tempo, the other way round from the single-lane file.
        EXPECT_EQ (tempo[1].bytes, (std::vector<int> { 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20 }));
        for (size_t k = 0; k < c.channels.size(); ++k)
        {
            EXPECT_EQ (textOf (smf.events[k + 1][0]), c.song->lanes[k].name);
            EXPECT_EQ (channelOf (smf.events[k + 1]), c.channels[k]) << "lane " << k;
        }
    }

    // Alone, a drum lane plays on channel 1.
    const auto drums = songOf ({ laneOf ("Keys"), laneOf ("Perc Loop") });
    EXPECT_EQ (channelOf (parse (bytesOf (zorbel::MidiDragButton::buildMidiFile (*drums, 1))).events[0]), 1);
}

TEST_F (MidiDragButton, NoteOnsKeepAudibleVelocitiesAndRunningStatus)
{
    // 0.001 * 127 rounds to 0 and is raised to 1, and 0.5 * 127 = 63.5 becomes 64. Key -3 keeps
    // its low seven bits, which makes 125.
    const auto song = songOf ({ laneOf ("Lead", { { 0.0, 0.5, 60, 0.001f }, { 0.0, 0.5, 62, 1.0f }, { 1.0, 0.5, -3, 0.5f } }) });
    const auto smf = parse (bytesOf (zorbel::MidiDragButton::buildMidiFile (*song, 0)));
    ASSERT_EQ (smf.events.size(), 1u);
    std::vector<std::vector<int>> noteOns;
    for (const auto& e : smf.events[0])
        if ((e.bytes[0] & 0xf0) == 0x90)
            noteOns.push_back (e.bytes);
    ASSERT_EQ (noteOns.size(), 3u);
    EXPECT_EQ (noteOns[0], (std::vector<int> { 0x90, 60, 1 })) << "velocity 0 would be a note-off";
    EXPECT_EQ (noteOns[1], (std::vector<int> { 0x90, 62, 127 }));
    EXPECT_EQ (noteOns[2], (std::vector<int> { 0x90, 125, 64 })) << "keys stay 0..127";
    EXPECT_TRUE (smf.runningStatusUsed[0]) << "the chord's second note-on leaves out its status byte";
}

TEST_F (MidiDragButton, DragsWriteTheChosenLanesOnceMovedEightPixels)
{
    p->engine.setSong (songOf ({ laneOf ("Lead"), laneOf ("Keys"), laneOf ("Bass") }));
    struct Case
    {
        const char* what;
        int laneIndex;
        juce::Point<float> offset;
        juce::ModifierKeys mods;
        int files;
        bool all; // "ALL-" in the name
        int tracks;
    };
    const Case cases[] = {
        { "under 8 px", 2, { 7.4f, 0.0f }, {}, 0, false, 0 },
        { "8 px after rounding", 2, { 5.4f, 5.4f }, {}, 1, false, 1 },
        { "plain drag, no lane", -1, { 0.0f, 12.0f }, {}, 1, true, 4 },
        { "plain drag past the last lane", 7, { 12.0f, 0.0f }, {}, 1, false, 4 },
        { "Shift-drag", 0, { 12.0f, 0.0f }, juce::ModifierKeys (juce::ModifierKeys::shiftModifier), 1, true, 4 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case starts with an empty folder, so files[0] is its own file. dragStarts is false
        // here, so no drag stays active and blocks the next case.
        folder.deleteRecursively();
        folder.createDirectory();
        offered.clear();
        button->laneIndex = c.laneIndex;
        dragBy (c.offset, c.mods);
        const auto files = written();
        ASSERT_EQ (files.size(), c.files);
        if (c.files == 0)
        {
            EXPECT_TRUE (offered.isEmpty());
            continue;
        }
        const auto name = files[0].getFileName();
        EXPECT_TRUE (name.startsWith (c.all ? "Zorbel-ALL-" : "Zorbel-")) << name;
        EXPECT_EQ (name.contains ("ALL-"), c.all) << name;
        EXPECT_TRUE (name.endsWith (".mid"));
        EXPECT_EQ (offered, juce::StringArray (files[0].getFullPathName()));
        juce::FileInputStream in (files[0]);
        juce::MidiFile back;
        ASSERT_TRUE (back.readFrom (in));
        EXPECT_EQ (back.getNumTracks(), c.tracks);
        if (c.tracks == 1)
        {
            // In a single-lane file event 0 is the tempo and event 1 the name.
            auto* nameEvent = back.getTrack (0)->getEventPointer (1);
            EXPECT_EQ (nameEvent->message.getTextFromTextMetaEvent(), "Bass");
        }
    }
}

TEST_F (MidiDragButton, NoSongOrNoLanesWritesNothing)
{
    // A missing song and a song without lanes must both end the drag before a file is made.
    for (auto song : { std::shared_ptr<Song>(), songOf ({}) })
    {
        p->engine.setSong (song);
        dragBy ({ 20.0f, 0.0f });
        EXPECT_EQ (written().size(), 0);
        EXPECT_TRUE (offered.isEmpty());
    }
}

TEST_F (MidiDragButton, EachExportIsANewOwnerOnlyFileThatFollowsNoLink)
{
    const juce::MemoryBlock bytes ("MThd", 4);
    const auto planted = folder.getChildFile ("Zorbel-1000.mid");
    planted.replaceWithText ("someone else's");
    const auto target = folder.getChildFile ("victim.txt");
    target.replaceWithText ("keep");
    // The link is named like an export and points to victim.txt, so writing through it would
    // change that file.
    target.createSymbolicLink (folder.getChildFile ("Zorbel-1001.mid"), true);

    // Names handed out in turn, so the test can aim them at what is planted.
    juce::StringArray names { "1000", "1001", "1002", "1001", "1003" };
    const auto next = [&names]
    {
        const auto name = names[0];
        names.remove (0);
        return name;
    };
    const auto first = zorbel::MidiDragButton::writeNewFile (folder, "Zorbel-", bytes, next);
    EXPECT_EQ (first.getFileName(), "Zorbel-1002.mid") << "a taken name, file or link, is never written through";
    EXPECT_EQ (planted.loadFileAsString(), "someone else's");
    EXPECT_EQ (target.loadFileAsString(), "keep");
    juce::MemoryBlock back;
    ASSERT_TRUE (first.loadFileAsData (back));
    EXPECT_EQ (back, bytes);
    struct stat info {};
    ASSERT_EQ (::stat (first.getFullPathName().toRawUTF8(), &info), 0);
    // Only the permission bits are compared. 0600 lets the owner read and write and nobody else do
    // anything.
    EXPECT_EQ (info.st_mode & 0777, 0600u);

    // A name met again is skipped again; nothing is appended to.
    const auto second = zorbel::MidiDragButton::writeNewFile (folder, "Zorbel-", bytes, next);
    EXPECT_EQ (second.getFileName(), "Zorbel-1003.mid");
    // Still the four bytes of "MThd": the second export left the first file alone.
    EXPECT_EQ (first.getSize(), 4);

    // A folder that doesn't exist gives an empty File. It isn't created.
    EXPECT_EQ (zorbel::MidiDragButton::writeNewFile (folder.getChildFile ("missing"), "Zorbel-", bytes), juce::File());
    // A source that only ever gives taken names ends in a failure, not a hang.
    EXPECT_EQ (zorbel::MidiDragButton::writeNewFile (folder, "Zorbel-", bytes, [] { return juce::String ("1000"); }),
               juce::File());

    // The real names: 16 hex digits, a new one each time.
    std::set<juce::String> seen;
    for (int i = 0; i < 100; ++i)
    {
        const auto name = zorbel::MidiDragButton::randomName();
        EXPECT_EQ (name.length(), 16);
        EXPECT_TRUE (name.containsOnly ("0123456789abcdef")) << name;
        seen.insert (name);
    }
    EXPECT_EQ (seen.size(), 100u);
}

TEST_F (MidiDragButton, ExportsSucceedAmongThousandsOfOldFiles)
{
    // The names earlier exports left, numbered by the clock from now on.
    const auto now = juce::Time::currentTimeMillis();
    // One file for each millisecond from half a second ago to two seconds ahead, 2500 in all. A
    // name taken from the clock during this time would meet one of them.
    for (juce::int64 n = now - 500; n < now + 2000; ++n)
        folder.getChildFile ("Zorbel-" + juce::String (n) + ".mid").replaceWithText ("old");
    const auto before = written().size();

    p->engine.setSong (songOf ({ laneOf ("Lead") }));
    button->laneIndex = 0;
    dragStarts = true;
    for (int drag = 0; drag < 2; ++drag)
    {
        button->mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 20.0f, 16.0f }, {}, 0.0f,
                                             0.0f, 0.0f, 0.0f, 0.0f, button.get(), button.get(), juce::Time::getCurrentTime(),
                                             { 20.0f, 16.0f }, juce::Time::getCurrentTime(), 1, false));
        dragBy ({ 20.0f, 0.0f });
        ASSERT_EQ (offered.size(), drag + 1);
        EXPECT_EQ (button->getButtonText(), "Drag MIDI");
        const juce::File file (offered[drag]);
        EXPECT_TRUE (file.existsAsFile());
        // Tells a new export from one of the old files handed out again.
        EXPECT_NE (file.loadFileAsString(), "old");
        ASSERT_TRUE (pendingDone != nullptr);
        // Ends the drag. Without this the second round would find a drag still active and export
        // nothing.
        pendingDone();
    }
    EXPECT_NE (offered[0], offered[1]) << "two exports, two files";
    EXPECT_EQ (written().size(), before + 2);
}

TEST_F (MidiDragButton, AFailedWriteLeavesNoFileAndStartsNoDrag)
{
    p->engine.setSong (seventeenLanes());
    // A file size limit makes the write fail part-way, as a full disk would.
    const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit saved {};
    ::getrlimit (RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Only the soft limit is lowered, so the process may raise it again. Eighteen tracks have 18 *
    // 8 = 144 bytes of chunk headers alone, so the file can't fit in 64.
    small.rlim_cur = 64;
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &small), 0);
    dragBy ({ 20.0f, 0.0f }, juce::ModifierKeys (juce::ModifierKeys::shiftModifier));
    ::setrlimit (RLIMIT_FSIZE, &saved);
    std::signal (SIGXFSZ, previousHandler);

    EXPECT_EQ (written().size(), 0) << "the short file is removed";
    EXPECT_TRUE (offered.isEmpty()) << "nothing is offered to the host";
    EXPECT_EQ (button->getButtonText(), "Export failed");
    EXPECT_FALSE (button->isDragActive());
    button->mouseDown (uitest::mouseAt (*button, { 20.0f, 16.0f }));
    EXPECT_EQ (button->getButtonText(), "Drag MIDI") << "the next press tries again";
}

TEST_F (MidiDragButton, ADragThatCannotStartLeavesTheButtonReady)
{
    p->engine.setSong (songOf ({ laneOf ("Lead") }));
    button->laneIndex = 0;
    dragStarts = false;
    dragBy ({ 20.0f, 0.0f });
    EXPECT_FALSE (button->isDragActive());
    // A drag that was refused doesn't count as running, so the next movement writes and offers a
    // second file.
    dragBy ({ 30.0f, 0.0f });
    EXPECT_EQ (offered.size(), 2) << "the next drag exports again";

    dragStarts = true;
    dragBy ({ 20.0f, 0.0f });
    EXPECT_TRUE (button->isDragActive());
    // While a drag is active, further movement is ignored, and the number of offered files stays
    // at 3.
    dragBy ({ 30.0f, 0.0f });
    EXPECT_EQ (offered.size(), 3) << "one file per drag";
    pendingDone();
    EXPECT_FALSE (button->isDragActive());

    // A drop that ends after the editor closed finds no button.
    dragBy ({ 20.0f, 0.0f });
    // The host may call back late. The callback must notice that the button is gone and not touch
    // it.
    auto done = pendingDone;
    button.reset();
    done();
}

TEST_F (MidiDragButton, KeepsTheSketchAndSeventeenLaneFiles)
{
    // A double-click at the left edge and vertical centre of an empty roll:
    // the "Sketch" lane with one eighth note at 0 s.
    zorbel::PianoRoll roll (*p, nui::ds::accent::zorbel);
    roll.setBounds (0, 0, 800, 400);
    const juce::Point<float> at (0.0f, 200.0f);
    // A real double-click reaches a component as press, release and then the double-click, so the
    // roll gets all three.
    roll.mouseDown (uitest::mouseAt (roll, at));
    roll.mouseUp (uitest::mouseAt (roll, at));
    roll.mouseDoubleClick (uitest::mouseAt (roll, at));
    // The roll puts its lane into the processor's song, and the button works on the same
    // processor, so the sketch is lane 0 for it.
    button->laneIndex = 0;
    dragBy ({ 12.0f, 0.0f });
    ASSERT_EQ (written().size(), 1);
    const auto sketch = written()[0];
    const auto smf = parse ([&] { juce::MemoryBlock m; sketch.loadFileAsData (m); return m; }());
    ASSERT_EQ (smf.events.size(), 1u);
    ASSERT_EQ (smf.events[0].size(), 5u);
    EXPECT_EQ (textOf (smf.events[0][1]), "Sketch");
    EXPECT_EQ (smf.events[0][2].tick, 0);
    // The vertical centre of the roll is key 60, and 102 is a velocity of 0.8 (0.8 * 127 = 101.6,
    // rounded).
    EXPECT_EQ (smf.events[0][2].bytes, (std::vector<int> { 0x90, 60, 102 }));
    EXPECT_EQ (smf.events[0][3].tick, 480) << "an eighth note";
    // sketch is only a path, so the file has to be kept before the folder is emptied below.
    testsupport::keepTestFile (sketch, "sketch-lane.mid");

    folder.deleteRecursively();
    folder.createDirectory();
    p->engine.setSong (seventeenLanes());
    // laneIndex is still 0. Shift overrides it, so the file has the tempo track and all 17 lanes,
    // 18 tracks.
    dragBy ({ 12.0f, 0.0f }, juce::ModifierKeys (juce::ModifierKeys::shiftModifier));
    ASSERT_EQ (written().size(), 1);
    juce::FileInputStream in (written()[0]);
    juce::MidiFile back;
    ASSERT_TRUE (back.readFrom (in));
    EXPECT_EQ (back.getNumTracks(), 18);
    testsupport::keepTestFile (written()[0], "all-17.mid");
}
