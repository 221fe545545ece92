#!/usr/bin/env python3
"""Compares two renders of the same input (32-bit float or 16/24-bit WAV).

usage: render_diff.py reference.wav candidate.wav [--limit DB]

Prints, per channel, the difference's RMS against the reference's RMS and its
largest sample against the reference's peak, in dB. Exits with status 1 when
either is above the limit (default -90 dB): a cheaper form of a stage may
change the output only below it.
"""
import array
import math
import struct
import sys


def read_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        sys.exit(f"{path}: not a WAV file")
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            code, channels, _, _, _, bits = struct.unpack("<HHIIHH", body[:16])
            if code == 0xFFFE:
                code = struct.unpack("<H", body[24:26])[0]
            fmt = (code, channels, bits)
        elif tag == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None:
        sys.exit(f"{path}: no format or data chunk")
    code, channels, bits = fmt
    if code == 3 and bits == 32:
        values = array.array("f", samples[: len(samples) // 4 * 4]).tolist()
    elif code == 1 and bits == 16:
        values = [v / 32768.0 for v in array.array("h", samples[: len(samples) // 2 * 2])]
    elif code == 1 and bits == 24:
        values = [int.from_bytes(samples[i:i + 3], "little", signed=True) / 8388608.0
                  for i in range(0, len(samples) - 2, 3)]
    else:
        sys.exit(f"{path}: unsupported sample format {code}/{bits}")
    return [values[c::channels] for c in range(channels)]


def db(x):
    return 20.0 * math.log10(x) if x > 0.0 else -math.inf


def main():
    args = sys.argv[1:]
    limit = -90.0
    if "--limit" in args:
        i = args.index("--limit")
        limit = float(args[i + 1])
        del args[i:i + 2]
    if len(args) != 2:
        sys.exit(__doc__)
    ref, new = read_wav(args[0]), read_wav(args[1])
    if len(ref) != len(new) or len(ref[0]) != len(new[0]):
        sys.exit("the renders differ in channels or length")
    worst = -math.inf
    for c, (a, b) in enumerate(zip(ref, new)):
        diff = [x - y for x, y in zip(a, b)]
        rms = lambda v: math.sqrt(sum(x * x for x in v) / max(len(v), 1))
        rel_rms = db(rms(diff)) - db(rms(a)) if rms(a) > 0.0 else db(rms(diff))
        rel_peak = db(max(map(abs, diff))) - db(max(map(abs, a))) if max(map(abs, a)) > 0.0 else db(max(map(abs, diff)))
        worst = max(worst, rel_rms, rel_peak)
        print(f"ch {c}: difference RMS {rel_rms:7.1f} dB re reference RMS, peak {rel_peak:7.1f} dB re reference peak")
    print(f"worst {worst:.1f} dB (limit {limit:.1f} dB): {'ok' if worst <= limit else 'ABOVE'}")
    sys.exit(0 if worst <= limit else 1)


if __name__ == "__main__":
    main()
