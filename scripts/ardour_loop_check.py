#!/usr/bin/env python3
"""Reads what scripts/ardour_loop.sh left behind.

  ardour_loop_check.py --run RUNDIR   one run: writes RUNDIR/check.json and
                                      deletes its audio unless something was found
  ardour_loop_check.py RESULTS        every run: a table per case
  ardour_loop_check.py --batches RESULTS...
                                      several batches side by side: aborts
                                      per case and batch, the load average
                                      each ran under, and each case's rate
                                      against the empty track's

Per run: how it ended (done, abort with the allocator's or sanitizer's
message and the last step reached, a failed step, timeout); each export's
samples at exactly +/-1.0 (the loop's tone peaks at 0.25 and no setting the
loop makes drives a plug-in to full scale, so none is explained); whether the
reopened session exported the same samples; and every parameter Ardour's
controls show against the value the plug-in itself saved at that moment.
"""
import array
import base64
import json
import math
import os
import re
import struct
import sys
import xml.etree.ElementTree as ET
from collections import defaultdict, namedtuple

ABORT_PATTERNS = re.compile(
    r"(munmap_chunk|double free|free\(\)|malloc\(\)|malloc_consolidate|corrupted|realloc\(\)|"
    r"ERROR: AddressSanitizer|WARNING: ThreadSanitizer|Segmentation fault|Aborted|terminate called)")


