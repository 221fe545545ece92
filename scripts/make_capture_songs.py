#!/usr/bin/python3
"""Writes the MIDI songs the capture evaluation renders and scores.

Every song comes from a seeded generator that plays like a person: phrases
with rests, chord tones on strong beats and steps between them, swing on some
songs, timing a few milliseconds loose, accents and velocity drift. Three
kinds: a solo melody, a melody over a bass line, and a band (drums, bass,
chords, melody). The same seed always writes the same file.

    make_capture_songs.py OUTDIR            the tuning set, the held-out set
                                            and the two short test songs
"""
import argparse
import os
import random

import mido

TPQ = 480
SCALES = {"major": [0, 2, 4, 5, 7, 9, 11], "minor": [0, 2, 3, 5, 7, 8, 10], "dorian": [0, 2, 3, 5, 7, 9, 10]}
# Progressions as scale degrees (0-based), one chord per bar.
PROGRESSIONS = {
    "major": [[0, 4, 5, 3], [0, 5, 3, 4], [1, 4, 0, 0], [0, 3, 4, 4]],
    "minor": [[0, 5, 2, 6], [0, 3, 4, 0], [0, 6, 5, 4]],
    "dorian": [[0, 3, 0, 3], [0, 6, 3, 0]],
}


class Song:
    def __init__(self, seed, bpm, key, mode, swing, bars):
        self.rng = random.Random(seed)
        self.bpm, self.key, self.mode, self.swing, self.bars = bpm, key, mode, swing, bars
        self.scale = SCALES[mode]
        self.progression = self.rng.choice(PROGRESSIONS[mode])
        self.tracks = []  # (channel, program, [(start_tick, length_tick, note, velocity)])

    def beat_tick(self, beat):
        """Tick of a position in beats, swung: off-beat eighths land late."""
        whole = int(beat)
        frac = beat - whole
        if self.swing > 0.5 and abs(frac - 0.5) < 1e-6:
            frac = self.swing
        return int(round((whole + frac) * TPQ))

    def loose(self, tick, ms=8.0):
        """A human's timing: a few milliseconds either side."""
        ticks_per_ms = TPQ * self.bpm / 60000.0
        return max(0, tick + int(round(self.rng.gauss(0.0, ms) * ticks_per_ms)))

    def chord_root(self, bar):
        return self.progression[bar % len(self.progression)]

    def degree_pitch(self, degree, octave_base):
        octave, step = divmod(degree, 7)
        return octave_base + self.key + 12 * octave + self.scale[step]

    def chord_tones(self, bar, low, high):
        root = self.chord_root(bar)
        classes = {(self.key + 12 * (d // 7) + self.scale[d % 7]) % 12 for d in (root, root + 2, root + 4)}
        return [p for p in range(low, high + 1) if p % 12 in classes]

    def scale_pitches(self, low, high):
        return [p for p in range(low, high + 1) if (p - self.key) % 12 in self.scale]


RHYTHMS = [
    [1, 1, 1, 1], [0.5, 0.5, 1, 1, 1], [1.5, 0.5, 1, 1], [0.5, 0.5, 0.5, 0.5, 2],
    [1, 0.5, 0.5, 2], [2, 1, 1], [0.5, 1, 0.5, 1, 1], [0.75, 0.25, 1, 0.5, 0.5, 1],
]


def melody(song, low, high, density, legato):
    rng = song.rng
    notes = []
    pitches = song.scale_pitches(low, high)
    current = rng.choice(pitches[len(pitches) // 3: 2 * len(pitches) // 3])
    bar = 0
    while bar < song.bars:
        phrase = rng.choice([2, 2, 4])
        for b in range(bar, min(bar + phrase, song.bars)):
            rhythm = rng.choice(RHYTHMS if density > 0.5 else RHYTHMS[:1] + RHYTHMS[2:3] + RHYTHMS[5:6])
            beat = 0.0
            for i, length in enumerate(rhythm):
                last_of_phrase = b == min(bar + phrase, song.bars) - 1 and i == len(rhythm) - 1
                if last_of_phrase and rng.random() < 0.6:
                    break  # breathe
                strong = abs(beat - round(beat)) < 1e-6 and int(round(beat)) % 2 == 0
                if strong:
                    tones = song.chord_tones(b, low, high)
                    current = min(tones, key=lambda p: abs(p - current) + rng.random() * 3)
                else:
                    idx = pitches.index(min(pitches, key=lambda p: abs(p - current)))
                    step = rng.choice([-2, -1, -1, 1, 1, 2, 0 if rng.random() < 0.15 else 1])
                    if rng.random() < 0.12:
                        step = rng.choice([-4, -3, 3, 4])
                    current = pitches[max(0, min(len(pitches) - 1, idx + step))]
                start = song.beat_tick(b * 4 + beat)
                end = song.beat_tick(b * 4 + beat + length)
                accent = 1.0 + (0.15 if strong else 0.0)
                velocity = int(max(35, min(120, rng.gauss(80, 9) * accent)))
                dur = max(TPQ // 8, int((end - start) * legato * rng.uniform(0.85, 1.0)))
                notes.append((song.loose(start), dur, current, velocity))
                beat += length
        bar += phrase
        if rng.random() < 0.3 and bar < song.bars:
            bar += 1  # a bar's rest between phrases
    return notes


def bass_line(song, style):
    rng = song.rng
    notes = []
    for b in range(song.bars):
        root = song.degree_pitch(song.chord_root(b), 36 - song.key - (36 - song.key) % 12)
        while root > 52:
            root -= 12
        while root < 31:
            root += 12
        fifth = root + 7 if root + 7 <= 55 else root - 5
        if style == "roots":
            pattern = [(0, 1.5, root), (1.5, 0.5, root), (2, 2, fifth)]
        elif style == "eighths":
            pattern = [(i * 0.5, 0.45, root if i % 4 != 3 else fifth) for i in range(8)]
        else:  # walking
            tones = song.scale_pitches(root - 5, root + 9)
            idx = tones.index(root)
            pattern = []
            for beat in range(4):
                pattern.append((beat, 0.95, tones[max(0, min(len(tones) - 1, idx))]))
                idx += rng.choice([1, 1, 2, -1])
        for beat, length, pitch in pattern:
            start = song.beat_tick(b * 4 + beat)
            end = song.beat_tick(b * 4 + beat + length)
            velocity = int(max(50, min(115, rng.gauss(88, 7) + (8 if beat == 0 else 0))))
            notes.append((song.loose(start, 5), max(TPQ // 8, int((end - start) * 0.9)), pitch, velocity))
    return notes


def chords(song, style, low=52, high=72):
    rng = song.rng
    notes = []
    for b in range(song.bars):
        tones = song.chord_tones(b, low, high)[:4]
        if len(tones) > 3:
            tones = tones[:3]
        hits = [(0, 4)] if style == "pads" else [(0, 1.5), (1.5, 1), (2.5, 1.5)] if style == "comp" else [(0, 2), (2, 2)]
        for beat, length in hits:
            start = song.beat_tick(b * 4 + beat)
            end = song.beat_tick(b * 4 + beat + length)
            velocity = int(max(40, min(100, rng.gauss(66, 6))))
            for i, p in enumerate(tones):
                notes.append((song.loose(start, 4) + i * 6, int((end - start) * 0.92), p, velocity))
    return notes


def drums(song, busy):
    rng = song.rng
    notes = []
    for b in range(song.bars):
        fill = b % 8 == 7
        kicks = [0, 2] if not busy else [0, 1.5, 2, 3.5 if rng.random() < 0.5 else 2.75]
        for beat in kicks:
            notes.append((song.loose(song.beat_tick(b * 4 + beat), 4), TPQ // 4, 36, int(rng.gauss(100, 6))))
        for beat in (1, 3):
            notes.append((song.loose(song.beat_tick(b * 4 + beat), 4), TPQ // 4, 38, int(rng.gauss(96, 8))))
        step = 0.5 if not busy else 0.25
        beat = 0.0
        while beat < 4.0 - 1e-9:
            if not (fill and beat >= 3.0):
                open_hat = busy and abs(beat - 3.5) < 1e-6 and rng.random() < 0.4
                velocity = int(rng.gauss(78 if abs(beat - round(beat)) < 1e-6 else 60, 7))
                notes.append((song.loose(song.beat_tick(b * 4 + beat), 5), TPQ // 8, 46 if open_hat else 42, velocity))
            beat += step
        if fill:
            for i in range(4):
                notes.append((song.loose(song.beat_tick(b * 4 + 3 + i * 0.25), 5), TPQ // 8,
                              rng.choice([38, 45, 47, 38]), int(rng.gauss(90, 8))))
    return [(s, l, p, max(30, min(127, v))) for s, l, p, v in notes]


def write(song, path):
    mid = mido.MidiFile(ticks_per_beat=TPQ)
    meta = mido.MidiTrack()
    meta.append(mido.MetaMessage("set_tempo", tempo=int(round(60_000_000 / song.bpm)), time=0))
    meta.append(mido.MetaMessage("time_signature", numerator=4, denominator=4, time=0))
    mid.tracks.append(meta)
    for channel, program, notes in song.tracks:
        track = mido.MidiTrack()
        if channel != 9:
            track.append(mido.Message("program_change", channel=channel, program=program, time=0))
        events = []
        for start, length, pitch, velocity in notes:
            events.append((start, 1, mido.Message("note_on", channel=channel, note=pitch, velocity=velocity)))
            events.append((start + length, 0, mido.Message("note_off", channel=channel, note=pitch, velocity=0)))
        events.sort(key=lambda e: (e[0], e[1]))
        now = 0
        for tick, _, message in events:
            track.append(message.copy(time=tick - now))
            now = tick
        mid.tracks.append(track)
    # Two bars of count-in silence are not wanted; a beat of tail lets the last note ring.
    mid.save(path)


# name, seed, kind, bpm, key (0 = C), mode, swing, bars, programs / styles
SONGS = {
    "set": [
        ("solo_flute", 11, "solo", 96, 2, "major", 0.5, 16, dict(program=73, low=67, high=91)),
        ("solo_guitar", 12, "solo", 112, 9, "minor", 0.5, 16, dict(program=24, low=57, high=74)),
        ("solo_violin_swing", 13, "solo", 84, 7, "dorian", 0.64, 14, dict(program=40, low=62, high=86)),
        ("duo_clarinet_bass", 21, "duo", 104, 5, "major", 0.5, 16, dict(program=71, low=60, high=82, bass=33, style="roots")),
        ("duo_sax_walk", 22, "duo", 132, 10, "dorian", 0.62, 16, dict(program=65, low=58, high=78, bass=32, style="walking")),
        ("duo_organ_eighths", 23, "duo", 120, 4, "minor", 0.5, 16, dict(program=17, low=64, high=86, bass=34, style="eighths")),
        ("band_pop", 31, "band", 100, 0, "major", 0.5, 16, dict(program=80, low=65, high=84, bass=33, style="roots", comp=0, comp_style="pads", busy=False)),
        ("band_rock", 32, "band", 126, 4, "minor", 0.5, 16, dict(program=29, low=62, high=79, bass=34, style="eighths", comp=27, comp_style="halves", busy=True)),
        ("band_shuffle", 33, "band", 90, 7, "major", 0.64, 12, dict(program=56, low=62, high=80, bass=32, style="walking", comp=4, comp_style="comp", busy=False)),
    ],
    "heldout": [
        ("solo_oboe", 41, "solo", 76, 3, "minor", 0.5, 12, dict(program=68, low=62, high=84)),
        ("duo_trumpet_bass", 42, "duo", 116, 8, "major", 0.5, 16, dict(program=56, low=60, high=79, bass=33, style="walking")),
        ("band_funk", 43, "band", 108, 2, "dorian", 0.58, 16, dict(program=81, low=64, high=82, bass=36, style="eighths", comp=25, comp_style="comp", busy=True)),
    ],
    "small": [
        ("small_solo", 51, "solo", 110, 0, "major", 0.5, 4, dict(program=73, low=67, high=88)),
        ("small_band", 52, "band", 118, 9, "minor", 0.5, 4, dict(program=80, low=64, high=82, bass=33, style="roots", comp=0, comp_style="pads", busy=False)),
    ],
}


def build(entry):
    name, seed, kind, bpm, key, mode, swing, bars, opts = entry
    song = Song(seed, bpm, key, mode, swing, bars)
    song.tracks.append((0, opts["program"], melody(song, opts["low"], opts["high"], 0.7, 0.9)))
    if kind in ("duo", "band"):
        song.tracks.append((1, opts["bass"], bass_line(song, opts["style"])))
    if kind == "band":
        song.tracks.append((2, opts["comp"], chords(song, opts["comp_style"])))
        song.tracks.append((9, 0, drums(song, opts["busy"])))
    return name, song


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("outdir")
    args = parser.parse_args()
    for group, entries in SONGS.items():
        folder = os.path.join(args.outdir, group)
        os.makedirs(folder, exist_ok=True)
        for entry in entries:
            name, song = build(entry)
            write(song, os.path.join(folder, name + ".mid"))
            print(os.path.join(folder, name + ".mid"))


if __name__ == "__main__":
    main()
