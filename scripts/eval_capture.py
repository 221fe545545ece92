#!/usr/bin/python3
"""Scores the instrument's whole-song capture against the MIDI it heard.

Renders every MIDI file of a folder (or the human-written set, --human) with
fluidsynth and a General MIDI sound font, runs `zorbel-harness capture` on
the audio, bounces the captured song, and prints one row per piece:

  notes onset F1 and onset+offset F1 (mir_eval: onset within 50 ms, pitch
  within 50 cents, offset within 20 % of the note or 50 ms), drum F1 for kick,
  snare and hi-hat (onset within 50 ms; hits of a class within 30 ms are
  one), the tempo found against the file's quarter-note tempo (right within
  2 % of it or of exactly x2 or x1/2: a host's tempo counts quarter notes,
  so x3/2 or x2/3 is wrong), the notes
  onset F1 of the note network's own decoder on the same audio (its npm
  package's outputToNotesPoly at its defaults, scripts/note_decoder.js, on
  the grid the harness's notegrid writes; "-" without the model or node),
  the median purity of the pitched lanes (the share of a lane's notes that
  match a true note of its main part; a lane matching nothing counts 0), the
  lanes of the song and what transcribed them (basicpitch: the note
  model; yin: the built-in pitch tracker), the capture's time and its
  multiple of real time (by the clock and by its processor time), its peak
  memory, and the bounce's peak and level.

A piece's kind comes from its file name: solo_*, duo_* (melody and bass),
band_* (with drums) and small_* (solo or band by its tracks). Medians per kind
close the table, with the share of short true notes (under 128 ms) each
system finds, the octave ghosts among the extra notes and, over the pieces
with drums, what the captured kick, snare and hat hits landed on.

    eval_capture.py MIDI_DIR [--harness PATH] [--work DIR] [--models DIR] [--check]
    eval_capture.py --human tune|heldout|fresh|all [--font SF] [--work DIR] [--jobs N]

--human scores the human-written set: pieces cut from the example songs
Debian's mma package ships (HUMAN_SET below: a window of a file, some of its
channels), rendered with the sound font the capture is tuned with for the
tuning half and with another for the held-out half, which is only measured,
never tuned on. Renders and captures go under build/capture-eval unless
--work says otherwise; --font renders either half with another font (the
drum confusion table on a second kit).

--check exits 1 unless every piece meets the bounds its kind must hold (used
by the tests on the two short songs), tighter with the note model, whose
notes every pitched lane must then hold; the bounds are printed with the
table. --models DIR points the harness at another machine-wide models folder
(the tests use the one the build converts).
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import wave

import mido
import mir_eval
import numpy as np

REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

SOUND_FONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
# The held-out half of the human-written set is heard through another kit and
# other instruments than the one the capture is tuned with.
HELDOUT_FONT = "/usr/share/sounds/sf3/MuseScore_General_Full.sf3"
KICK, SNARE, HAT = {35, 36}, {37, 38, 40}, {42, 44, 46}
TOMS, CYMBALS = {41, 43, 45, 47, 48, 50}, {49, 51, 52, 53, 55, 57, 59}
CLASSES = (("kick", KICK, 36), ("snare", SNARE, 38), ("hat", HAT, 42))
# A host's tempo counts quarter notes: half or twice it still lays the grid on
# the beats, a third more or less does not.
TEMPO_MULTIPLES = (1.0, 2.0, 0.5)
TEMPO_TOLERANCE = 0.02
SHORT_NOTE = 0.128

MMA_EXAMPLES = "/usr/share/doc/mma/examples"
# The human-written set: (name, kind, half, file under MMA_EXAMPLES, channels
# kept (None: all), first and last second). Windows avoid the files' tempo
# changes, so each piece has one quarter-note tempo. The capture may be tuned
# on "tune" only; "heldout" is measured, never tuned on; "fresh" (rendered
# with the held-out font) is run once, when a result is to be checked.
HUMAN_SET = (
    ("solo_river_guitar", "solo", "tune", "tutorial/deep-river.mid", (15,), 15.0, 75.0),
    ("solo_walking_bass", "solo", "tune", "aria/when-or-where.mid", (8,), 0.5, 60.5),
    ("solo_plectrum_6_8", "solo", "tune", "plectrum/pldemo.mid", None, 0.5, 56.8),
    ("duo_river", "duo", "tune", "tutorial/deep-river.mid", (13, 15), 15.0, 75.0),
    ("duo_countme", "duo", "tune", "midi-inc/mid2seq/countme.mid", (0, 8), 14.0, 61.5),
    ("duo_barb_flute", "duo", "tune", "aria/barb.mid", (13, 14), 0.5, 60.5),
    ("band_barb", "band", "tune", "aria/barb.mid", None, 0.5, 60.5),
    ("band_fella", "band", "tune", "tutorial/fella2.mid", None, 0.5, 60.5),
    ("band_bill_bailey", "band", "tune", "simple/bill-bailey.mid", None, 3.0, 63.0),
    ("band_shes_style", "band", "tune", "midi-inc/mid2seq/shes-just-my-style.mid", None, 0.5, 60.5),
    ("band_marine_hymn", "band", "tune", "simple/marine-hymn.mid", None, 0.5, 39.0),
    ("band_countme", "band", "tune", "midi-inc/mid2seq/countme.mid", None, 14.0, 61.5),
    ("band_river", "band", "tune", "tutorial/deep-river.mid", None, 15.0, 75.0),
    ("solo_frankie_sax", "solo", "heldout", "midi-inc/frankie.mid", (15,), 0.5, 60.5),
    ("solo_mandala_6_8", "solo", "heldout", "plectrum/mandala.mid", None, 0.5, 60.5),
    ("solo_rock_bass", "solo", "heldout", "midi-inc/mid2seq/rockgroove.mid", (13,), 17.0, 77.0),
    ("duo_rock_sax_bass", "duo", "heldout", "midi-inc/mid2seq/rockgroove.mid", (12, 13), 17.0, 77.0),
    ("duo_hits_guitar_bass", "duo", "heldout", "triggers/hits.mid", (8, 11), 30.5, 90.5),
    ("duo_girl_guitar_bass", "duo", "heldout", "aria/girl.mid", (8, 15), 1.0, 61.0),
    ("band_frankie", "band", "heldout", "midi-inc/frankie.mid", None, 0.5, 60.5),
    ("band_rockgroove", "band", "heldout", "midi-inc/mid2seq/rockgroove.mid", None, 17.0, 77.0),
    ("band_bossa", "band", "heldout", "aria/bossa.mid", None, 0.5, 60.5),
    # Kept apart from both halves, for a check once the held-out half has
    # been measured too often to be untouched (docs/capture.md says when it ran).
    ("solo_lullaby_guitar", "solo", "fresh", "plectrum/lullaby2.mid", (15,), 0.5, 60.5),
    ("band_cresc", "band", "fresh", "after/cresc.mid", None, 0.5, 60.5),
    ("band_grooves", "band", "fresh", "misc/grooves.mid", None, 0.5, 60.5),
    ("band_midinote", "band", "fresh", "misc/midinote.mid", None, 0.5, 36.0),
)

# What --check asks of each kind (onset F1 at least, kick and snare F1 at
# least for drum pieces); loose enough to hold for the renderer's small
# differences, tight enough that a broken stage shows.
CHECK_BOUNDS = {"solo": dict(onset=0.7), "duo": dict(onset=0.4), "band": dict(onset=0.25, kick=0.5, snare=0.4)}
# With the note model installed every pitched lane must come from it, and
# its notes hold more.
CHECK_BOUNDS_MODEL = {"solo": dict(onset=0.85), "duo": dict(onset=0.6), "band": dict(onset=0.6, kick=0.5, snare=0.4)}


def default_harness():
    return os.path.join(REPO, "build", "tests", "plugins", "zorbel", "harness", "zorbel-harness")


def truth(path):
    """Pitched notes (start, end, key, channel, program sounding on the channel
    at the start), drum hits (time, key), the quarter-note tempo that holds
    longest, and the length, in seconds."""
    mid = mido.MidiFile(path)
    now, tempo, since = 0.0, None, 0.0
    held_for = {}
    held = {}
    programs = {}
    notes, hits = [], []
    for message in mid:  # merged tracks, times in seconds through the tempo map
        now += message.time
        if message.type == "set_tempo":
            if tempo is not None:
                held_for[tempo] = held_for.get(tempo, 0.0) + now - since
            tempo, since = message.tempo, now
        if message.type == "program_change":
            programs[message.channel] = message.program
        if message.type not in ("note_on", "note_off"):
            continue
        key = (message.channel, message.note)
        on = message.type == "note_on" and message.velocity > 0
        if message.channel == 9:
            if on:
                hits.append((now, message.note))
            continue
        if on:
            # A key struck again while it sounds ends the note it held: the
            # synthesizer strikes it anew (a strummed string plucked again
            # sends no note-off before).
            for start, program in held.pop(key, []):
                notes.append((start, max(now, start + 0.01), message.note, message.channel, program))
            held[key] = [(now, programs.get(message.channel, 0))]
        elif held.get(key):
            start, program = held[key].pop(0)
            notes.append((start, max(now, start + 0.01), message.note, message.channel, program))
    if tempo is not None:
        held_for[tempo] = held_for.get(tempo, 0.0) + max(now - since, 1e-9)
    bpm = mido.tempo2bpm(max(held_for, key=held_for.get)) if held_for else 120.0
    return sorted(notes), hits, bpm, mid.length


def cut_midi(source, channels, first, last, out):
    """A window of a MIDI file, with only some channels (and the drums when
    channels is None), as a one-track file at the window's tempo."""
    mid = mido.MidiFile(source)
    now, tempo = 0.0, 500000
    setup, events, held = {}, [], {}
    for message in mid:
        now += message.time
        if message.type == "set_tempo" and now < last:
            if now <= first:
                tempo = message.tempo
            elif message.tempo != tempo:
                raise ValueError(f"{source}: the tempo changes inside {first}..{last} s")
        if not hasattr(message, "channel") or (channels is not None and message.channel not in channels):
            continue
        if message.type in ("program_change", "control_change") and now <= first:
            setup[(message.type, message.channel, getattr(message, "control", None))] = message
        elif message.type in ("note_on", "note_off"):
            key = (message.channel, message.note)
            on = message.type == "note_on" and message.velocity > 0
            if on and first <= now < last:
                held.setdefault(key, []).append(now)
                events.append((now - first, message.copy(time=0)))
            elif not on and held.get(key):
                held[key].pop(0)
                events.append((min(now, last) - first, mido.Message("note_off", channel=message.channel,
                                                                   note=message.note, velocity=0)))
        elif first <= now < last and message.type in ("program_change", "control_change", "pitchwheel"):
            events.append((now - first, message.copy(time=0)))
    out_mid = mido.MidiFile(ticks_per_beat=480)
    track = mido.MidiTrack()
    out_mid.tracks.append(track)
    track.append(mido.MetaMessage("set_tempo", tempo=tempo, time=0))
    for message in setup.values():
        track.append(message.copy(time=0))
    ticks_per_second = 480 * 1e6 / tempo
    previous = 0
    # note_off before note_on at the same instant, so a repeated key restarts.
    for at, message in sorted(events, key=lambda e: (e[0], e[1].type == "note_on")):
        tick = int(round(at * ticks_per_second))
        track.append(message.copy(time=tick - previous))
        previous = tick
    track.append(mido.MetaMessage("end_of_track", time=int(round(0.5 * ticks_per_second))))
    out_mid.save(out)


