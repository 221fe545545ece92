#!/usr/bin/env bash
# Builds and runs every benchmark; each case reports realtime_x, the seconds of
# stereo 48 kHz audio processed per second of CPU in 512-sample blocks.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/setup.sh"
"$here/build.sh" >/dev/null
for b in "$here/../${QUORVI_BUILD_DIR:-build}"/benchmarks/*_benchmarks; do
    "$b" "$@"
done
