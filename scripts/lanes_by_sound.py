#!/usr/bin/python3
"""Offline: parts a kit song's register lane by sound, with the captured notes as the score.

The mix's magnitude spectrogram (third-semitone bins) is modelled as a sum over
the captured notes of a level per note x a harmonic comb at the note's pitch
shaped by one envelope per instrument (the first harmonics' levels at each
stage of the note's age), plus a few free components over the whole song
(drums, what the capture missed). A note sounds only over its own span. The
register lane's notes hold a soft share of K envelopes, learnt jointly with the
envelopes and levels (KL multiplicative updates), then hardened by which
envelope alone fits the note best; every other pitched lane is one instrument
of its own. Where two notes' partials share a bin the model divides that bin
between them instead of reading it twice.

Reads the captures an evaluation already made (eval_capture.py's work folder:
<piece>.wav, the render the capture heard (the stem folder's FULL MIX.wav
holds little under 400 Hz), and <piece>-capture.txt; the MIDI
under WORK/midi or --truth-dir) and scores with its lane_purity: per piece the
median over its lanes, then the band median and the purity by notes, before
(the capture's own lanes) and after (the register lane's notes, its bands
pooled, one lane per envelope; --then-bands cuts each at C4 and C5 as the
capture does). --oracle first measures what the model can hold at best: the
envelopes fitted with the true parts held, then every note assigned by them.
The held-out half and the fresh pieces are not for tuning.

    lanes_by_sound.py WORK [WORK...] [--truth-dir DIR] [--oracle] [--k 2|3|bands]
                      [--init register|bands|randomN[,...]] [--then-bands]
"""
import argparse
import glob
import os
import statistics
import sys
import time

# The cost printed is one core's.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("OMP_NUM_THREADS", "1")
import numpy as np  # noqa: E402
import scipy.io.wavfile  # noqa: E402
import scipy.signal  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import eval_capture as ec  # noqa: E402

RATE = 22050
HOP = 512
FFT = 4096
BINS_PER_SEMITONE = 3
LOW_KEY, HIGH_KEY = 24.0, 120.0  # C1 .. C9 (the top stays under Nyquist)
HARMONICS = 12
# A note sounds past its captured end (release, reverberation) and the long
# window smears its onset back by about a quarter of its length.
RELEASE = 0.15
PREROLL = FFT / RATE / 4
NOISE_COMPONENTS = 4
# An instrument's envelope per stage of a note's age (frames from the onset's
# frame): how its partials fall is what parts a banjo from a piano. One level
# per note, so the envelope holds the decay (free gains per frame would soak it
# up; tried: bill bailey's parts assigned right 0.80 against 0.81).
STAGES = (1, 2, 3, 4, 6, 8, 10, 13, 16, 20, 25, 30)
# With --filters each instrument's envelope is also shaped by a filter over
# absolute frequency (its body), in bands of four semitones.
FILTER_BINS = 4 * BINS_PER_SEMITONE
EPS = 1e-9
# The band split's rule: a lane needs four notes.
MIN_LANE = 4