def kind_of(name, hits):
    for prefix in ("solo", "duo", "band"):
        if name.startswith(prefix):
            return prefix
    return "band" if hits else "solo"


def render(midi, wav, seconds, font=SOUND_FONT):
    subprocess.run(["fluidsynth", "-ni", "-q", "-g", "0.3", "-r", "48000", "-O", "s16", "-F", wav, font, midi],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60 + 4 * seconds)


def run_harness(harness, args, env, timeout):
    start = time.monotonic()
    # time's own child, so pieces run side by side each measure their own.
    result = subprocess.run([sys.executable, "-c", MEASURE, harness] + args, capture_output=True, text=True,
                            env=env, timeout=timeout)
    wall = time.monotonic() - start
    lines = result.stdout.rstrip("\n").rsplit("\n", 1)
    cpu, peak = 0.0, 0.0
    if lines and lines[-1].startswith("measured: "):
        cpu, peak = (float(v) for v in lines[-1][len("measured: "):].split())
        result.stdout = lines[0] + "\n" if len(lines) > 1 else ""
    return result, wall, cpu, peak


# Runs the harness and prints its processor time and peak memory as its last
# line (per child, where RUSAGE_CHILDREN of this script would mix pieces run
# side by side).
MEASURE = """
import resource, subprocess, sys
code = subprocess.call(sys.argv[1:])
use = resource.getrusage(resource.RUSAGE_CHILDREN)
sys.stdout.flush()
print(f"measured: {use.ru_utime + use.ru_stime:.3f} {use.ru_maxrss / 1024.0:.1f}", flush=True)
sys.exit(code)
"""


