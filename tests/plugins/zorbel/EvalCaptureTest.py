"""The capture evaluation's scorer: what it counts as a right tempo, which
tempo a file carries, the windows cut from the human-written songs, and the
lane and drum tables."""
import os
import sys
import tempfile
import unittest

import mido

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts"))
import eval_capture  # noqa: E402


def write_midi(path, tempos, notes, programs=()):
    """tempos: (second, bpm) from 0; notes: (second, length, key, channel);
    programs: (second, channel, program). One track; seconds turned into ticks
    through the tempo map."""
    mid = mido.MidiFile(ticks_per_beat=480)
    track = mido.MidiTrack()
    mid.tracks.append(track)
    events = [(t, 0, mido.MetaMessage("set_tempo", tempo=mido.bpm2tempo(b))) for t, b in tempos]
    for start, length, key, channel in notes:
        events.append((start, 2, mido.Message("note_on", channel=channel, note=key, velocity=90)))
        events.append((start + length, 1, mido.Message("note_off", channel=channel, note=key, velocity=0)))
    for at, channel, program in programs:
        events.append((at, 1, mido.Message("program_change", channel=channel, program=program)))
    events.sort(key=lambda e: (e[0], e[1]))

    def tick_of(second):
        tick, at, bpm = 0.0, 0.0, tempos[0][1]
        for t, b in tempos[1:]:
            if t >= second:
                break
            tick += (t - at) * bpm / 60.0 * 480
            at, bpm = t, b
        return int(round(tick + (second - at) * bpm / 60.0 * 480))

    previous = 0
    for second, _, message in events:
        tick = tick_of(second)
        track.append(message.copy(time=tick - previous))
        previous = tick
    mid.save(path)


class TempoScorer(unittest.TestCase):
    def test_only_the_quarter_note_tempo_and_its_double_and_half_are_right(self):
        cases = [  # found, true, right
            (120.0, 120.0, True),
            (122.3, 120.0, True),   # inside 2 %
            (117.7, 120.0, True),
            (122.6, 120.0, False),  # outside 2 %
            (240.0, 120.0, True),
            (60.0, 120.0, True),
            (180.0, 120.0, False),  # x3/2 lays the grid across the beats
            (80.0, 120.0, False),   # x2/3: the dotted beat of a 4/4 song
            (66.7, 100.0, False),   # a 6/8 song's dotted quarter is not its tempo
            (100.0, 100.0, True),
            (360.0, 120.0, False),
            (40.0, 120.0, False),
        ]
        for found, true_bpm, right in cases:
            with self.subTest(found=found, true_bpm=true_bpm):
                self.assertEqual(eval_capture.tempo_right(found, true_bpm), right)

    def test_a_file_carries_the_tempo_that_holds_longest(self):
        cases = [  # tempo map, expected bpm
            ([(0.0, 120.0), (0.5, 180.0)], 180.0),  # a short count-in tempo before the song's
            ([(0.0, 96.0)], 96.0),
            ([(0.0, 140.0), (30.0, 70.0)], 140.0),
        ]
        with tempfile.TemporaryDirectory() as folder:
            for tempos, expected in cases:
                with self.subTest(tempos=tempos):
                    path = os.path.join(folder, "t.mid")
                    write_midi(path, tempos, [(1.0 + 0.5 * i, 0.25, 60, 0) for i in range(60)])
                    self.assertAlmostEqual(eval_capture.truth(path)[2], expected, places=3)


    def test_a_key_struck_again_while_it_sounds_is_a_note_each_time(self):
        # A strummed part plucks a string again without a note-off between.
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "r.mid")
            mid = mido.MidiFile(ticks_per_beat=480)  # 120 bpm: 960 ticks a second
            track = mido.MidiTrack()
            mid.tracks.append(track)
            for tick, kind, key in [(0, "note_on", 60), (480, "note_on", 60), (960, "note_on", 60),
                                    (1440, "note_off", 60), (1440, "note_on", 64), (1920, "note_off", 64)]:
                track.append(mido.Message(kind, note=key, velocity=90 if kind == "note_on" else 0,
                                          time=tick - sum(m.time for m in track)))
            mid.save(path)
            got = [(round(n[0], 3), round(n[1], 3), n[2]) for n in eval_capture.truth(path)[0]]
            self.assertEqual(got, [(0.0, 0.5, 60), (0.5, 1.0, 60), (1.0, 1.5, 60), (1.5, 2.0, 64)])


