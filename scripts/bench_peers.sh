#!/usr/bin/env bash
# Times each product against a chain of Debian's LV2 plug-ins doing the
# nearest job, on the same material: 20 s of stereo voice over pink noise and
# a beat at 48 kHz (the instrument: a held chord of 8, then 32 notes), in
# 512-sample blocks, through quorvi-render. Ours and the chain take turns,
# five rounds; each side's figure is the median x real time (seconds of audio
# per second of CPU in the plug-in's processing), a chain's rate being
# 1 / sum(1 / x_i) of its members. Prints a markdown table.
# Usage: scripts/bench_peers.sh [product...]   (default: all six)
# Needs the build (scripts/build.sh) and the LV2 packages scripts/setup.sh installs.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$here/../${QUORVI_BUILD_DIR:-build}"
tool="$build/tools/quorvi-render"
rounds=${QUORVI_BENCH_ROUNDS:-5}
[ -x "$tool" ] || { echo "bench_peers: build first (scripts/build.sh): no $tool" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The plug-ins' settings and user presets stay out of the user's own folders.
export HOME="$work/home"
mkdir -p "$HOME"

bundle_of() {
    local product=$1
    local found
    found=$(find "$build/plugins" -path "*_artefacts/*" -name "$product.vst3" -type d -print -quit)
    [ -n "$found" ] || { echo "bench_peers: no built $product.vst3 under $build/plugins" >&2; exit 1; }
    echo "$found"
}

# The material: voice (espeak-ng), pink noise 26 dB under it and a beat.
espeak-ng -w "$work/voice.wav" -s 150 \
    "The quick brown fox jumps over the lazy dog. She sells sea shells by the sea shore, while the beat goes on and on." \
    2>/dev/null || { echo "bench_peers: espeak-ng is needed for the voice" >&2; exit 1; }
python3 - "$work" <<'EOF'
import math, random, struct, sys, wave
work = sys.argv[1]
fs, seconds = 48000, 20
n = fs * seconds

with wave.open(f"{work}/voice.wav") as w:
    vr, frames = w.getframerate(), w.readframes(w.getnframes())
    width = w.getsampwidth()
voice = [s[0] / 32768.0 for s in struct.iter_unpack("<h", frames)] if width == 2 else []
if not voice:
    sys.exit("bench_peers: cannot read the voice")

def voice_at(i):
    # Linear interpolation to 48 kHz, the phrase repeated with a short gap.
    t = (i / fs) % (len(voice) / vr + 0.5) * vr
    k = int(t)
    if k + 1 >= len(voice):
        return 0.0
    return voice[k] + (voice[k + 1] - voice[k]) * (t - k)

rng = random.Random(7)
def pink_stream():
    # Paul Kellet's filter over white noise: -3 dB per octave.
    b = [0.0] * 7
    while True:
        w = rng.uniform(-1.0, 1.0)
        b[0] = 0.99886 * b[0] + w * 0.0555179; b[1] = 0.99332 * b[1] + w * 0.0750759
        b[2] = 0.96900 * b[2] + w * 0.1538520; b[3] = 0.86650 * b[3] + w * 0.3104856
        b[4] = 0.55000 * b[4] + w * 0.5329522; b[5] = -0.7616 * b[5] - w * 0.0168980
        yield (sum(b[:6]) + b[6] + w * 0.5362) * 0.11
        b[6] = w * 0.115926

def beat(i):
    # 100 BPM: a kick on every beat, a snare on two and four, hats in eighths.
    spb = fs * 60 // 100
    pos, beat_no = i % spb, (i // spb) % 4
    t = pos / fs
    out = 0.6 * math.sin(2 * math.pi * (45 * t + 60 * (1 - math.exp(-t * 30)) / 30)) * math.exp(-t * 9)
    if beat_no in (1, 3):
        out += 0.25 * rng.uniform(-1, 1) * math.exp(-t * 22)
    ht = (i % (spb // 2)) / fs
    out += 0.05 * rng.uniform(-1, 1) * math.exp(-ht * 120)
    return out

pl, pr = pink_stream(), pink_stream()
data = bytearray()
for i in range(n):
    v, b = 0.5 * voice_at(i), 0.35 * beat(i)
    l = v + b + 0.05 * next(pl)
    r = v * 0.9 + b + 0.05 * next(pr)
    data += struct.pack("<hh", max(-32767, min(32767, int(l * 32767))), max(-32767, min(32767, int(r * 32767))))
with wave.open(f"{work}/material.wav", "wb") as w:
    w.setnchannels(2); w.setsampwidth(2); w.setframerate(fs); w.writeframes(bytes(data))

# Standard MIDI files: a chord held for the whole 20 s.
def chord(path, notes):
    ticks = 480  # per quarter note at 120 BPM: 20 s = 40 quarters
    def var(v):
        out = [v & 0x7f]
        v >>= 7
        while v:
            out.insert(0, (v & 0x7f) | 0x80); v >>= 7
        return bytes(out)
    ev = b""
    for k in notes:
        ev += var(0) + bytes([0x90, k, 90])
    ev += var(40 * ticks) + bytes([0x80, notes[0], 0])
    for k in notes[1:]:
        ev += var(0) + bytes([0x80, k, 0])
    ev += var(0) + b"\xff\x2f\x00"
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, ticks) + b"MTrk" + struct.pack(">I", len(ev)) + ev)
chord(f"{work}/chord8.mid", [48, 52, 55, 59, 62, 64, 67, 71])
chord(f"{work}/chord32.mid", list(range(36, 100, 2)))
EOF

# One render's rate: x real time as the tool reports it.
rate() {
    local target=$1; shift
    local out
    local x
    out=$("$tool" "$target" --block 512 "$@" 2>&1) || { echo "bench_peers: $target $* failed:" >&2; echo "$out" >&2; return 1; }
    x=$(echo "$out" | sed -n 's/^cpu *\([0-9.]*\)x real time/\1/p')
    [ -n "$x" ] && [ "$x" != 0.0 ] || { echo "bench_peers: no rate from $target:" >&2; echo "$out" >&2; return 1; }
    echo "$x"
}

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

# A chain's rate from its members' rates.
chain_rate() { printf '%s\n' "$@" | awk '{s += 1 / $1} END {printf "%.1f", 1 / s}'; }

# The peer chains each product is timed against: one row per chain, ours
# timed once per round for all of them. Ombrel also meets the two fat1
# instances alone, the part of its job they do.
chains_for() {
    case $1 in
        Ombrel) printf '%s\n' "Ombrel" "Ombrel, fat1 alone" ;;
        *) printf '%s\n' "$1" ;;
    esac
}