def parse(output):
    lines = [line.partition(": ") for line in output.splitlines()]
    values = {}
    lanes, notes, heard_by = [], [], []
    for key, _, value in lines:
        if key == "lane":
            by = re.search(r"\| notes_by=([^ |]+)", value)
            heard_by.append(by.group(1) if by else "?")
        elif key == "songlane":
            lanes.append(value.split(" notes=")[0])
        elif key == "songnote":
            name, start, length, pitch, velocity = value.split()
            notes.append((name, float(start), float(length), int(pitch), float(velocity)))
        else:
            values.setdefault(key, value)
    return values, lanes, notes, sorted(set(heard_by))


def notes_of_song(path, lanes):
    """The captured song's notes from the MIDI file the harness writes, one track per lane after the tempo track."""
    mid = mido.MidiFile(path)
    found = []
    for index, track in enumerate(mid.tracks[1:]):
        name = lanes[index].replace(" ", "_") if index < len(lanes) else f"LANE{index}"
        now, held = 0, {}
        for message in track:
            now += message.time
            if message.type == "note_on" and message.velocity > 0:
                held.setdefault(message.note, []).append((now, message.velocity))
            elif message.type in ("note_on", "note_off") and held.get(message.note):
                start, velocity = held[message.note].pop(0)
                found.append((name, start, now - start, message.note, velocity / 127.0))
    tempo = next((m.tempo for m in mid.tracks[0] if m.type == "set_tempo"), 500000)
    seconds = tempo / 1e6 / mid.ticks_per_beat
    return [(n, s * seconds, l * seconds, p, v) for n, s, l, p, v in found]