def read_wav(path):
    data = open(path, "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError("not a WAV file")
    i, fmt, body = 12, None, None
    while i + 8 <= len(data):
        cid, size = data[i:i + 4], struct.unpack("<I", data[i + 4:i + 8])[0]
        chunk = data[i + 8:i + 8 + size]
        if cid == b"fmt ":
            fmt = struct.unpack("<HHIIHH", chunk[:16])
        elif cid == b"data":
            body = chunk
        i += 8 + size + (size & 1)
    if fmt is None or body is None or fmt[5] != 32:
        raise ValueError("not a 32-bit float WAV")
    samples = array.array("f")
    samples.frombytes(body[:len(body) // 4 * 4])
    return fmt[1], samples


def export_findings(path):
    channels, x = read_wav(path)
    frames = len(x) // channels
    out = {"frames": frames, "channels": []}
    for c in range(channels):
        ch = x[c::channels]
        full = [i for i, v in enumerate(ch) if v == 1.0 or v == -1.0]
        finite = [abs(v) for v in ch if math.isfinite(v)]
        out["channels"].append({
            "peak": max(finite) if finite else 0.0,
            "non_finite": len(ch) - len(finite),
            "full_scale": len(full),
            "full_scale_at": full[:8],
            "rms": math.sqrt(sum(v * v for v in finite) / max(1, len(finite))),
        })
    return out, x


# A parameter as a JUCE LV2 bundle's dsp.ttl describes it: its id, its
# choices ({label: value}), its plain range, and whether it holds whole
# numbers only.
Port = namedtuple("Port", "id points low high integer")


def parse_ttl_parameters(path):
    """label -> Port from a JUCE LV2 bundle's dsp.ttl, whether it exposes a
    parameter as a patch property or as a control port."""
    params = {}
    if not path or not os.path.exists(path):
        return params
    text = open(path, encoding="utf-8", errors="replace").read()
    prefix = re.search(r"@prefix plug:\s*<([^>]*)>", text)
    prefix = prefix.group(1) if prefix else ""

    def port(pid, block):
        points = dict((l, float(v)) for l, v in
                      re.findall(r'\[\s*rdfs:label "([^"]*)"\s*;\s*rdf:value\s*([-0-9.eE+]+)', block))
        low = re.search(r"lv2:minimum\s+([-0-9.eE+]+)", block)
        high = re.search(r"lv2:maximum\s+([-0-9.eE+]+)", block)
        return Port(pid, points, float(low.group(1)) if low else 0.0, float(high.group(1)) if high else 1.0,
                    "lv2:integer" in block)

    for block in re.split(r"\n\s*\n", text):
        m = re.search(r"^plug:(\S+)\s*\n\s*a lv2:Parameter", block, re.M)
        if not m:
            continue
        label = re.search(r'rdfs:label "([^"]*)"', block)
        entry = port(m.group(1), block)
        params[label.group(1)] = entry
        params["property-" + prefix + m.group(1)] = entry
    # Parameters exposed as control ports: each port's block runs from its
    # "a lv2:InputPort" to the next port's.
    for block in re.split(r"\ba lv2:(?=InputPort|OutputPort)", text)[1:]:
        if not block.startswith("InputPort , lv2:ControlPort"):
            continue
        symbol = re.search(r'lv2:symbol "([^"]*)"', block)
        name = re.search(r'lv2:name "([^"]*)"', block)
        if not symbol or not name or re.search(r"lv2:designation", block):
            continue
        params.setdefault(name.group(1), port(symbol.group(1), block))
    return params


def juce_state_values(blob):
    """{id: value} from JUCE's binary state ("VC2!", length, XML)."""
    at = blob.find(b"VC2!")
    if at < 0:
        return None
    length = struct.unpack("<I", blob[at + 4:at + 8])[0]
    text = blob[at + 8:at + 8 + length].rstrip(b"\0").decode("utf-8", "replace")
    # Read with a pattern: the state's binary attributes ("base64:...") are
    # no well-formed XML names for a namespace-aware parser.
    values = {}
    for attributes in re.findall(r"<PARAM\s([^>]*)>", text):
        pid = re.search(r'\bid="([^"]*)"', attributes)
        value = re.search(r'\bvalue="([^"]*)"', attributes)
        if pid and value:
            try:
                values[pid.group(1)] = float(value.group(1))
            except ValueError:
                pass
    return values


def saved_values(session_dir, snapshot):
    """The plug-in's own values as it saved them in a snapshot, or None."""
    path = os.path.join(session_dir, snapshot + ".ardour")
    if not os.path.exists(path):
        return None
    root = ET.parse(path).getroot()
    for proc in root.iter("Processor"):
        kind = proc.get("type")
        if kind == "lv2":
            lv2 = proc.find("lv2")
            state_dir = lv2.get("state-dir") if lv2 is not None else None
            if not state_dir:
                continue
            for base, _, files in os.walk(os.path.join(session_dir, "plugins")):
                if os.path.basename(base) == state_dir and "state.ttl" in files:
                    ttl = open(os.path.join(base, "state.ttl"), encoding="utf-8").read()
                    m = re.search(r'StateString>\s*"{1,3}([A-Za-z0-9+/=.\s]+)"', ttl)
                    if m:
                        return juce_state_values(juce_base64(m.group(1)))
        elif kind == "vst3":
            for e in proc.iter():
                text = (e.text or "").strip()
                if len(text) > 16:
                    try:
                        values = juce_state_values(base64.b64decode(text))
                    except Exception:
                        continue
                    if values is not None:
                        return values
    return None


def juce_base64(text):
    """JUCE's MemoryBlock::toBase64Encoding: "<size>." then its own 6-bit alphabet."""
    text = "".join(text.split())
    size, _, body = text.partition(".")
    alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
    out = bytearray(int(size))
    bit = 0
    for ch in body:
        v = alphabet.index(ch)
        for b in range(6):
            if v & (1 << b):
                byte = (bit + b) // 8
                if byte < len(out):
                    out[byte] |= 1 << ((bit + b) % 8)
        bit += 6
    return bytes(out)


def probe_skews(probe_dir, ttl):
    """label -> the skew of each continuous parameter, read from a probe
    (ardour_loop.lua's phase "probe"): Ardour set every control to a few
    normalised values and the plug-in saved what it made of each. JUCE skews
    a range by a power (normalised = proportion ** skew); linear is taken
    when it explains the saved values, else the power they give. A
    parameter neither explains gets none: compared on a linear range, it
    then shows as a mismatch rather than passing."""
    out = os.path.join(probe_dir, "probe.out")
    if not os.path.exists(out):
        return {}
    points = [(int(k), float(x)) for k, x in re.findall(r"^LOOP probed (\d+) (\S+)$", open(out).read(), re.M)]
    saved = [(x, saved_values(os.path.join(probe_dir, "session"), "probe-%d" % k)) for k, x in points]
    saved = [(x, values) for x, values in saved if values]
    skews = {}
    for label, port in ttl.items():
        pid = port.id.rsplit(":", 1)[-1]
        if port.points or port.integer or port.high <= port.low or not saved \
                or any(pid not in values for _, values in saved):
            continue
        span = port.high - port.low
        estimates = []
        for x, values in saved:
            proportion = (values[pid] - port.low) / span
            if 0.0 < x < 1.0 and 0.0 < proportion < 1.0:
                estimates.append(math.log(x) / math.log(proportion))
        candidates = [1.0] + ([sum(estimates) / len(estimates)] if len(estimates) == len(saved) else [])
        plain = Port(port.id, {}, port.low, port.high, False)
        for skew in candidates:
            if all(abs(vst3_plain(x, plain, skew) - values[pid]) <= FIT_TOLERANCE * span for x, values in saved):
                skews[label] = skew
                break
    return skews


# How far a VST3 parameter's value may stand from what the plug-in saved, as
# a share of its range: a skew read from values the plug-in rounded to its
# steps (the instrument's phaser rate: 0.001 Hz steps over 6 Hz) maps
# others a little off.
VST3_TOLERANCE = 1e-3
# How far the probe's values may stand from the power fitted to them: they
# are rounded to the plug-in's steps, which can be coarse (Tollen's ceiling:
# 0.1 dB over 3 dB).
FIT_TOLERANCE = 0.02


def vst3_plain(value, port, skew=None):
    """What the plug-in makes of a normalised VST3 value, in its own units:
    a skewed range through its skew (none: linear), a choice or whole number
    snapped to the nearest step as JUCE's ranges do (a choice Ardour writes
    between two steps is the plug-in's nearer step)."""
    span = port.high - port.low
    value = min(1.0, max(0.0, value))
    plain = port.low + span * value ** (1.0 / (skew or 1.0))
    if port.points or port.integer:
        plain = port.low + math.floor(plain - port.low + 0.5)
    return plain


def compare_params(kind, shown, saved, ttl, skews=None):
    """Mismatches between Ardour's controls and the plug-in's saved values,
    in the plug-in's own units.

    LV2 controls hold the plain value. Ardour's VST3 controls hold the
    normalised one, turned into the plug-in's value through the parameter's
    steps and skew (skews: by label, from the bundle's probe). Returns how
    many controls were compared, and the mismatches."""
    wrong, compared = [], 0
    for name, (value, lower, upper) in shown.items():
        port = ttl.get(name)
        if port is None or saved is None:
            continue
        pid = port.id.rsplit(":", 1)[-1]
        if pid not in saved:
            continue
        want = saved[pid]
        compared += 1
        if kind == "vst3" and port.high > port.low:
            plain = vst3_plain(value, port, (skews or {}).get(name))
            stepped = bool(port.points) or port.integer
            if abs(plain - want) > (1e-6 if stepped else VST3_TOLERANCE * (port.high - port.low)):
                wrong.append({"name": pid, "ardour": value, "as plug-in value": plain, "plugin": want})
        elif abs(value - want) > 1e-4 * max(1.0, abs(upper - lower)):
            wrong.append({"name": pid, "ardour": value, "plugin": want})
    return compared, wrong


def read_phase(run_dir, phase, rc):
    """How one ardour7-lua process ended: status, last step, messages, LOOP lines."""
    if rc == -1:
        return {"status": "not run"}, []
    out = open(os.path.join(run_dir, phase + ".out"), errors="replace").read().splitlines()
    err = open(os.path.join(run_dir, phase + ".err"), errors="replace").read().splitlines()
    loop = [l.split(" ", 2)[1:] for l in out if l.startswith("LOOP ")]
    loop = [(x[0], x[1] if len(x) > 1 else "") for x in loop]
    steps = [rest for word, rest in loop if word == "step"]
    failed = [rest for word, rest in loop if word == "fail"]
    done = any(word == "done" for word, _ in loop)
    if rc in (124, 137):
        status = "timeout"
    elif failed:
        status = "failed"
    elif rc == 0 and done:
        status = "done"
    else:
        status = "abort"
    messages = [l.strip() for l in err + out if ABORT_PATTERNS.search(l)]
    return {"status": status, "rc": rc, "last_step": steps[-1] if steps else "", "messages": messages[:4],
            "failed": failed}, loop


REPOSITORY = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def tsan_reports(run_dir, bundle_dir):
    """ThreadSanitizer's reports a run left (-T): how many in all, and those
    with a frame in our code (a source file of this repository or the
    bundle's library), one entry per distinct report with its kind and the
    frames that are ours. Ardour's own code is not instrumented, so reports
    between its threads alone are mostly its lock-free hand-overs, unseen."""
    ours, total = {}, 0
    library = ("lib" + os.path.basename(bundle_dir).rsplit(".", 1)[0] + ".so+") if bundle_dir else None
    for name in sorted(os.listdir(run_dir)):
        if not name.startswith("tsan-"):
            continue
        text = open(os.path.join(run_dir, name), errors="replace").read()
        for block in text.split("==================")[1:]:
            kind = re.search(r"WARNING: ThreadSanitizer: ([^(\n]*)", block)
            if not kind:
                continue
            total += 1
            frames = [l.strip() for l in block.splitlines() if re.match(r"\s*#\d+ ", l)
                      and (REPOSITORY in l or (library and library in l))]
            if frames:
                key = kind.group(1).strip() + ": " + " / ".join(f.split(" (")[0] for f in frames[:3])
                ours[key] = ours.get(key, 0) + 1
    return {"total": total, "ours": ours}


def check_run(run_dir):
    info = json.load(open(os.path.join(run_dir, "run.json")))
    create, loop = read_phase(run_dir, "create", info["rc"])
    reopen, loop_reopen = read_phase(run_dir, "reopen", info.get("rc_reopen", -1))
    loop += loop_reopen
    ttl = info.get("ttl") or ""
    result = dict(info, create=create, reopen=reopen,
                  tsan=tsan_reports(run_dir, os.path.dirname(ttl) if "/LV2/" in ttl else None))

    session = os.path.join(run_dir, "session")
    exports, audio = {}, {}
    for name in ("before", "after"):
        path = os.path.join(session, "export", name + ".wav")
        if os.path.exists(path):
            try:
                exports[name], audio[name] = export_findings(path)
            except ValueError as e:
                exports[name] = {"error": str(e)}
    previous = os.path.join(run_dir, "check.json")
    if not exports and os.path.exists(previous):
        # Checked before and its audio deleted: keep what that check read.
        earlier = json.load(open(previous))
        for key in ("exports", "reopen_identical", "reopen_difference_db"):
            if key in earlier:
                result[key] = earlier[key]
        exports = earlier.get("exports", {})
    result["exports"] = exports
    result["full_scale"] = sum(c["full_scale"] for e in exports.values() for c in e.get("channels", []))
    # Only exports their process finished: one an abort cut short differs
    # because it is cut short, which the abort already reports.
    finished = {rest for word, rest in loop if word == "exported"}
    if "before" in audio and "after" in audio and {"before", "after"} <= finished:
        a, b = audio["before"], audio["after"]
        diff = [x - y for x, y in zip(a, b)]
        energy = sum(x * x for x in a) or 1e-30
        result["reopen_identical"] = a == b
        result["reopen_difference_db"] = (10 * math.log10(sum(d * d for d in diff) / energy)
                                          if any(diff) else None)

    # Ardour's controls against the plug-in's saved values: on insert (the
    # "inserted" snapshot), after the two were set and after reopening (the
    # session's own file).
    kind = info["case"].split(":")[0] if ":" in info["case"] else ("lv2" if info["case"] == "calf" else "none")
    ttl = parse_ttl_parameters(info.get("ttl"))
    shown = defaultdict(dict)
    for word, rest in loop:
        if word == "param":
            stage, value, lower, upper, label = rest.split(" ", 4)
            shown[stage][label] = (float(value), float(lower), float(upper))
    if ttl:
        # The bundle's probe, beside the runs: results/probe/<case>.
        skews = probe_skews(os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(run_dir))), "probe",
                                         info["case"].replace(" ", "_").replace(":", "-")), ttl) if kind == "vst3" else {}
        params = {}
        for stage, snapshot in (("insert", "inserted"), ("saved", "loop"), ("reopen", "loop")):
            if stage in shown:
                saved = saved_values(session, snapshot)
                compared, wrong = (compare_params(kind, shown[stage], saved, ttl, skews) if saved is not None
                                   else (0, [{"name": "(no state saved by the plug-in in %s)" % snapshot}]))
                if saved is not None and not compared:
                    wrong = [{"name": "(no control matched a saved parameter)"}]
                params[stage] = {"shown": len(shown[stage]), "compared": compared, "state": saved is not None,
                                 "wrong": wrong}
        result["params"] = params

    keep = (create["status"] != "done" or reopen["status"] not in ("done", "not run") or result["full_scale"]
            or result.get("reopen_identical") is False)
    if not keep:
        for name in ("before", "after"):
            path = os.path.join(session, "export", name + ".wav")
            if os.path.exists(path):
                os.remove(path)
    json.dump(result, open(os.path.join(run_dir, "check.json"), "w"), indent=1)
    return result


