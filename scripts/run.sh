#!/usr/bin/env bash
# Installs, builds and runs the main job: the render tool loads the built
# Brackwell VST3 the way a host does and repairs a phone-grade demo vocal
# (espeak-ng speech, band-limited, noisy, clipped) at its start-up preset.
# Arguments, if any, go to the render tool instead (see --help).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$here/../${QUORVI_BUILD_DIR:-build}"
"$here/setup.sh"
"$here/build.sh" >/dev/null

if [ $# -eq 0 ]; then
    set -- "$build/plugins/brackwell/Brackwell_artefacts/Release/VST3/Brackwell.vst3" \
        --signal degraded-speech --out "$build/demo-brackwell.wav"
fi
exec "$build/tools/quorvi-render" "$@"