def is_drum_lane(name):
    return "DRUM" in name.upper() or "PERC" in name.upper()


def intervals(reference, estimate):
    ref_i = np.array([[r[0], r[1]] for r in reference]).reshape(-1, 2)
    ref_p = np.array([mir_eval.util.midi_to_hz(r[2]) for r in reference])
    est_i = np.array([[s, s + max(l, 0.01)] for s, l, _ in estimate]).reshape(-1, 2)
    est_p = np.array([mir_eval.util.midi_to_hz(p) for _, _, p in estimate])
    return ref_i, ref_p, est_i, est_p


def note_scores(reference, estimate):
    """Onset and onset+offset F1 of estimate (start, length, key) against
    reference (start, end, key, ...)."""
    if not reference:
        return float("nan"), float("nan")
    if not estimate:
        return 0.0, 0.0
    ref_i, ref_p, est_i, est_p = intervals(reference, estimate)
    _, _, onset_f, _ = mir_eval.transcription.precision_recall_f1_overlap(
        ref_i, ref_p, est_i, est_p, onset_tolerance=0.05, pitch_tolerance=50.0, offset_ratio=None)
    _, _, offset_f, _ = mir_eval.transcription.precision_recall_f1_overlap(
        ref_i, ref_p, est_i, est_p, onset_tolerance=0.05, pitch_tolerance=50.0, offset_ratio=0.2, offset_min_tolerance=0.05)
    return onset_f, offset_f


def matches(reference, estimate):
    """Pairs (reference index, estimate index) matched by onset (50 ms) and pitch (50 cents)."""
    if not reference or not estimate:
        return []
    ref_i, ref_p, est_i, est_p = intervals(reference, estimate)
    return mir_eval.transcription.match_notes(ref_i, ref_p, est_i, est_p, onset_tolerance=0.05, pitch_tolerance=50.0,
                                              offset_ratio=None)


def note_details(reference, estimate):
    """Precision, recall, the short true notes found and their count, and the
    octave ghosts: unmatched estimated notes an octave (or two) from a true
    note struck within 50 ms."""
    pairs = matches(reference, estimate)
    matched_ref = {r for r, _ in pairs}
    matched_est = {e for _, e in pairs}
    short = [i for i, r in enumerate(reference) if r[1] - r[0] < SHORT_NOTE]
    ghosts = 0
    starts = np.array([r[0] for r in reference]) if reference else np.zeros(0)
    for e, (s, _, p) in enumerate(estimate):
        if e in matched_est:
            continue
        near = np.nonzero(np.abs(starts - s) <= 0.05)[0]
        if any(abs(reference[i][2] - p) in (12, 24) for i in near):
            ghosts += 1
    return dict(precision=len(pairs) / len(estimate) if estimate else float("nan"),
                recall=len(pairs) / len(reference) if reference else float("nan"),
                short_found=sum(1 for i in short if i in matched_ref), short=len(short), ghosts=ghosts,
                extra=len(estimate) - len(pairs))


# Arrangements often hand one player's line between two channels of the same
# instrument taking turns (a bass part written as two tracks, bar by bar):
# heard, that is one part. Channels sharing a program stay apart when they
# sound together (a guitar's chords under its own arpeggios).
TURNS_OVERLAP = 0.05


def parts_of(reference, merge_turns=True):
    """The part of each true note: its channel, or with merge_turns the first
    of the channels it shares a program with and takes turns with (at most
    TURNS_OVERLAP of the fewer notes start while the other channel holds one)."""
    by_channel = {}
    for note in reference:
        by_channel.setdefault(note[3], []).append(note)
    part = {c: c for c in by_channel}

    def root(c):
        while part[c] != c:
            c = part[c]
        return c

    channels = sorted(by_channel)
    for i, a in enumerate(channels):
        for b in channels[i + 1:] if merge_turns else ():
            if not {n[4] for n in by_channel[a]} & {n[4] for n in by_channel[b]}:
                continue
            fewer, other = sorted((by_channel[a], by_channel[b]), key=len)
            together = sum(1 for n in fewer if any(m[0] <= n[0] < m[1] or n[0] <= m[0] < n[1] for m in other))
            if together <= TURNS_OVERLAP * len(fewer):
                part[root(b)] = root(a)
    return [root(note[3]) for note in reference]