def summarise(results_dir):
    by_case = read_runs(results_dir)

    print("%-22s %5s %13s %13s %10s %8s  %s" % (
        "case", "runs", "aborts", "aborts", "full-scale", "reopen", "parameters shown wrong"))
    print("%-22s %5s %13s %13s %10s %8s  %s" % (
        "", "", "(create)", "(reopen)", "exports", "same", "of those compared: insert / set / reopen"))
    for case, runs in by_case.items():
        def count(phase, status):
            return sum(1 for r in runs if r[phase]["status"] == status)

        def tally(phase):
            ran = sum(1 for r in runs if r[phase]["status"] != "not run")
            extra = ", ".join("%d %s" % (count(phase, s), s) for s in ("failed", "timeout") if count(phase, s))
            return "%d/%d" % (count(phase, "abort"), ran) + (" (%s)" % extra if extra else "")
        reopened = [r for r in runs if "reopen_identical" in r]
        same = sum(1 for r in reopened if r["reopen_identical"])
        wrong = []
        for stage in ("insert", "saved", "reopen"):
            staged = [r["params"][stage] for r in runs if stage in r.get("params", {})]
            n_wrong = sum(len(p["wrong"]) for p in staged)
            n_shown = sum(p.get("compared", p["shown"]) for p in staged)
            wrong.append("%d/%d" % (n_wrong, n_shown) if staged else "-")
        print("%-22s %5d %13s %13s %10d %8s  %s" % (
            case, len(runs), tally("create"), tally("reopen"), sum(1 for r in runs if r["full_scale"]),
            "%d/%d" % (same, len(reopened)), " / ".join(wrong)))
    print()
    for case, runs in by_case.items():
        for r in runs:
            for phase in ("create", "reopen"):
                p = r[phase]
                if p["status"] not in ("done", "not run"):
                    print("%s #%d %s: %s at step '%s' (exit %d) %s %s" % (
                        case, r["run"], phase, p["status"], p["last_step"], p["rc"],
                        " | ".join(p["messages"][:2]), "; ".join(p["failed"])))
            tsan = r.get("tsan", {})
            if tsan.get("total"):
                print("%s #%d: ThreadSanitizer: %d reports, %d with a frame in our code" % (
                    case, r["run"], tsan["total"], sum(tsan["ours"].values())))
            for report, count in tsan.get("ours", {}).items():
                print("%s #%d: ThreadSanitizer (%dx): %s" % (case, r["run"], count, report))
            if r["full_scale"]:
                at = [(name, i, c["full_scale"], c["full_scale_at"]) for name, e in r["exports"].items()
                      for i, c in enumerate(e.get("channels", [])) if c["full_scale"]]
                print("%s #%d: samples at +/-1.0 (export, channel, count, first at): %s" % (case, r["run"], at))
            if r.get("reopen_identical") is False:
                print("%s #%d: reopened export differs, %.1f dB against the signal" % (
                    case, r["run"], r["reopen_difference_db"] if r["reopen_difference_db"] is not None else -999))
            for stage, p in r.get("params", {}).items():
                if p["wrong"]:
                    print("%s #%d: %s: %d of %d parameters differ, e.g. %s" % (
                        case, r["run"], stage, len(p["wrong"]), p["shown"], p["wrong"][:3]))


