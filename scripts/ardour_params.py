#!/usr/bin/env python3
"""Checks what Ardour's own controls show of each LV2 bundle's parameters.

For each bundle: a headless Ardour (ardour7-lua, dummy backend, through
scripts/ardour_params.lua) inserts the plug-in on a track, reads every control,
writes a few through its controls, plays, saves and closes; a second run
reopens the session and reads them again. The written values are saved as an
Ardour preset, undone, and the preset loaded before saving. The values are compared with what the
plug-in itself saved in the session (its state string: JUCE's base64 of its
parameter XML):

  insert  every control not written equals the plug-in's value
  saved   (after loading the preset) every control equals the plug-in's value,
          the written ones what was written
  reopen  every control equals what was saved

Usage: scripts/ardour_params.py [bundle.lv2 ...]  (default: every LV2 bundle in build/)
Exit status: 0 all match, 1 a mismatch or a failed run, 2 ardour7-lua missing.
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
LUA = os.path.join(HERE, "ardour_params.lua")
ALPHABET = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_base64(text):
    """MemoryBlock::fromBase64Encoding: "<bytes>.<6 bits per character, LSB first>"."""
    count, chars = text.split(".", 1)
    out = bytearray(int(count))
    pos = 0
    for ch in chars:
        value = ALPHABET.index(ch)
        for bit in range(6):
            if value >> bit & 1 and (pos + bit) // 8 < len(out):
                out[(pos + bit) // 8] |= 1 << ((pos + bit) % 8)
        pos += 6
    return bytes(out)


def plugin_values(state_ttl):
    """The parameter values in the plug-in's own state, by id."""
    text = open(state_ttl, encoding="utf-8").read()
    blob = re.search(r'StateString> "([^"]+)"', text).group(1)
    xml = juce_base64(blob)[8:].decode("utf-8", "replace")
    return {m.group(1): float(m.group(2)) for m in re.finditer(r'<PARAM id="([^"]+)" value="([^"]+)"', xml)}


def described_ports(bundle):
    """label -> (symbol, default, minimum, maximum, enumeration) of each parameter port."""
    ttl = open(os.path.join(bundle, "dsp.ttl"), encoding="utf-8").read()
    pattern = re.compile(r'lv2:symbol "(\w+)" ;\s*lv2:name "((?:[^"\\]|\\.)*)" ;\s*(?:pg:group \S+ ;\s*)?'
                         r'lv2:default (\S+) ;\s*lv2:minimum (\S+) ;\s*lv2:maximum (\S+) ;\s*(lv2:portProperty lv2:enumeration)?')
    ports = {}
    for m in pattern.finditer(ttl):
        if m.group(1) in ("freeWheeling", "enabled"):
            continue
        ports[m.group(2)] = (m.group(1), float(m.group(3)), float(m.group(4)), float(m.group(5)), m.group(6) is not None)
    return ports


def plugin_uri(bundle):
    manifest = open(os.path.join(bundle, "manifest.ttl"), encoding="utf-8").read()
    return re.search(r"<([^>]+)>\s*a lv2:Plugin", manifest).group(1)


def values_to_write(ports):
    """Two continuous controls at 30 % of their range and one choice a step away."""
    sets = {}
    for label, (_, default, lo, hi, enum) in ports.items():
        if enum or len(sets) >= 2 or label.startswith("Bypass"):
            continue
        value = lo + 0.3 * (hi - lo)
        value = round(value) if hi - lo >= 10 else round(value, 1)
        if value != default:
            sets[label] = value
    for label, (_, default, lo, hi, enum) in ports.items():
        if enum and hi - lo >= 2 and not label.startswith("Bypass"):
            sets[label] = default + 1 if default + 1 <= hi else default - 1
            break
    return sets


def run_ardour(env, mode):
    env = dict(env, QV_MODE=mode)
    run = subprocess.run(["ardour7-lua", LUA], env=env, capture_output=True, text=True, timeout=180)
    lines = {}
    for line in run.stdout.splitlines():
        parts = line.split("\t")
        if len(parts) == 3 and parts[0] in ("insert", "saved", "reopen"):
            lines.setdefault(parts[0], {})[parts[1]] = float(parts[2])
    return run, lines


def check(bundle):
    name = os.path.basename(bundle)
    ports = described_ports(bundle)
    if not ports:
        return [f"{name}: no parameter ports in dsp.ttl"]
    sets = values_to_write(ports)
    problems = []
    with tempfile.TemporaryDirectory(prefix="ardour-params-") as tmp:
        session = os.path.join(tmp, "session")
        env = dict(os.environ, HOME=tmp, LV2_PATH=os.path.dirname(os.path.abspath(bundle)), QV_SESSION=session,
                   QV_URI=plugin_uri(bundle), QV_SETS=";".join(f"{k}={v}" for k, v in sets.items()))
        created, seen = run_ardour(env, "create")
        states = sorted(glob.glob(os.path.join(session, "plugins", "*", "state*", "state.ttl")))
        if created.returncode != 0 or not states or "saved" not in seen:
            return [f"{name}: the create run failed ({created.returncode}): {created.stderr[-500:]}"]
        held = plugin_values(states[-1])
        _, reopened = run_ardour(env, "reopen")
        seen.update(reopened)
        if "reopen" not in seen:
            return [f"{name}: the reopen run printed no controls"]

    def near(label, a, b):
        _, _, lo, hi, _ = ports[label]
        return abs(a - b) <= 0.002 * (hi - lo) + 1e-6

    for label, (symbol, _, _, _, _) in ports.items():
        for stage in ("insert", "saved", "reopen"):
            if label not in seen[stage]:
                problems.append(f"{name}: Ardour shows no control '{label}' ({stage})")
        if symbol not in held:
            problems.append(f"{name}: the plug-in's saved state holds no value for '{symbol}' ({label})")
            continue
        if any(label not in seen[s] for s in ("insert", "saved", "reopen")):
            continue
        plugin = held[symbol]
        if label not in sets and not near(label, seen["insert"][label], plugin):
            problems.append(f"{name}: '{label}' shows {seen['insert'][label]} on insert, the plug-in holds {plugin}")
        if not near(label, seen["saved"][label], plugin):
            problems.append(f"{name}: '{label}' shows {seen['saved'][label]} when saved, the plug-in holds {plugin}")
        if label in sets and not near(label, plugin, sets[label]):
            problems.append(f"{name}: '{label}' written as {sets[label]} through Ardour, the plug-in holds {plugin}")
        if not near(label, seen["reopen"][label], seen["saved"][label]):
            problems.append(f"{name}: '{label}' shows {seen['reopen'][label]} after reopening, {seen['saved'][label]} when saved")
    print(f"{name}: {len(ports)} controls, {len(sets)} written through Ardour ({', '.join(sets)}); "
          f"{'all match the plug-in' if not problems else f'{len(problems)} mismatch(es)'}")
    return problems


def main():
    if shutil.which("ardour7-lua") is None:
        print("ardour_params: ardour7-lua is not installed (Debian package ardour)", file=sys.stderr)
        return 2
    bundles = sys.argv[1:] or sorted(glob.glob(os.path.join(HERE, "..", "build", "plugins", "*", "*_artefacts",
                                                            "Release", "LV2", "*.lv2")))
    if not bundles:
        print("ardour_params: no LV2 bundles given or built", file=sys.stderr)
        return 1
    problems = []
    for bundle in bundles:
        problems += check(bundle)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