def lane_purity(reference, lanes_notes, merge_turns=True):
    """Per pitched lane with at least 5 notes: (name, notes, share of the lane's
    notes matching a true note of the lane's main part, parts_of's). Each part
    is matched on its own, so a note two parts play in unison counts for
    either: the lane holds that part's note whichever the other one is."""
    of = parts_of(reference, merge_turns)
    by_part = {}
    for note, part in zip(reference, of):
        by_part.setdefault(part, []).append(note)
    result = []
    for name, estimate in lanes_notes.items():
        if len(estimate) < 5:
            continue
        best = max((len(matches(notes, estimate)) for notes in by_part.values()), default=0)
        result.append((name, len(estimate), best / len(estimate)))
    return result


def drum_class(key):
    for name, keys in (("kick", KICK), ("snare", SNARE), ("hat", HAT), ("tom", TOMS), ("cymbal", CYMBALS)):
        if key in keys:
            return name
    return "other"


# Hits of one class closer than this are one hit to the ear (a closed and a
# pedal hi-hat struck together, a flam): a captured hit cannot find both.
COMBINE_HITS = 0.03


def combined(times):
    kept = []
    for t in sorted(times):
        if not kept or t - kept[-1] > COMBINE_HITS:
            kept.append(t)
    return np.array(kept)


def drum_scores(hits, estimate):
    """Onset F1 per class (window 50 ms), each side's hits of a class within
    COMBINE_HITS of the one before taken as one."""
    scores = {}
    for name, notes, code in CLASSES:
        ref = combined(t for t, n in hits if n in notes)
        est = combined(t for t, n in estimate if n == code)
        if len(ref) == 0:
            scores[name] = float("nan")
            continue
        scores[name] = mir_eval.onset.f_measure(ref, est, window=0.05)[0] if len(est) else 0.0
    return scores


def drum_confusion(hits, estimate):
    """Counts (true class, captured class): each captured hit against the
    nearest true hit within 50 ms ("none" when there is none), and each true
    hit no captured hit came near as (true class, "missed")."""
    counts = {}
    times = np.array([t for t, _ in hits]) if hits else np.zeros(0)
    near_any = np.zeros(len(hits), dtype=bool)
    for t, key in estimate:
        found = drum_class(key) if key in (36, 38, 42) else "other"
        if len(times):
            d = np.abs(times - t)
            near_any |= d <= 0.05
            i = int(np.argmin(d))
            truth_class = drum_class(hits[i][1]) if d[i] <= 0.05 else "none"
        else:
            truth_class = "none"
        counts[(truth_class, found)] = counts.get((truth_class, found), 0) + 1
    for (_, key), near in zip(hits, near_any):
        if not near:
            counts[(drum_class(key), "missed")] = counts.get((drum_class(key), "missed"), 0) + 1
    return counts


def tempo_right(found, true_bpm):
    return any(abs(found / (true_bpm * m) - 1.0) <= TEMPO_TOLERANCE for m in TEMPO_MULTIPLES)


def read_wav_peak_rms(path):
    with wave.open(path, "rb") as w:
        width = w.getsampwidth()
        frames = w.readframes(w.getnframes())
    if width == 2:
        x = np.frombuffer(frames, dtype="<i2").astype(np.float64) / 32768.0
    elif width == 3:
        raw = np.frombuffer(frames, dtype=np.uint8).reshape(-1, 3).astype(np.int32)
        x = ((raw[:, 0] | (raw[:, 1] << 8) | (raw[:, 2] << 16)) << 8 >> 8).astype(np.float64) / 8388608.0
    elif width == 4:
        x = np.frombuffer(frames, dtype="<i4").astype(np.float64) / 2147483648.0
    else:
        x = (np.frombuffer(frames, dtype=np.uint8).astype(np.float64) - 128.0) / 128.0
    if x.size == 0:
        return -200.0, -200.0
    peak = float(np.max(np.abs(x)))
    rms = float(np.sqrt(np.mean(x * x)))
    db = lambda v: 20.0 * np.log10(max(v, 1e-10))
    return db(peak), db(rms)


def decoder_notes(harness, wav, work, name, env, seconds):
    """The note network's own decoder's notes (start, length, key) on wav, or
    None without the model or node."""
    grid = os.path.join(work, name + ".grid")
    result, _, _, _ = run_harness(harness, ["notegrid", wav, "--out", grid], env, 600 + 20 * seconds)
    if result.returncode != 0 or not os.path.exists(grid) or not shutil.which("node"):
        return None
    decoded = subprocess.run(["node", os.path.join(REPO, "scripts", "note_decoder.js"), grid], capture_output=True,
                             text=True, timeout=600)
    if decoded.returncode != 0:
        return None
    notes = []
    for line in decoded.stdout.splitlines():
        start, end, key, _ = line.split()
        notes.append((float(start), float(end) - float(start), int(key)))
    return notes