def read_runs(results_dir):
    """case -> checked runs of one results folder."""
    by_case = defaultdict(list)
    runs_dir = os.path.join(results_dir, "runs")
    for name in sorted(os.listdir(runs_dir)):
        path = os.path.join(runs_dir, name, "check.json")
        if os.path.exists(path):
            run = json.load(open(path))
        elif os.path.exists(os.path.join(runs_dir, name, "run.json")):
            run = check_run(os.path.join(runs_dir, name))
        else:
            continue
        by_case[run["case"]].append(run)
    return by_case


def batch_load(results_dir):
    """(lowest, mean, highest) one-minute load average sampled while the batch ran."""
    samples = []
    path = os.path.join(results_dir, "loadavg.log")
    if os.path.exists(path):
        for line in open(path):
            fields = line.split()
            if len(fields) >= 2:
                samples.append(float(fields[1]))
    if not samples:
        samples = [float(x) for x in re.findall(r":\s*([0-9.]+)", open(os.path.join(results_dir, "load.txt")).read())]
    return min(samples), sum(samples) / len(samples), max(samples)


def aborted(run):
    return run["create"]["status"] == "abort" or run["reopen"]["status"] == "abort"


def wilson_upper(k, n):
    """The upper end of the rate's 95 % interval (Wilson), which stays
    informative when no run aborted."""
    if n == 0:
        return 1.0
    z, p = 1.96, k / n
    centre = p + z * z / (2 * n)
    half = z * math.sqrt(p * (1 - p) / n + z * z / (4 * n * n))
    return (centre + half) / (1 + z * z / n)


