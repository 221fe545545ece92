#!/usr/bin/env bash
# Runs the built plug-ins inside Ardour 7 (Debian's ardour7-lua, dummy
# backend) as a user would, one process per run: new session, a stereo track
# fed by a tone (the instrument: a MIDI track fed by notes), the plug-in inserted, two parameters set, a 2 s WAV export,
# save, close; then a second process reopens the session and exports again
# (scripts/ardour_loop.lua). Runs of all cases are interleaved, several at a
# time, and a private HOME per run keeps their caches and configurations
# apart. -t bounds each process (seconds).
#
# Then scripts/ardour_loop_check.py reports, per case: the aborts and
# their messages, exports with samples at exactly +/-1.0 (the tone peaks at
# 0.25), reopened sessions that do not export the same samples, and
# parameters whose value in Ardour's controls differs from what the plug-in
# saved (on insert, after the two are set, after reopening). Ardour shows a
# VST3 parameter normalised: before the runs, a probe of each VST3 bundle
# (results/probe/<case>) records what the plug-in makes of a few normalised
# values, so the check compares skewed ranges in the plug-in's units.
#
# Needs: ardour (Debian's ardour7-lua), calf-plugins, python3.
#
#   scripts/ardour_loop.sh [-n runs] [-j at-a-time] [-b build] [-o results] [-t timeout] [-a|-T] [case...]
#
# A case is none (the track alone), calf (Calf Compressor, LV2, not JUCE),
# lv2:<bundle> or vst3:<bundle> (e.g. lv2:Caddock, "vst3:Quorvi Tollen");
# without cases: none, calf and our six products in both formats.
# -a runs Ardour with AddressSanitizer's runtime preloaded, for bundles built
# with -fsanitize=address (-b build-asan): its reports end the run as an
# abort. Ardour 7.3 hangs in bindtextdomain() at start under the preloaded
# runtime (libintl's lock), so a stand-in that only returns the folder is
# preloaded beside it (Ardour's messages stay in English). -T does the same
# with ThreadSanitizer's runtime, for bundles built with -fsanitize=thread
# (-b build-tsan): its reports go to tsan-<phase>.<pid> in the run's folder
# and the run goes on. LOOP_PRELOAD adds other libraries to preload;
# ASAN_OPTIONS, TSAN_OPTIONS pass through.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

runs=20 jobs=4 build="$root/build" results="" timeout=600 sanitizer=""
while getopts "n:j:b:o:t:aT" opt; do
    case $opt in
        n) runs=$OPTARG ;;
        j) jobs=$OPTARG ;;
        b) build=$(cd "$OPTARG" && pwd) ;;
        o) results=$OPTARG ;;
        t) timeout=$OPTARG ;;
        a) sanitizer=asan ;;
        T) sanitizer=tsan ;;
        *) sed -n '2,34p' "$0" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))