def evaluate(midi, harness, work, env, kind=None, font=SOUND_FONT, half=""):
    name = os.path.splitext(os.path.basename(midi))[0]
    notes, hits, true_bpm, seconds = truth(midi)
    wav = os.path.join(work, name + ".wav")
    render(midi, wav, seconds, font)
    with wave.open(wav, "rb") as w:
        seconds = w.getnframes() / float(w.getframerate())
    out = os.path.join(work, name)
    result, wall, cpu, peak_mb = run_harness(harness, ["capture", wav, "--notes", "--out", out], env, 600 + 20 * seconds)
    if result.returncode == 2:  # a harness from before --notes: the notes come from its song.mid
        result, wall, cpu, peak_mb = run_harness(harness, ["capture", wav, "--out", out], env, 600 + 20 * seconds)
    with open(os.path.join(work, name + "-capture.txt"), "w") as log:
        log.write(result.stdout)
    values, lanes, found, heard_by = parse(result.stdout)
    if not found and os.path.exists(os.path.join(out, "song.mid")):
        found = notes_of_song(os.path.join(out, "song.mid"), lanes)
    pitched = [(s, l, p) for lane, s, l, p, _ in found if not is_drum_lane(lane)]
    drum_hits = [(s, p) for lane, s, _, p, _ in found if is_drum_lane(lane)]
    by_lane = {}
    for lane, s, l, p, _ in found:
        if not is_drum_lane(lane):
            by_lane.setdefault(lane, []).append((s, l, p))
    onset_f, offset_f = note_scores(notes, pitched)
    drums = drum_scores(hits, drum_hits)
    bpm_text = re.search(r"bpm=([0-9.]+)", values.get("song", ""))
    bpm = float(bpm_text.group(1)) if bpm_text else float("nan")
    decoded = decoder_notes(harness, wav, work, name, env, seconds)
    dec_onset = note_scores(notes, decoded)[0] if decoded is not None else float("nan")
    purity = lane_purity(notes, by_lane)
    purity_by_channel = lane_purity(notes, by_lane, merge_turns=False)

    bounce_peak = bounce_rms = float("nan")
    bounce_error = "no saved state"
    state = os.path.join(out, "state.bin")
    state_mb = os.path.getsize(state) / 1e6 if os.path.exists(state) else float("nan")
    if os.path.exists(state):
        bounced = os.path.join(work, name + "-bounce.wav")
        bounce, _, _, _ = run_harness(harness, ["bounce", "--load-state", state, "--lane", "-1", "--out", bounced], env,
                                      600 + 20 * seconds)
        if bounce.returncode == 0 and os.path.exists(bounced):
            bounce_peak, bounce_rms = read_wav_peak_rms(bounced)
            bounce_error = ""
        else:
            message = parse(bounce.stdout)[0].get("message", "")
            bounce_error = f"bounce exited {bounce.returncode}" + (f": {message}" if message else "")
    return dict(name=name, kind=kind or kind_of(name, hits), half=half, seconds=seconds, onset=onset_f,
                offset=offset_f, drums=drums, dec_onset=dec_onset, details=note_details(notes, pitched),
                dec_details=note_details(notes, decoded) if decoded is not None else None,
                purity=purity, purity_by_channel=purity_by_channel, confusion=drum_confusion(hits, drum_hits),
                has_drums=bool(hits), drum_lane=any(is_drum_lane(l) for l in lanes), lanes=lanes, bpm=bpm,
                true_bpm=true_bpm, tempo_ok=tempo_right(bpm, true_bpm) if bpm == bpm else False, wall=wall, cpu=cpu,
                heard_by=heard_by, bounce_error=bounce_error,
                peak_mb=peak_mb, state_mb=state_mb, bounce_peak=bounce_peak, bounce_rms=bounce_rms,
                result=values.get("result", ""), ok=result.returncode == 0)


def fmt(v, digits=2):
    return "  -  " if v != v else f"{v:.{digits}f}"


def median_purity(row, key="purity"):
    values = [p for _, _, p in row[key]]
    return statistics.median(values) if values else float("nan")


def problems(row):
    """What a piece gets plainly wrong, whatever its scores."""
    found = []
    if not row["ok"]:
        found.append("capture failed")
    if not row["has_drums"] and row["drum_lane"]:
        found.append("drums lane without drums")
    if row["has_drums"] and not row["drum_lane"]:
        found.append("no drums lane with drums")
    if not row["tempo_ok"]:
        found.append("tempo off")
    if row["bounce_error"]:
        found.append(row["bounce_error"])
    elif not (row["bounce_peak"] == row["bounce_peak"]) or row["bounce_rms"] < -60.0:
        found.append("bounce silent")
    elif row["bounce_peak"] > -0.1:
        found.append("bounce clipped")
    return found