def spread(rates):
    """The batches' run-to-run spread of a rate: their standard deviation."""
    if len(rates) < 2:
        return 0.0
    mean = sum(rates) / len(rates)
    return math.sqrt(sum((r - mean) ** 2 for r in rates) / (len(rates) - 1))


def compare_batches(dirs):
    """Aborts per case and batch (a run aborts when either of its processes
    does), each case's pooled rate with its spread over the batches and its
    binomial standard deviation, and whether it stands above the empty
    track's rate by more than that spread. Runs that timed out or failed a
    step count apart: they are no abort."""
    batches = [read_runs(d) for d in dirs]
    cases = []
    for b in batches:
        cases += [c for c in b if c not in cases]
    cases.sort(key=lambda c: (c != "none", c != "calf", c))
    print("batch  load (1 min: low/mean/high)  runs per case  folder")
    for i, d in enumerate(dirs):
        low, mean, high = batch_load(d)
        print("%-6d %6.1f / %5.1f / %5.1f         %5s         %s" % (
            i + 1, low, mean, high, "/".join(sorted(set(str(len(r)) for r in batches[i].values()))), d))
    print()
    header = "%-22s" % "case" + "".join("  batch %-5d" % (i + 1) for i in range(len(dirs)))
    print(header + "   all       rate   spread  binom.sd  95%<=  other  above empty track?")
    rows = {}
    for case in cases:
        per, rates, total_k, total_n, other = [], [], 0, 0, 0
        for b in batches:
            runs = b.get(case, [])
            k = sum(1 for r in runs if aborted(r))
            other += sum(1 for r in runs if not aborted(r) and (
                r["create"]["status"] != "done" or r["reopen"]["status"] not in ("done", "not run")))
            per.append("%d/%d" % (k, len(runs)))
            if runs:
                rates.append(k / len(runs))
            total_k += k
            total_n += len(runs)
        rate = total_k / total_n if total_n else 0.0
        rows[case] = (rate, spread(rates))
        binom = math.sqrt(rate * (1 - rate) / total_n) if total_n else 0.0
        verdict = ""
        if case not in ("none", "calf") and "none" in rows:
            above = rate - rows["none"][0]
            verdict = ("yes, by %.3f" % above if above > rows[case][1] else "no (%+.3f)" % above)
        print("%-22s" % case + "".join("  %-11s" % p for p in per) +
              "  %-8s %6.3f  %6.3f  %7.3f  %5.3f  %5d  %s" % (
                  "%d/%d" % (total_k, total_n), rate, rows[case][1], binom, wilson_upper(total_k, total_n),
                  other, verdict))
    print()
    for i, b in enumerate(batches):
        for case in cases:
            for r in b.get(case, []):
                for phase in ("create", "reopen"):
                    p = r[phase]
                    if p["status"] not in ("done", "not run"):
                        print("batch %d %s #%d %s: %s at step '%s' (exit %d) %s" % (
                            i + 1, case, r["run"], phase, p["status"], p["last_step"], p["rc"],
                            " | ".join(p["messages"][:2])))
    full = [(i + 1, case, r["run"]) for i, b in enumerate(batches) for case in cases for r in b.get(case, [])
            if r["full_scale"]]
    differ = [(i + 1, case, r["run"]) for i, b in enumerate(batches) for case in cases for r in b.get(case, [])
              if r.get("reopen_identical") is False]
    exports = sum(len(r["exports"]) for b in batches for runs in b.values() for r in runs)
    print("exports with a sample at exactly +/-1.0: %d of %d %s" % (len(full), exports, full[:10]))
    print("reopened sessions exporting other samples: %d %s" % (len(differ), differ[:10]))


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--run":
        print(json.dumps(check_run(sys.argv[2]), indent=1))
    elif len(sys.argv) >= 3 and sys.argv[1] == "--batches":
        compare_batches(sys.argv[2:])
    elif len(sys.argv) == 2:
        summarise(sys.argv[1])
    else:
        print(__doc__)
        sys.exit(2)