products=(Brackwell Caddock Ombrel Sorvane "Quorvi Tollen" "Quorvi Zorbel")
cases=("$@")
if ((${#cases[@]} == 0)); then
    cases=(none calf)
    for p in "${products[@]}"; do cases+=("lv2:$p"); done
    for p in "${products[@]}"; do cases+=("vst3:$p"); done
fi

command -v ardour7-lua >/dev/null || { echo "ardour_loop: ardour7-lua not found (apt-get install ardour)" >&2; exit 2; }
calf=/usr/lib/lv2/calf.lv2
ardour_lib=/usr/lib/ardour7

results=${results:-"$build/ardour-loop/$(date -u +%Y%m%d-%H%M%S)"}
mkdir -p "$results/runs"
results=$(cd "$results" && pwd)

# The bundle of a case, found in the build tree.
bundle_of() {
    local format=$1 name=$2 found
    found=$(find "$build/plugins" -maxdepth 5 -type d -path "*_artefacts/*/${format^^}/$name.${format}" -print -quit)
    [ -n "$found" ] || { echo "ardour_loop: no $format bundle \"$name\" under $build/plugins" >&2; return 1; }
    echo "$found"
}

# The plug-in's URI: the manifest's first subject that is an lv2:Plugin.
lv2_uri() {
    awk '/^<[^>]*>$/ { s = $0 } /a lv2:Plugin/ { gsub (/[<>]/, "", s); print s; exit }' "$1/manifest.ttl"
}

# Export as 32-bit float WAV without dither or normalising, so the samples
# are the plug-in's own.
preset_id=5d1c3a57-7a0e-4f53-9a61-2b0c5e1f7d11
write_home() {
    local home=$1
    mkdir -p "$home/.config/ardour7/scripts" "$home/.config/ardour7/export" "$home/lv2"
    cp "$root/scripts/ardour_loop_tone.lua" "$root/scripts/ardour_loop_notes.lua" "$home/.config/ardour7/scripts/"
    cat >"$home/.config/ardour7/export/loop.preset" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="$preset_id" name="Loop float WAV">
  <ExportFormat id="20b4ab09-6452-4cb3-bd66-b921cdbd2942"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="timespan" enabled="1"/>
  </ExportFilename>
</ExportPreset>
EOF
}

# run_phase <create|reopen> <log prefix> <home> <run dir> <kind> <plug-in>:
# one ardour7-lua process; returns its exit status.
run_phase() {
    local rc lua=(ardour7-lua)
    if [ -n "${LOOP_TSAN:-}" ]; then
        # The wrapper's shell crashes at start under ThreadSanitizer's
        # runtime: Ardour's own program is run, with the wrapper's settings.
        export TSAN_OPTIONS="$LOOP_TSAN:log_path=$4/tsan-$1"
        lua=(env LD_LIBRARY_PATH=$ardour_lib ARDOUR_DATA_PATH=/usr/share/ardour7 ARDOUR_CONFIG_PATH=/etc/ardour7
             ARDOUR_DLL_PATH=$ardour_lib VAMP_PATH=$ardour_lib/vamp "$ardour_lib/luasession")
    fi
    set +e
    HOME=$3 LV2_PATH="$3/lv2" LOOP_SESSION="$4/session" LOOP_KIND=$5 LOOP_PLUGIN=$6 \
        LOOP_PRESET=$preset_id LOOP_PHASE=$1 LOOP_INSTRUMENT=$instrument \
        timeout -k 10 "$timeout" env LD_PRELOAD="${LOOP_PRELOAD:-}" "${lua[@]}" "$root/scripts/ardour_loop.lua" \
        </dev/null >"$2.out" 2>"$2.err"
    rc=$?
    set -e
    return $rc
}

# vst3_home <home> <bundle name> <run dir>: the VST3 bundle in the run's
# HOME, indexed by Ardour's scanner first.
vst3_home() {
    local bundle
    bundle=$(bundle_of vst3 "$2")
    mkdir -p "$1/.vst3"
    ln -s "$bundle" "$1/.vst3/"
    HOME=$1 LD_LIBRARY_PATH=$ardour_lib timeout "$timeout" \
        "$ardour_lib/ardour-vst3-scanner" -q "$1/.vst3/$(basename "$bundle")" \
        >"$3/scan.txt" 2>&1 || echo "scanner exit $?" >>"$3/scan.txt"
}

# probe_one <vst3 case>: the bundle's probe (ardour_loop.lua's phase
# "probe"), in results/probe/<case>, where the check of each run finds it.
probe_one() {
    local c=$1 name=${1#*:} dir home instrument=0 rc=0
    dir="$results/probe/$(echo "$c" | tr ' :' '_-')"
    home="$dir/home"
    rm -rf "$dir"
    mkdir -p "$dir"
    write_home "$home"
    vst3_home "$home" "$name" "$dir"
    if grep -q "lv2:InstrumentPlugin" "$(bundle_of lv2 "$name")/dsp.ttl"; then instrument=1; fi
    run_phase probe "$dir/probe" "$home" "$dir" vst3 "$name" || rc=$?
    rm -rf "$home"
    echo "$c probe: exit $rc"
}

run_one() {
    local c=$1 i=$2 kind plugin="" name safe dir home bundle start ttl="" instrument=0
    safe=$(echo "$c" | tr ' :' '_-')
    dir="$results/runs/$safe-$i"
    home="$dir/home"
    rm -rf "$dir"
    mkdir -p "$dir"
    write_home "$home"
    kind=${c%%:*}
    name=${c#*:}
    case $c in
        none) ;;
        calf) kind=lv2; ln -s "$calf" "$home/lv2/"; plugin=http://calf.sourceforge.net/plugins/Compressor ;;
        lv2:*) bundle=$(bundle_of lv2 "$name"); ln -s "$bundle" "$home/lv2/"; plugin=$(lv2_uri "$bundle")
            ttl=$bundle/dsp.ttl ;;
        vst3:*)
            vst3_home "$home" "$name" "$dir"
            plugin=$name
            # The parameters' ids and choices, for reading the saved state.
            ttl=$(bundle_of lv2 "$name")/dsp.ttl
            ;;
    esac
    if [ -n "$ttl" ] && grep -q "lv2:InstrumentPlugin" "$ttl"; then instrument=1; fi
    start=$(date +%s%N)
    # The run as the issue's user makes it, then the session reopened by a
    # second process.
    local rc_create rc_reopen=-1
    run_phase create "$dir/create" "$home" "$dir" "$kind" "$plugin" && rc_create=0 || rc_create=$?
    if ((rc_create == 0)); then
        run_phase reopen "$dir/reopen" "$home" "$dir" "$kind" "$plugin" && rc_reopen=0 || rc_reopen=$?
    fi
    printf '{"case": "%s", "run": %d, "rc": %d, "rc_reopen": %d, "ms": %d, "ttl": "%s"}\n' "$c" "$i" \
        "$rc_create" "$rc_reopen" $((($(date +%s%N) - start) / 1000000)) "$ttl" >"$dir/run.json"
    rm -rf "$home"
    # Each run's findings are kept; its audio only when something was found.
    python3 "$root/scripts/ardour_loop_check.py" --run "$dir" >/dev/null
    echo "$c #$i: exit $rc_create, reopen $rc_reopen"
}

# One run (LOOP_ONE=1 ... <case> <run>), or a VST3 bundle's probe (<case>
# probe: also adds the probe to a results folder made before there was one).
if [ "${LOOP_ONE:-}" = 1 ]; then
    if [ "$2" = probe ]; then probe_one "$1"; else run_one "$1" "$2"; fi
    exit 0
fi

# Checked once, before any run: every case names something that exists.
for c in "${cases[@]}"; do
    case $c in
        none) ;;
        calf) [ -d "$calf" ] || { echo "ardour_loop: $calf missing (apt-get install calf-plugins)" >&2; exit 2; } ;;
        lv2:*|vst3:*) bundle_of "${c%%:*}" "${c#*:}" >/dev/null ;;
        *) echo "ardour_loop: unknown case '$c'" >&2; exit 2 ;;
    esac