class HumanSetWindows(unittest.TestCase):
    def test_a_window_keeps_its_channels_and_notes_at_their_times(self):
        with tempfile.TemporaryDirectory() as folder:
            source, cut = os.path.join(folder, "s.mid"), os.path.join(folder, "c.mid")
            notes = [(1.0, 0.5, 48, 1), (2.0, 0.5, 72, 2), (3.0, 0.5, 50, 1), (3.9, 0.5, 52, 1), (5.0, 0.5, 54, 1)]
            write_midi(source, [(0.0, 120.0), (0.5, 150.0)], notes + [(3.0, 0.1, 36, 9)])
            cases = [  # channels, window, expected (start, end, key) and drum hits
                ((1,), (2.5, 4.2), [(0.5, 1.0, 50), (1.4, 1.7, 52)], []),  # the last note ends with the window
                ((2,), (0.5, 6.0), [(1.5, 2.0, 72)], []),
                (None, (2.5, 4.2), [(0.5, 1.0, 50), (1.4, 1.7, 52)], [0.5]),
            ]
            for channels, (first, last), expected, hits in cases:
                with self.subTest(channels=channels, window=(first, last)):
                    eval_capture.cut_midi(source, channels, first, last, cut)
                    got, got_hits, bpm, _ = eval_capture.truth(cut)
                    self.assertAlmostEqual(bpm, 150.0, places=3)
                    self.assertEqual([n[2] for n in got], [e[2] for e in expected])
                    for n, e in zip(got, expected):
                        self.assertAlmostEqual(n[0], e[0], delta=0.003)
                        self.assertAlmostEqual(n[1], e[1], delta=0.003)
                    self.assertEqual(len(got_hits), len(hits))
                    for (t, _), e in zip(got_hits, hits):
                        self.assertAlmostEqual(t, e, delta=0.003)

    def test_a_window_across_a_tempo_change_is_refused(self):
        with tempfile.TemporaryDirectory() as folder:
            source = os.path.join(folder, "s.mid")
            write_midi(source, [(0.0, 120.0), (2.0, 90.0)], [(1.0, 0.5, 60, 0), (3.0, 0.5, 62, 0)])
            with self.assertRaises(ValueError):
                eval_capture.cut_midi(source, None, 0.5, 4.0, os.path.join(folder, "c.mid"))


