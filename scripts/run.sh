#!/usr/bin/env bash
# Installs, builds and runs the main job: the kit metering an audio file
# (or, without one, a spoken demo).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/setup.sh"
"$here/build.sh" >/dev/null
exec "$here/../${QUORVI_BUILD_DIR:-build}/tools/quorvi-meter" "$@"