def spectrogram(wav):
    rate, x = scipy.io.wavfile.read(wav)
    x = x.astype(np.float32)
    if x.ndim == 2:
        x = x.mean(axis=1)
    g = np.gcd(rate, RATE)
    x = scipy.signal.resample_poly(x, RATE // g, rate // g).astype(np.float32)
    _, _, z = scipy.signal.stft(x, RATE, nperseg=FFT, noverlap=FFT - HOP, boundary="even", padded=True)
    mag = np.abs(z).astype(np.float32)  # (F, T), frame t centred at t * HOP
    freqs = np.arange(mag.shape[0]) * RATE / FFT
    keys = LOW_KEY + np.arange(int((HIGH_KEY - LOW_KEY) * BINS_PER_SEMITONE)) / BINS_PER_SEMITONE
    centres = 440.0 * 2.0 ** ((keys - 69.0) / 12.0)
    # Low bins read the linear spectrum where the bin centre falls; high bins,
    # wider than a linear bin, take the strongest linear bin they hold.
    out = np.empty((len(keys), mag.shape[1]), np.float32)
    half = 2.0 ** (1.0 / (24.0 * BINS_PER_SEMITONE))
    for i, fc in enumerate(centres):
        lo, hi = np.searchsorted(freqs, fc / half), np.searchsorted(freqs, fc * half)
        j = fc / (RATE / FFT)
        j0 = int(j)
        interp = mag[j0] * (1 - (j - j0)) + mag[j0 + 1] * (j - j0)
        out[i] = np.maximum(interp, mag[lo:hi].max(axis=0)) if hi > lo else interp
    return out


class Model:
    """Notes (start, length, key) with an instrument each: fixed (other lanes) or
    a soft share of the K register envelopes."""

    def __init__(self, v, notes, fixed, k, share, filters=False):
        self.L, self.T = v.shape
        n = len(notes)
        self.n = n
        self.fixed = np.asarray(fixed)  # -1: register note, else a fixed instrument id
        self.reg = self.fixed < 0
        self.k = k
        self.instruments = k + (int(self.fixed.max()) + 1 if (~self.reg).any() else 0)
        self.a = np.zeros((n, self.instruments))
        self.a[self.reg, :k] = share
        self.a[~self.reg, k + self.fixed[~self.reg]] = 1.0
        # Entries: one per partial, frame and bin a note holds (a partial falls
        # between two bins, weighted by its distance).
        cell, weight, note, harmonic, stage = [], [], [], [], []
        for i, (s, l, p) in enumerate(notes):
            t0 = max(0, int(np.floor((s - PREROLL) * RATE / HOP)))
            t1 = min(self.T, int(np.ceil((s + l + RELEASE) * RATE / HOP)) + 1)
            ts = np.arange(t0, max(t1, t0 + 1))
            age = np.searchsorted(STAGES, ts - int(round(s * RATE / HOP)), side="right")
            for h in range(HARMONICS):
                x = (p + 12.0 * np.log2(h + 1) - LOW_KEY) * BINS_PER_SEMITONE
                b0 = int(np.floor(x))
                for b, w in ((b0, 1.0 - (x - b0)), (b0 + 1, x - b0)):
                    if 0 <= b < self.L and w > 0.05:
                        cell.append(b * self.T + ts)
                        weight.append(np.full(len(ts), w))
                        note.append(np.full(len(ts), i))
                        harmonic.append(np.full(len(ts), h))
                        stage.append(age)
        self.cell = np.concatenate(cell)
        self.w = np.concatenate(weight)
        self.note = np.concatenate(note)
        self.S = len(STAGES) + 1
        self.hs = np.concatenate(harmonic) * self.S + np.concatenate(stage)
        self.band = self.cell // self.T // FILTER_BINS
        self.bands = self.L // FILTER_BINS + 1
        self.filters = filters
        self.vflat = v.reshape(-1).astype(np.float64)
        # One level per note, starting at the mix's level over its partials.
        level = self.vflat[self.cell]
        self.g = np.maximum(np.bincount(self.note, level * self.w, n) / np.maximum(np.bincount(self.note, self.w, n), EPS)
                            / 3.0, 1e-6)
        self.env = np.tile(np.repeat(1.0 / np.arange(1, HARMONICS + 1), self.S), (self.instruments, 1))
        self.filt = np.ones((self.instruments, self.bands))
        self.normalise()
        rng = np.random.default_rng(0)
        self.nd = rng.random((self.L, NOISE_COMPONENTS)) + 0.5
        self.nh_gain = np.full((NOISE_COMPONENTS, self.T), float(v.mean()) / NOISE_COMPONENTS)

    def normalise(self):
        self.filt /= self.filt.mean(axis=1, keepdims=True)
        e = self.env.reshape(self.instruments, HARMONICS, self.S)
        e /= e.sum(axis=(1, 2), keepdims=True)

    def atoms(self):
        """Each entry's level under each instrument, per unit of the note's level: (entries, instruments)."""
        return (self.env[:, self.hs] * self.filt[:, self.band]).T

    def reconstruct(self, atoms):
        s = np.einsum("ei,ei->e", self.a[self.note], atoms)
        lam = np.bincount(self.cell, self.w * self.g[self.note] * s, self.L * self.T)
        lam += (self.nd @ self.nh_gain).reshape(-1)
        return lam + EPS, s

    def step(self, learn_env=True, learn_share=True, sharpen=1.0):
        atoms = self.atoms()
        lam, s = self.reconstruct(atoms)
        r = self.vflat / lam
        re = r[self.cell]
        self.g *= np.bincount(self.note, self.w * s * re, self.n) / np.maximum(np.bincount(self.note, self.w * s, self.n), EPS)
        lam, s = self.reconstruct(atoms)
        r = self.vflat / lam
        re = r[self.cell]
        wg = self.w * self.g[self.note]
        if learn_env:
            share = self.a[self.note]
            for i in range(self.instruments):
                x = share[:, i] * wg * self.filt[i, self.band]
                self.env[i] *= (np.bincount(self.hs, x * re, self.env.shape[1]) /
                                np.maximum(np.bincount(self.hs, x, self.env.shape[1]), EPS))
                if self.filters:
                    x = share[:, i] * wg * self.env[i, self.hs]
                    self.filt[i] *= (np.bincount(self.band, x * re, self.bands) /
                                     np.maximum(np.bincount(self.band, x, self.bands), EPS))
            self.normalise()
            atoms = self.atoms()
        if learn_share:
            k = self.k
            num = np.stack([np.bincount(self.note, atoms[:, i] * wg * re, self.n) for i in range(k)], axis=1)
            den = np.stack([np.bincount(self.note, atoms[:, i] * wg, self.n) for i in range(k)], axis=1)
            a = self.a[self.reg, :k] * num[self.reg] / np.maximum(den[self.reg], EPS)
            if sharpen != 1.0:
                a = a ** sharpen
            self.a[self.reg, :k] = a / np.maximum(a.sum(axis=1, keepdims=True), EPS)
        # the free components
        rr = r.reshape(self.L, self.T)
        self.nh_gain *= (self.nd.T @ rr) / np.maximum(self.nd.sum(axis=0)[:, None], EPS)
        lam, _ = self.reconstruct(self.atoms())
        rr = (self.vflat / lam).reshape(self.L, self.T)
        self.nd *= (rr @ self.nh_gain.T) / np.maximum(self.nh_gain.sum(axis=1)[None, :], EPS)

    def note_costs(self):
        """Per register note and envelope k: the divergence over the note's cells
        were the note to take envelope k alone, everything else held."""
        atoms = self.atoms()
        lam, s = self.reconstruct(atoms)
        lam_e, v_e = lam[self.cell], self.vflat[self.cell]
        wg = self.w * self.g[self.note]
        rest = np.maximum(lam_e - wg * s, EPS)
        costs = np.zeros((self.n, self.k))
        for k in range(self.k):
            alt = rest + wg * atoms[:, k]
            costs[:, k] = np.bincount(self.note, alt - v_e * np.log(alt), self.n)
        return costs[self.reg]

    def divergence(self):
        lam, _ = self.reconstruct(self.atoms())
        v = self.vflat
        return float(np.sum(v * np.log((v + EPS) / lam) - v + lam))


def fit(v, notes, fixed, k, share, filters, iterations=40, harden_at=30, learn_env=True, held=None):
    m = Model(v, notes, fixed, k, share, filters)
    if held is not None:
        m.env[:k], m.filt[:k] = held
    for it in range(iterations):
        if it >= harden_at and (it - harden_at) % 4 == 0:
            reg = m.fixed < 0
            hard = np.zeros((reg.sum(), k))
            pick = m.note_costs().argmin(axis=1)
            hard[np.arange(reg.sum()), pick] = 1.0
            m.a[reg, :k] = hard
        soft = it < harden_at
        m.step(learn_env=learn_env, learn_share=soft, sharpen=1.0 if it < harden_at // 2 else 1.3)
    return m


# ---- pieces ----

def load_piece(work, cap, truth_dir):
    name = os.path.basename(cap)[:-len("-capture.txt")]
    midi = os.path.join(truth_dir or os.path.join(work, "midi"), name + ".mid")
    notes, hits, _, _ = ec.truth(midi)
    _, lanes, found, _ = ec.parse(open(cap).read())
    by_lane = {}
    for lane, s, l, p, _ in found:
        if not ec.is_drum_lane(lane):
            by_lane.setdefault(lane, []).append((s, l, p))
    return dict(name=name, kind=ec.kind_of(name, hits), truth=notes, lanes=by_lane,
                kit=any(ec.is_drum_lane(l) for l in lanes), wav=os.path.join(work, name + ".wav"))


def is_register(lane):
    return lane.startswith("MID_REGISTER")


def register_notes(piece):
    return sorted((n for lane, ns in piece["lanes"].items() if is_register(lane) for n in ns), key=lambda n: (n[0], n[2]))


def band_split(notes):
    """The capture's band split (C4, C5), a band a lane when it holds four notes."""
    bands = [("LOW", 0, 59), ("MID", 60, 71), ("HIGH", 72, 127)]
    kept = [b for b in bands if sum(1 for n in notes if b[1] <= n[2] <= b[2]) >= MIN_LANE]
    if len(kept) < 2:
        return {"": notes}
    out = {b[0]: [] for b in kept}
    for n in notes:
        out[min(kept, key=lambda b: max(0, b[1] - n[2], n[2] - b[2]))[0]].append(n)
    return out


def score(piece, lanes):
    pur = ec.lane_purity(piece["truth"], lanes)
    return (statistics.median([p for _, _, p in pur]) if pur else float("nan")), pur


def true_parts(piece, notes):
    """The part of each note matching a true note (None for notes matching none)."""
    parts = ec.parts_of(piece["truth"])
    pairs = ec.matches(piece["truth"], notes)
    of = [None] * len(notes)
    for r, e in pairs:
        of[e] = parts[r]
    return of


def model_input(piece, reg):
    """All pitched notes: the register lane's first (fixed -1), then each other lane as one instrument."""
    notes, fixed = list(reg), [-1] * len(reg)
    others = [lane for lane in piece["lanes"] if not is_register(lane)]
    for i, lane in enumerate(others):
        notes += piece["lanes"][lane]
        fixed += [i] * len(piece["lanes"][lane])
    return notes, fixed


def lanes_of(piece, reg, labels, then_bands=False):
    """The piece's lanes with the register lane's notes laned by label; a label
    with fewer than four notes joins the label its notes' pitch lies nearest."""
    out = {lane: ns for lane, ns in piece["lanes"].items() if not is_register(lane)}
    labels = np.asarray(labels)
    counts = {c: int((labels == c).sum()) for c in set(labels.tolist())}
    kept = [c for c, n in counts.items() if n >= MIN_LANE]
    if not kept:
        kept = [max(counts, key=counts.get)]
    centre = {c: np.median([reg[i][2] for i in np.nonzero(labels == c)[0]]) for c in kept}
    groups = {}
    for note, c in zip(reg, labels):
        if c not in kept:
            c = min(kept, key=lambda k: abs(centre[k] - note[2]))
        groups.setdefault(c, []).append(note)
    for c, ns in groups.items():
        if then_bands:
            for b, bn in band_split(ns).items():
                out[f"MID_REGISTER_/_S{c}{b}"] = bn
        else:
            out[f"MID_REGISTER_/_S{c}"] = ns
    return out


def init_share(reg, k, how):
    pitch = np.array([n[2] for n in reg], float)
    share = np.full((len(reg), k), 1.0 / k)
    if how == "register":
        edges = np.quantile(pitch, np.linspace(0, 1, k + 1)[1:-1])
        band = np.searchsorted(edges, pitch, side="right")
        share = np.full((len(reg), k), 0.4 / max(k - 1, 1))
        share[np.arange(len(reg)), band] = 0.6
    elif how == "bands":
        cuts = [60, 72] if k == 3 else [66]
        band = np.searchsorted(cuts, pitch, side="right")
        share = np.full((len(reg), k), 0.4 / max(k - 1, 1))
        share[np.arange(len(reg)), band] = 0.6
    elif how.startswith("random"):
        share = np.random.default_rng(int(how[6:] or 1)).dirichlet(np.ones(k), len(reg))
    return share


def oracle(piece, v, reg, verbose, filters, then_bands=False):
    """With the true parts known: envelopes fitted per true part, then every
    register note assigned by those envelopes alone."""
    parts = true_parts(piece, reg)
    counts = {}
    for p in parts:
        if p is not None:
            counts[p] = counts.get(p, 0) + 1
    names = [p for p, c in sorted(counts.items(), key=lambda x: -x[1]) if c >= MIN_LANE]
    if len(names) < 2:
        return None
    k = len(names)
    share = np.full((len(reg), k), 1.0 / k)
    known = np.array([p in names for p in parts])
    for i, p in enumerate(parts):
        if p in names:
            share[i] = 0.0
            share[i, names.index(p)] = 1.0
    notes, fixed = model_input(piece, reg)
    # Fit envelopes with the parts held (notes of no known part keep an even share).
    m = Model(v, notes, fixed, k, share, filters)
    for _ in range(30):
        m.step(learn_env=True, learn_share=False)
    held = m.env[:k].copy(), m.filt[:k].copy()
    # Assign every note by those envelopes (held), from an even share.
    m2 = fit(v, notes, fixed, k, np.full((len(reg), k), 1.0 / k), filters, iterations=31,
             harden_at=30, learn_env=False, held=held)
    label = m2.a[:len(reg), :k].argmax(axis=1)
    truth_label = np.array([names.index(p) if p in names else -1 for p in parts])
    acc = float((label[known] == truth_label[known]).mean())
    larger = max(counts[names[0]] / known.sum(), 0.0)
    med_oracle, _ = score(piece, lanes_of(piece, reg, label, then_bands))
    med_truth, _ = score(piece, lanes_of(piece, reg, np.where(truth_label >= 0, truth_label, label), then_bands))
    confusion = np.zeros((k, k), int)
    for t, l in zip(truth_label[known], label[known]):
        confusion[t, l] += 1
    if verbose:
        print(f"    oracle {piece['name']}: parts {[(p, counts[p]) for p in names]} assigned right {acc:.2f}"
              f" (larger part alone {larger:.2f}); purity by the envelopes {med_oracle:.2f}, by the true parts"
              f" {med_truth:.2f}; true part by found {confusion.tolist()}")
    return acc, larger, med_oracle, med_truth


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("works", nargs="+")
    ap.add_argument("--truth-dir")
    ap.add_argument("--k", default="bands", help="envelopes: 2, 3, or as many as the band split keeps")
    ap.add_argument("--init", default="register", help="starts, comma-separated; the best fit is kept")
    ap.add_argument("--oracle", action="store_true")
    ap.add_argument("--then-bands", action="store_true")
    ap.add_argument("--iterations", type=int, default=40)
    ap.add_argument("--only")
    ap.add_argument("-v", action="store_true")
    ap.add_argument("--filters", action="store_true", help="shape each envelope by a filter over frequency too")
    args = ap.parse_args()
    for work in args.works:
        before, after, nb, na = {}, {}, [], []
        by_envelopes, by_parts = {}, {}
        cost, seconds = 0.0, 0.0
        for cap in sorted(glob.glob(os.path.join(work, "*-capture.txt"))):
            piece = load_piece(work, cap, args.truth_dir)
            if piece["kind"] != "band" or (args.only and args.only not in piece["name"]):
                continue
            med0, pur0 = score(piece, piece["lanes"])
            before[piece["name"]] = by_envelopes[piece["name"]] = by_parts[piece["name"]] = med0
            nb += [(n, p) for _, n, p in pur0]
            reg = register_notes(piece)
            lanes = piece["lanes"]
            note = "no register lane"
            if reg and piece["kit"] and len(reg) >= 2 * MIN_LANE:
                clock = time.process_time()
                v = spectrogram(piece["wav"])
                seconds += v.shape[1] * HOP / RATE
                if args.oracle:
                    spent = time.process_time()
                    bound = oracle(piece, v, reg, True, args.filters, args.then_bands)
                    if bound:
                        by_envelopes[piece["name"]], by_parts[piece["name"]] = bound[2:]
                    clock += time.process_time() - spent
                k = len(band_split(reg)) if args.k == "bands" else int(args.k)
                k = max(k, 2)
                notes, fixed = model_input(piece, reg)
                # Several starts; the one the model fits best is kept.
                fits = [fit(v, notes, fixed, k, init_share(reg, k, how), args.filters, iterations=args.iterations,
                            harden_at=int(args.iterations * 0.75)) for how in args.init.split(",")]
                m = min(fits, key=lambda f: f.divergence())
                label = m.a[:len(reg), :k].argmax(axis=1)
                lanes = lanes_of(piece, reg, label, args.then_bands)
                cost += time.process_time() - clock
                parts = true_parts(piece, reg)
                held = [(c, p) for c, p in zip(label, parts) if p is not None]
                majority = sum(max(sum(1 for c2, p in held if c2 == c and p == q) for q in {p for _, p in held})
                               for c in set(label.tolist()))
                note = (f"k={k} sizes {np.bincount(label, minlength=k).tolist()}, matched notes in their "
                        f"envelope's main part {majority / max(len(held), 1):.2f}")
            med1, pur1 = score(piece, lanes)
            after[piece["name"]] = med1
            na += [(n, p) for _, n, p in pur1]
            print(f"  {piece['name']:20} {med0:.2f} -> {med1:.2f}  {note}" +
                  ("  " + ",".join(f"{l[-8:]}:{n}:{p:.2f}" for l, n, p in pur1) if args.v else ""), flush=True)
        byn = lambda xs: sum(n * p for n, p in xs) / max(sum(n for n, _ in xs), 1)
        print(f"{work}: band median {statistics.median(before.values()):.3f} -> {statistics.median(after.values()):.3f}"
              f"  by notes {byn(nb):.3f} -> {byn(na):.3f}  worst piece "
              f"{min(after[k] - before[k] for k in before):+.2f}  cost {cost:.1f} s CPU for {seconds:.0f} s of song"
              f" ({60 * cost / max(seconds, 1):.1f} s per minute)", flush=True)
        if args.oracle:
            print(f"{work}: band median with the true parts known: by the envelopes fitted per part "
                  f"{statistics.median(by_envelopes.values()):.3f}, by the parts themselves "
                  f"{statistics.median(by_parts.values()):.3f}", flush=True)


if __name__ == "__main__":
    main()