class LaneAndDrumTables(unittest.TestCase):
    def test_lane_purity_is_the_share_of_its_notes_from_its_main_part(self):
        # (start, end, key, channel, program): a fretless bass's line shared by
        # channels 8 and 13 taking turns, a flute on channel 15, and channel 3
        # on the bass's program playing with it (a part of its own).
        reference = [(0.5 * i, 0.5 * i + 0.4, 40 + (i % 3), 8 if i < 5 else 13, 35) for i in range(10)]
        reference += [(0.5 * i + 0.25, 0.5 * i + 0.4, 70, 15, 73) for i in range(10)]
        reference += [(0.5 * i + 0.01, 0.5 * i + 0.4, 52, 3, 35) for i in range(10)]
        reference.sort()
        bass = [(0.5 * i, 0.3, 40 + (i % 3)) for i in range(10)]
        melody = [(0.5 * i + 0.25, 0.1, 70) for i in range(10)]
        cases = [  # lanes, expected purity per lane with channels taking turns as one part, and by channel
            ({"BASS": bass, "MELODY": melody}, {"BASS": (1.0, 0.5), "MELODY": (1.0, 1.0)}),
            ({"MIXED": bass[:6] + melody[:4]}, {"MIXED": (0.6, 0.5)}),
            ({"WRONG": [(s + 0.2, l, p + 5) for s, l, p in bass]}, {"WRONG": (0.0, 0.0)}),
            ({"FEW": bass[:4]}, {}),  # under five notes: not a lane to judge
            ({"WITH": bass[:5] + [(0.5 * i + 0.01, 0.3, 52) for i in range(5)]}, {"WITH": (0.5, 0.5)}),
        ]
        for lanes, expected in cases:
            for i, merge_turns in enumerate((True, False)):
                with self.subTest(lanes=sorted(lanes), merge_turns=merge_turns):
                    got = {name: purity for name, _, purity in eval_capture.lane_purity(reference, lanes, merge_turns)}
                    self.assertEqual(sorted(got), sorted(expected))
                    for name, purity in expected.items():
                        self.assertAlmostEqual(got[name], purity[i], places=6)

    def test_a_note_two_parts_play_in_unison_counts_for_the_lanes_main_part(self):
        # A piano (channel 4) doubles every other note of the flute's line and
        # plays chords of its own between: the flute's lane is all flute.
        flute = [(0.5 * i, 0.5 * i + 0.4, 70 + (i % 2), 15, 73) for i in range(10)]
        piano = [(0.5 * i, 0.5 * i + 0.4, 70, 4, 0) for i in range(0, 10, 2)]
        piano += [(0.5 * i + 0.25, 0.5 * i + 0.4, key, 4, 0) for i in range(10) for key in (60, 64)]
        line = [(s, 0.3, key) for s, _, key, _, _ in flute]
        chords = [(s, 0.1, key) for s, _, key, _, _ in piano[5:]]
        for merge_turns in (True, False):
            with self.subTest(merge_turns=merge_turns):
                got = eval_capture.lane_purity(sorted(flute + piano), {"FLUTE": line, "CHORDS": chords}, merge_turns)
                self.assertEqual(sorted(got), [("CHORDS", 20, 1.0), ("FLUTE", 10, 1.0)])
                mixed = eval_capture.lane_purity(sorted(flute + piano), {"BOTH": line + chords[:10]}, merge_turns)
                self.assertEqual(mixed, [("BOTH", 20, 0.75)])  # the piano's 5 doubled + 10 own notes

    def test_a_note_carries_the_program_its_channel_plays_when_it_starts(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "p.mid")
            write_midi(path, [(0.0, 120.0)], [(0.5, 0.4, 40, 8), (1.0, 0.4, 41, 8), (2.0, 0.4, 60, 3)],
                       programs=[(0.0, 8, 35), (0.8, 8, 33)])
            got = [(n[2], n[3], n[4]) for n in eval_capture.truth(path)[0]]
            self.assertEqual(got, [(40, 8, 35), (41, 8, 33), (60, 3, 0)])  # no program change: piano

    def test_drum_hits_of_one_class_struck_together_are_one_hit(self):
        # A closed and a pedal hi-hat on every beat: one hat per beat found is
        # every hat heard. Hits 100 ms apart stay two.
        hats = [(0.5 * i, key) for i in range(8) for key in (42, 44)]
        cases = [  # captured, expected hat F1
            ([(0.5 * i + 0.01, 42) for i in range(8)], 1.0),
            ([(0.5 * i + 0.01, 42) for i in range(4)], 2 * 0.5 / 1.5),
            ([(0.5 * i + d, 42) for i in range(8) for d in (0.0, 0.02)], 1.0),  # a doubled hit is one too
        ]
        for captured, f1 in cases:
            with self.subTest(captured=len(captured)):
                self.assertAlmostEqual(eval_capture.drum_scores(hats, captured)["hat"], f1, places=6)
        apart = [(0.0, 42), (0.1, 42)]
        self.assertAlmostEqual(eval_capture.drum_scores(apart, [(0.0, 42)])["hat"], 2 * 0.5 / 1.5, places=6)

    def test_drum_confusion_counts_what_each_hit_landed_on(self):
        hits = [(0.0, 36), (0.5, 38), (1.0, 42), (1.5, 45), (2.0, 36)]
        captured = [(0.01, 36), (0.52, 36), (1.0, 38), (1.5, 42), (3.0, 38)]
        got = eval_capture.drum_confusion(hits, captured)
        self.assertEqual(got, {("kick", "kick"): 1, ("snare", "kick"): 1, ("hat", "snare"): 1, ("tom", "hat"): 1,
                               ("none", "snare"): 1, ("kick", "missed"): 1})


if __name__ == "__main__":
    unittest.main()