done

if [ -n "$sanitizer" ]; then
    printf 'char *bindtextdomain (const char *d, const char *dir) { (void) d; return (char *) dir; }\n' >"$results/nointl.c"
    gcc -shared -fPIC -o "$results/nointl.so" "$results/nointl.c"
    export LOOP_PRELOAD="$(gcc -print-file-name=lib$sanitizer.so):$results/nointl.so${LOOP_PRELOAD:+:$LOOP_PRELOAD}"
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:halt_on_error=1:abort_on_error=1}
    [ "$sanitizer" != tsan ] || export LOOP_TSAN=${TSAN_OPTIONS:-halt_on_error=0:exitcode=0:report_signal_unsafe=0:history_size=4}
fi

echo "ardour_loop: ${#cases[@]} cases x $runs runs, $jobs at a time, results in $results"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)" | tee "$results/load.txt"
# The load the batch ran under, sampled every half minute (the aborts once
# seen came with a machine loaded 8 to 14 times over).
while :; do echo "$(date +%s) $(cat /proc/loadavg)" >>"$results/loadavg.log"; sleep 30; done &
sampler=$!
# Stopped however the batch ends, a failed step included.
trap 'kill "$sampler" 2>/dev/null' EXIT
for c in "${cases[@]}"; do
    case $c in vst3:*) printf '%s\0probe\0' "$c" ;; esac
done | LOOP_ONE=1 xargs -0 -r -n 2 -P "$jobs" "$0" -b "$build" -o "$results" -t "$timeout"
for ((i = 1; i <= runs; i++)); do
    for c in "${cases[@]}"; do printf '%s\0%s\0' "$c" "$i"; done
done | LOOP_ONE=1 xargs -0 -n 2 -P "$jobs" "$0" -n "$runs" -b "$build" -o "$results" -t "$timeout"
kill "$sampler" 2>/dev/null
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$results/load.txt"

python3 "$root/scripts/ardour_loop_check.py" "$results" | tee "$results/summary.txt"
