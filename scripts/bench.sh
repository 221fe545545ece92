#!/usr/bin/env bash
# Builds and runs every benchmark; each case reports realtime_x, the seconds of
# 48 kHz audio processed per second of CPU (stereo, 512-sample blocks unless its
# name says otherwise). Ends with one summary table: each case's real-time
# factor against the figure docs/performance.md gives for it.
# Arguments go to every benchmark program (e.g. --benchmark_filter=Denoiser).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/setup.sh"
"$here/build.sh" >/dev/null
build="$here/../${QUORVI_BUILD_DIR:-build}"
results="$(mktemp -d)"
trap 'rm -rf "$results"' EXIT
for b in "$build"/benchmarks/*_benchmarks; do
    "$b" --benchmark_out="$results/$(basename "$b").json" --benchmark_out_format=json "$@"
done
python3 "$here/bench_summary.py" "$here/../docs/performance.md" "$results"/*.json
