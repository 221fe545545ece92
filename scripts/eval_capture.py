#!/usr/bin/python3
"""Scores the instrument's whole-song capture against the MIDI it heard.

Renders every MIDI file of a folder with fluidsynth and the General MIDI
sound font, runs `zorbel-harness capture` on the audio, bounces the captured
song, and prints one row per piece:

  notes onset F1 and onset+offset F1 (mir_eval: onset within 50 ms, pitch
  within 50 cents, offset within 20 % of the note or 50 ms), drum F1 for kick,
  snare and hi-hat (onset within 50 ms), the tempo found against the file's,
  the lanes of the song and what transcribed them (basicpitch: the note
  model; yin: the built-in pitch tracker), the capture's time and its
  multiple of real time (by the clock and by its processor time), its peak
  memory, and the bounce's peak and level.

A piece's kind comes from its file name: solo_*, duo_* (melody and bass),
band_* (with drums) and small_* (solo or band by its tracks). Medians per kind
close the table.

    eval_capture.py MIDI_DIR [--harness PATH] [--work DIR] [--models DIR] [--check]

--check exits 1 unless every piece meets the bounds its kind must hold (used
by the tests on the two short songs), tighter with the note model, whose
notes every pitched lane must then hold; the bounds are printed with the
table. --models DIR points the harness at another machine-wide models folder
(the tests use the one the build converts).
"""
import argparse
import os
import re
import resource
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

SOUND_FONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
KICK, SNARE, HAT = {35, 36}, {37, 38, 40}, {42, 44, 46}
CLASSES = (("kick", KICK, 36), ("snare", SNARE, 38), ("hat", HAT, 42))
TEMPO_MULTIPLES = (1.0, 2.0, 0.5, 1.5, 2.0 / 3.0)

# What --check asks of each kind (onset F1 at least, kick and snare F1 at
# least for drum pieces); loose enough to hold for the renderer's small
# differences, tight enough that a broken stage shows.
CHECK_BOUNDS = {"solo": dict(onset=0.7), "duo": dict(onset=0.4), "band": dict(onset=0.25, kick=0.5, snare=0.4)}
# With the note model installed every pitched lane must come from it, and
# its notes hold more.
CHECK_BOUNDS_MODEL = {"solo": dict(onset=0.85), "duo": dict(onset=0.6), "band": dict(onset=0.6, kick=0.5, snare=0.4)}


def default_harness():
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.join(here, "..", "build", "tests", "plugins", "zorbel", "harness", "zorbel-harness")


def truth(path):
    """Pitched notes, drum hits and tempo of a MIDI file, in seconds."""
    mid = mido.MidiFile(path)
    bpm = None
    now = 0.0
    held = {}
    notes, hits = [], []
    for message in mid:  # merged tracks, times in seconds through the tempo map
        now += message.time
        if message.type == "set_tempo" and bpm is None:
            bpm = mido.tempo2bpm(message.tempo)
        if message.type not in ("note_on", "note_off"):
            continue
        key = (message.channel, message.note)
        on = message.type == "note_on" and message.velocity > 0
        if message.channel == 9:
            if on:
                hits.append((now, message.note))
            continue
        if on:
            held.setdefault(key, []).append(now)
        elif held.get(key):
            start = held[key].pop(0)
            notes.append((start, max(now, start + 0.01), message.note))
    return notes, hits, bpm or 120.0, mid.length


def kind_of(name, hits):
    for prefix in ("solo", "duo", "band"):
        if name.startswith(prefix):
            return prefix
    return "band" if hits else "solo"


def render(midi, wav, seconds):
    subprocess.run(["fluidsynth", "-ni", "-q", "-g", "0.3", "-r", "48000", "-O", "s16", "-F", wav, SOUND_FONT, midi],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60 + 4 * seconds)


def run_harness(harness, args, env, timeout):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    result = subprocess.run([harness] + args, capture_output=True, text=True, env=env, timeout=timeout)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return result, wall, cpu, after.ru_maxrss / 1024.0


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


def note_scores(reference, estimate):
    if not reference:
        return float("nan"), float("nan")
    ref_i = np.array([[s, e] for s, e, _ in reference])
    ref_p = np.array([mir_eval.util.midi_to_hz(p) for _, _, p in reference])
    if not estimate:
        return 0.0, 0.0
    est_i = np.array([[s, s + max(l, 0.01)] for s, l, _ in estimate])
    est_p = np.array([mir_eval.util.midi_to_hz(p) for _, _, p in estimate])
    _, _, onset_f, _ = mir_eval.transcription.precision_recall_f1_overlap(
        ref_i, ref_p, est_i, est_p, onset_tolerance=0.05, pitch_tolerance=50.0, offset_ratio=None)
    _, _, offset_f, _ = mir_eval.transcription.precision_recall_f1_overlap(
        ref_i, ref_p, est_i, est_p, onset_tolerance=0.05, pitch_tolerance=50.0, offset_ratio=0.2, offset_min_tolerance=0.05)
    return onset_f, offset_f


def drum_scores(hits, estimate):
    scores = {}
    for name, notes, code in CLASSES:
        ref = np.array(sorted(t for t, n in hits if n in notes))
        est = np.array(sorted(t for t, n in estimate if n == code))
        if len(ref) == 0:
            scores[name] = float("nan")
            continue
        scores[name] = mir_eval.onset.f_measure(ref, est, window=0.05)[0] if len(est) else 0.0
    return scores


