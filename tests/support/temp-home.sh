#!/bin/sh
# Runs a command in a fresh, empty home of its own, removed afterwards, so a
# user's settings, presets and models never change a test's result.
home=$(mktemp -d "${TMPDIR:-/tmp}/quorvi-test-home-XXXXXX") || exit 1
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME
# An empty machine-wide models folder too (the set-up installs in /opt).
mkdir "$home/system-models"
HOME=$home QUORVI_SYSTEM_MODELS=$home/system-models "$@"
rc=$?
rm -rf "$home"
exit $rc