# Each peer of a chain: URI|settings (--set arguments, space-separated)|how many instances.
peers_for() {
    case $1 in
        Brackwell) printf '%s\n' \
            "http://calf.sourceforge.net/plugins/Deesser||1" \
            "http://calf.sourceforge.net/plugins/Exciter||1" \
            "http://lsp-plug.in/plugins/lv2/gate_stereo||1" \
            "http://lsp-plug.in/plugins/lv2/limiter_stereo||1" ;;
        Ombrel) printf '%s\n' \
            "http://gareus.org/oss/lv2/fat1||2" \
            "http://breakfastquay.com/rdf/lv2-rubberband#stereo||1" ;;
        "Quorvi Tollen") printf '%s\n' \
            "http://calf.sourceforge.net/plugins/Exciter||1" \
            "urn:zamaudio:ZamAutoSat||1" \
            "http://gareus.org/oss/lv2/dpl#stereo||1" \
            "http://calf.sourceforge.net/plugins/Equalizer5Band||1" ;;
        Caddock) printf '%s\n' \
            "urn:zamaudio:ZamDelay||1" \
            "http://calf.sourceforge.net/plugins/VintageDelay||1" \
            "urn:dragonfly:plate||1" ;;
        Sorvane) printf '%s\n' \
            "http://calf.sourceforge.net/plugins/BassEnhancer||1" \
            "http://calf.sourceforge.net/plugins/Compressor||1" \
            "http://calf.sourceforge.net/plugins/Saturator||1" \
            "urn:dragonfly:plate||1" \
            "http://lsp-plug.in/plugins/lv2/limiter_stereo||1" ;;
        "Ombrel, fat1 alone") printf '%s\n' "http://gareus.org/oss/lv2/fat1||2" ;;
        "Quorvi Zorbel") printf '%s\n' "http://synthv1.sourceforge.net/lv2||1" ;;
    esac
}

peer_names() {
    peers_for "$1" | while IFS='|' read -r uri _ count; do
        local name=${uri##*/}
        name=${name##*:}
        [ "$count" -gt 1 ] && name="$name x$count"
        printf '%s, ' "$name"
    done | sed 's/, $//'
}

products=("$@")
[ ${#products[@]} -gt 0 ] || products=(Brackwell Ombrel Sorvane "Quorvi Tollen" Caddock "Quorvi Zorbel")

rows=()
for product in "${products[@]}"; do
    bundle=$(bundle_of "$product")
    cases=("material")
    [ "$product" = "Quorvi Zorbel" ] && cases=("chord8" "chord32")
    for c in "${cases[@]}"; do
        if [ "$c" = material ]; then
            input=(--in "$work/material.wav")
        else
            input=(--signal silence --seconds 20 --rate 48000 --midi "$work/$c.mid")
        fi
        # The instrument's start-up preset plays one voice at a time: a chord
        # needs its poly mode.
        ours_settings=()
        [ "$product" = "Quorvi Zorbel" ] && ours_settings=(--set poly=Poly)
        mapfile -t chains < <(chains_for "$product")
        ours=()
        declare -A theirs=()
        for ((r = 0; r < rounds; r++)); do
            x=$(rate "$bundle" "${input[@]}" --out "$work/ours.wav" "${ours_settings[@]}")
            ours+=("$x")
            for chain in "${chains[@]}"; do
                members=()
                while IFS='|' read -r uri settings count; do
                    # shellcheck disable=SC2086
                    x=$(rate "$uri" "${input[@]}" --out "$work/peer.wav" $settings)
                    for ((k = 0; k < count; k++)); do members+=("$x"); done
                done < <(peers_for "$chain")
                theirs[$chain]+="$(chain_rate "${members[@]}") "
            done
        done
        label=$product
        [ "$c" != material ] && label="$product, ${c#chord}-note chord"
        o=$(median "${ours[@]}")
        for chain in "${chains[@]}"; do
            # shellcheck disable=SC2086
            t=$(median ${theirs[$chain]})
            rows+=("| $label | $o | $(peer_names "$chain") | $t | $(awk -v a="$o" -v b="$t" 'BEGIN {printf "%.2f", a / b}') |")
        done
        unset theirs
    done
done

echo "| ours | x real time | peer chain | x real time | ours / chain |"
echo "| --- | ---: | --- | ---: | ---: |"
printf '%s\n' "${rows[@]}"