def human_pieces(which, work, font):
    """The human-written set's pieces of a half (or both) as (midi, kind, font, half)."""
    folder = os.path.join(work, "midi")
    os.makedirs(folder, exist_ok=True)
    pieces = []
    for name, kind, half, source, channels, first, last in HUMAN_SET:
        # "all" is the two halves; the fresh pieces only ever by name.
        if which != half and not (which == "all" and half != "fresh"):
            continue
        midi = os.path.join(folder, name + ".mid")
        cut_midi(os.path.join(MMA_EXAMPLES, source), channels, first, last, midi)
        pieces.append((midi, kind, font or (SOUND_FONT if half == "tune" else HELDOUT_FONT), half))
    return pieces


def print_row(row):
    d = row["drums"]
    print(f"{row['name']:24} {row['kind']:5} {row['seconds']:5.1f} {fmt(row['onset']):>7} {fmt(row['dec_onset']):>7} "
          f"{fmt(row['offset']):>7} {fmt(d['kick']):>5} {fmt(d['snare']):>5} {fmt(d['hat']):>5} "
          f"{fmt(median_purity(row)):>6} {fmt(row['bpm'], 1):>6} "
          f"{row['true_bpm']:6.1f} {'ok' if row['tempo_ok'] else 'OFF':>5} {row['wall']:6.1f} "
          f"{row['seconds'] / max(row['wall'], 1e-6):5.1f} {row['seconds'] / max(row['cpu'], 1e-6):5.1f} "
          f"{row['peak_mb']:6.0f} {fmt(row['state_mb'], 1):>7} {fmt(row['bounce_peak'], 1):>6}  "
          f"{','.join(f'{n}:{c}:{p:.2f}' for n, c, p in row['purity']) or ','.join(row['lanes']) or '-'} "
          f"({'+'.join(row['heard_by']) or '-'})"
          + ("  !! " + "; ".join(problems(row)) if problems(row) else ""), flush=True)