def tempo_right(found, true_bpm):
    return any(abs(found / (true_bpm * m) - 1.0) <= 0.02 for m in TEMPO_MULTIPLES)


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


def evaluate(midi, harness, work, env):
    name = os.path.splitext(os.path.basename(midi))[0]
    notes, hits, true_bpm, seconds = truth(midi)
    wav = os.path.join(work, name + ".wav")
    render(midi, wav, seconds)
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
    onset_f, offset_f = note_scores(notes, pitched)
    drums = drum_scores(hits, drum_hits)
    bpm_text = re.search(r"bpm=([0-9.]+)", values.get("song", ""))
    bpm = float(bpm_text.group(1)) if bpm_text else float("nan")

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
    return dict(name=name, kind=kind_of(name, hits), seconds=seconds, onset=onset_f, offset=offset_f, drums=drums,
                has_drums=bool(hits), drum_lane=any(is_drum_lane(l) for l in lanes), lanes=lanes, bpm=bpm,
                true_bpm=true_bpm, tempo_ok=tempo_right(bpm, true_bpm) if bpm == bpm else False, wall=wall, cpu=cpu,
                heard_by=heard_by, bounce_error=bounce_error,
                peak_mb=peak_mb, state_mb=state_mb, bounce_peak=bounce_peak, bounce_rms=bounce_rms,
                result=values.get("result", ""), ok=result.returncode == 0)


def fmt(v, digits=2):
    return "  -  " if v != v else f"{v:.{digits}f}"


def problems(row):
    """What a piece gets plainly wrong, whatever its scores."""
    found = []
    if not row["ok"]:
        found.append("capture failed")
    if not row["has_drums"] and row["drum_lane"]:
        found.append("drums lane without drums")
    if not row["tempo_ok"]:
        found.append("tempo off")
    if row["bounce_error"]:
        found.append(row["bounce_error"])
    elif not (row["bounce_peak"] == row["bounce_peak"]) or row["bounce_rms"] < -60.0:
        found.append("bounce silent")
    elif row["bounce_peak"] > -0.1:
        found.append("bounce clipped")
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("midi_dir")
    parser.add_argument("--harness", default=default_harness())
    parser.add_argument("--work", help="keep renders and captures here (default: a temporary folder)")
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--models", help="the machine-wide models folder the harness seeds from (default: its own)")
    args = parser.parse_args()

    midis = sorted(os.path.join(args.midi_dir, f) for f in os.listdir(args.midi_dir) if f.endswith(".mid"))
    if not midis:
        sys.exit(f"no .mid files in {args.midi_dir}")
    work = args.work or tempfile.mkdtemp(prefix="eval-capture-")
    os.makedirs(work, exist_ok=True)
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

    rows = []
    print(f"{'piece':24} {'kind':5} {'sec':>5} {'onsetF1':>7} {'onoffF1':>7} {'kick':>5} {'snare':>5} {'hat':>5} "
          f"{'bpm':>6} {'true':>6} {'tempo':>5} {'time_s':>6} {'xRT':>5} {'cpuRT':>5} {'peakMB':>6} {'stateMB':>7} "
          f"{'bncPk':>6}  lanes (notes by)")
    for midi in midis:
        row = evaluate(midi, args.harness, work, env)
        rows.append(row)
        d = row["drums"]
        print(f"{row['name']:24} {row['kind']:5} {row['seconds']:5.1f} {fmt(row['onset']):>7} {fmt(row['offset']):>7} "
              f"{fmt(d['kick']):>5} {fmt(d['snare']):>5} {fmt(d['hat']):>5} {fmt(row['bpm'], 1):>6} "
              f"{row['true_bpm']:6.1f} {'ok' if row['tempo_ok'] else 'OFF':>5} {row['wall']:6.1f} "
              f"{row['seconds'] / max(row['wall'], 1e-6):5.1f} {row['seconds'] / max(row['cpu'], 1e-6):5.1f} "
              f"{row['peak_mb']:6.0f} {fmt(row['state_mb'], 1):>7} {fmt(row['bounce_peak'], 1):>6}  "
              f"{','.join(row['lanes']) or '-'} ({'+'.join(row['heard_by']) or '-'})"
              + ("  !! " + "; ".join(problems(row)) if problems(row) else ""), flush=True)

    print()
    failed = False
    for kind in ("solo", "duo", "band"):
        of_kind = [r for r in rows if r["kind"] == kind]
        if not of_kind:
            continue
        med = lambda key: statistics.median(r[key] for r in of_kind)
        line = f"median {kind:5} onset F1 {med('onset'):.3f}  onset+offset F1 {med('offset'):.3f}"
        if kind == "band":
            for cls in ("kick", "snare", "hat"):
                vals = [r["drums"][cls] for r in of_kind if r["drums"][cls] == r["drums"][cls]]
                line += f"  {cls} F1 {statistics.median(vals):.3f}" if vals else ""
        print(line)
    tempo_misses = sum(1 for r in rows if not r["tempo_ok"])
    print(f"tempo right on {len(rows) - tempo_misses} of {len(rows)}; "
          f"drums lane without drums on {sum(1 for r in rows if r['drum_lane'] and not r['has_drums'])}; "
          f"load average {os.getloadavg()[0]:.2f}")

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
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
