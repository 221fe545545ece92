#!/usr/bin/env bash
# Installs, builds and runs every test through CTest (display tests under Xvfb).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/setup.sh"
"$here/build.sh"
cd "$here/../${QUORVI_BUILD_DIR:-build}"
jobs=${QUORVI_JOBS:-$(nproc)}
# -noreset: Xvfb otherwise restarts whenever its last client leaves, and a test
# connecting at that moment dies on a closed socket (SIGPIPE).
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
    exec xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" ctest --output-on-failure -j "$jobs" "$@"
fi
exec ctest --output-on-failure -j "$jobs" "$@"