def print_summary(rows):
    for kind in ("solo", "duo", "band"):
        of_kind = [r for r in rows if r["kind"] == kind]
        if not of_kind:
            continue
        med = lambda key: statistics.median(r[key] for r in of_kind)
        dec = [r["dec_onset"] for r in of_kind if r["dec_onset"] == r["dec_onset"]]
        purities = [p for p in (median_purity(r) for r in of_kind) if p == p]
        by_channel = [p for p in (median_purity(r, "purity_by_channel") for r in of_kind) if p == p]
        line = (f"median {kind:5} onset F1 {med('onset'):.3f} (decoder {statistics.median(dec):.3f})" if dec
                else f"median {kind:5} onset F1 {med('onset'):.3f} (decoder -)")
        line += f"  onset+offset F1 {med('offset'):.3f}"
        # Weighted by notes too: a few small, pure lanes cannot lift it.
        lanes = [(n, p) for r in of_kind for _, n, p in r["purity"]]
        line += (f"  lane purity {statistics.median(purities):.2f} (by MIDI channel "
                 f"{statistics.median(by_channel):.2f}, by notes {sum(n * p for n, p in lanes) / sum(n for n, _ in lanes):.2f})"
                 ) if purities else ""
        if kind == "band":
            for cls in ("kick", "snare", "hat"):
                vals = [r["drums"][cls] for r in of_kind if r["drums"][cls] == r["drums"][cls]]
                line += f"  {cls} F1 {statistics.median(vals):.3f}" if vals else ""
        print(line)
    for label, key in (("capture", "details"), ("decoder", "dec_details")):
        details = [r[key] for r in rows if r[key] is not None]
        if not details:
            continue
        total = lambda k: sum(d[k] for d in details)
        print(f"{label}: short notes (< {SHORT_NOTE * 1000:.0f} ms) found {total('short_found')} of {total('short')}; "
              f"octave ghosts {total('ghosts')} of {total('extra')} extra notes; "
              f"median precision {statistics.median(d['precision'] for d in details if d['precision'] == d['precision']):.2f}, "
              f"recall {statistics.median(d['recall'] for d in details if d['recall'] == d['recall']):.2f}")
    tempo_misses = sum(1 for r in rows if not r["tempo_ok"])
    print(f"tempo right on {len(rows) - tempo_misses} of {len(rows)}; "
          f"drums lane without drums on {sum(1 for r in rows if r['drum_lane'] and not r['has_drums'])}, "
          f"missing with drums on {sum(1 for r in rows if r['has_drums'] and not r['drum_lane'])}; "
          f"load average {os.getloadavg()[0]:.2f}")
    confusion = {}
    for r in rows:
        for cell, count in r["confusion"].items():
            confusion[cell] = confusion.get(cell, 0) + count
    if confusion:
        columns = ("kick", "snare", "hat", "other", "missed")
        print("drum hits, true (rows) against captured (columns):")
        print(f"  {'':7}" + "".join(f"{c:>7}" for c in columns))
        for true_class in ("kick", "snare", "hat", "tom", "cymbal", "other", "none"):
            cells = [confusion.get((true_class, c), 0) for c in columns]
            if any(cells):
                print(f"  {true_class:7}" + "".join(f"{c:>7}" for c in cells))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("midi_dir", nargs="?")
    parser.add_argument("--human", choices=("tune", "heldout", "fresh", "all"))
    parser.add_argument("--font", help="render every piece with this sound font")
    parser.add_argument("--harness", default=default_harness())
    parser.add_argument("--work", help="keep renders and captures here (default: a temporary folder; "
                                       "build/capture-eval for --human)")
    parser.add_argument("--jobs", type=int, default=1, help="pieces captured side by side")
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--models", help="the machine-wide models folder the harness seeds from (default: its own)")
    args = parser.parse_args()
    if bool(args.midi_dir) == bool(args.human):
        parser.error("give a MIDI folder or --human")

    work = args.work or (os.path.join(REPO, "build", "capture-eval") if args.human else tempfile.mkdtemp(prefix="eval-capture-"))
    os.makedirs(work, exist_ok=True)
    if args.human:
        pieces = human_pieces(args.human, work, args.font)
    else:
        midis = sorted(os.path.join(args.midi_dir, f) for f in os.listdir(args.midi_dir) if f.endswith(".mid"))
        if not midis:
            sys.exit(f"no .mid files in {args.midi_dir}")
        pieces = [(m, None, args.font or SOUND_FONT, "") for m in midis]
    # The harness runs in a home of its own, so a user's installed models or
    # settings never change the scores; the machine-wide models folder is the
    # one the instrument seeds from (or --models).
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
    env["HOME"] = os.path.join(work, "home")
    os.makedirs(env["HOME"], exist_ok=True)
    if args.models:
        env["QUORVI_SYSTEM_MODELS"] = os.path.abspath(args.models)
    models = env.get("QUORVI_SYSTEM_MODELS", "/opt/Quorvi/Models")
    note_model = os.path.join(models, "nmp.onnx")
    print(f"note model: {note_model} ({'present' if os.path.isfile(note_model) else 'absent: the pitch tracker transcribes'})")
    for font in sorted({p[2] for p in pieces}):
        print(f"sound font: {font} ({', '.join(sorted({p[3] or 'pieces' for p in pieces if p[2] == font}))})")

    print(f"{'piece':24} {'kind':5} {'sec':>5} {'onsetF1':>7} {'decoder':>7} {'onoffF1':>7} {'kick':>5} {'snare':>5} "
          f"{'hat':>5} {'purity':>6} {'bpm':>6} {'true':>6} {'tempo':>5} {'time_s':>6} {'xRT':>5} {'cpuRT':>5} "
          f"{'peakMB':>6} {'stateMB':>7} {'bncPk':>6}  lanes:notes:purity (notes by)")
    run = lambda p: evaluate(p[0], args.harness, work, env, kind=p[1], font=p[2], half=p[3])
    rows = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for row in pool.map(run, pieces):
            rows.append(row)
            print_row(row)

    print()
    halves = sorted({r["half"] for r in rows})
    for half in halves:
        if len(halves) > 1 or half:
            print(f"-- {half} half --")
        print_summary([r for r in rows if r["half"] == half])

    failed = False
    if args.check:
        with_model = os.path.isfile(note_model)
        print("check bounds:", CHECK_BOUNDS_MODEL if with_model else CHECK_BOUNDS)
        for row in rows:
            bounds = (CHECK_BOUNDS_MODEL if with_model else CHECK_BOUNDS)[row["kind"]]
            misses = list(problems(row))
            pitched_by = [by for by in row["heard_by"] if by != "drums"]
            if with_model and any(by != "basicpitch" for by in pitched_by):
                misses.append("pitched lanes not all from the note model: " + ",".join(pitched_by))
            if not row["onset"] >= bounds["onset"]:
                misses.append(f"onset F1 {row['onset']:.3f} < {bounds['onset']}")
            for cls in ("kick", "snare"):
                if cls in bounds and not row["drums"][cls] >= bounds[cls]:
                    misses.append(f"{cls} F1 {row['drums'][cls]:.3f} < {bounds[cls]}")
            if misses:
                failed = True
                print(f"FAIL {row['name']}: " + "; ".join(misses))
    if not args.work and not args.human:
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
