"""The Ardour loop's parameter check (scripts/ardour_loop_check.py): Ardour's
controls against the values the plug-in saved, in the plug-in's own units,
for plain LV2 values and normalised VST3 ones (skewed ranges, choices,
whole numbers), and the skews read from a bundle's probe."""
import base64
import os
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import ardour_loop_check as check  # noqa: E402
from ardour_loop_check import Port  # noqa: E402

# Parameters shaped like the products' own: the instrument's skewed LFO rate
# and cutoff (JUCE ranges with these skews and steps), a linear gain, a
# choice of four, an on/off choice, a whole-number octave and a ceiling
# whose steps are coarse for its range.
RATE = Port("lfo1Rate", {}, 0.01, 20.0, False)
CUTOFF = Port("cutoff", {}, 20.0, 20000.0, False)
GAIN = Port("outGain", {}, -24.0, 24.0, False)
ENGINE = Port("engine", {"Wavetable": 0, "Pluck": 1, "Hammer": 2, "Sample": 3}, 0.0, 3.0, False)
HQ = Port("hq", {"Off": 0, "On": 1}, 0.0, 1.0, False)
OCTAVE = Port("aOct", {}, -3.0, 3.0, True)
CEILING = Port("ceiling", {}, -3.0, 0.0, False)
RATE_SKEW, CUTOFF_SKEW = 0.26695895, 0.22198006


def juce_normalised(port, plain, skew):
    """NormalisableRange::convertTo0to1 of a range skewed by a power."""
    return ((plain - port.low) / (port.high - port.low)) ** skew


def juce_plain(port, normalised, skew, step):
    """NormalisableRange::convertFrom0to1, snapped to the range's step."""
    plain = port.low + (port.high - port.low) * normalised ** (1.0 / skew)
    return port.low + step * round((plain - port.low) / step)


class CompareInThePluginsUnits(unittest.TestCase):
    def test_each_control_against_the_saved_value(self):
        # (what, format, port, skew the probe found, Ardour's value, the plug-in's, a mismatch?)
        cases = [
            ("skewed rate at its default", "vst3", RATE, RATE_SKEW, juce_normalised(RATE, 1.0, RATE_SKEW), 1.0, False),
            ("skewed rate, plug-in elsewhere", "vst3", RATE, RATE_SKEW, juce_normalised(RATE, 1.0, RATE_SKEW), 2.0, True),
            ("skewed rate set to 0.7", "vst3", RATE, RATE_SKEW, 0.7, juce_plain(RATE, 0.7, RATE_SKEW, 0.001), False),
            ("skewed rate held where a linear range puts 0.7", "vst3", RATE, RATE_SKEW, 0.7, 0.01 + 0.7 * 19.99, True),
            ("skew not known: compared linearly", "vst3", RATE, None, juce_normalised(RATE, 1.0, RATE_SKEW), 1.0, True),
            ("skewed cutoff", "vst3", CUTOFF, CUTOFF_SKEW, juce_normalised(CUTOFF, 6800.0, CUTOFF_SKEW), 6800.0, False),
            ("skewed cutoff, plug-in at the top", "vst3", CUTOFF, CUTOFF_SKEW,
             juce_normalised(CUTOFF, 6800.0, CUTOFF_SKEW), 20000.0, True),
            ("linear gain", "vst3", GAIN, 1.0, 0.5, 0.0, False),
            ("linear gain, plug-in off by 0.5 dB", "vst3", GAIN, 1.0, 0.5, 0.5, True),
            ("choice written between two steps", "vst3", ENGINE, None, 0.7, 2.0, False),
            ("choice on its step", "vst3", ENGINE, None, 2.0 / 3.0, 2.0, False),
            ("choice, plug-in on the next step", "vst3", ENGINE, None, 0.7, 3.0, True),
            ("choice, plug-in on the step before", "vst3", ENGINE, None, 0.7, 1.0, True),
            ("on/off, plug-in off", "vst3", HQ, None, 1.0, 0.0, True),
            ("on/off", "vst3", HQ, None, 1.0, 1.0, False),
            ("whole number", "vst3", OCTAVE, None, 0.5, 0.0, False),
            ("whole number, plug-in a step up", "vst3", OCTAVE, None, 0.5, 1.0, True),
            ("LV2 plain value", "lv2", GAIN, None, -6.0, -6.0, False),
            ("LV2 plain value, plug-in elsewhere", "lv2", GAIN, None, -6.0, -5.9, True),
            ("LV2 skewed range holds the plain value too", "lv2", RATE, None, 1.0, 1.0, False),
        ]
        for what, kind, port, skew, ardour, plugin, mismatch in cases:
            with self.subTest(what):
                shown = {"Control": (ardour, 0.0, 1.0) if kind == "vst3" else (ardour, port.low, port.high)}
                compared, wrong = check.compare_params(kind, shown, {port.id: plugin}, {"Control": port},
                                                       {"Control": skew} if skew else {})
                self.assertEqual(compared, 1)
                self.assertEqual(bool(wrong), mismatch, wrong)

    def test_a_control_the_state_lacks_is_not_counted_as_compared(self):
        compared, wrong = check.compare_params("vst3", {"Control": (0.5, 0.0, 1.0)}, {"other": 1.0}, {"Control": GAIN})
        self.assertEqual((compared, wrong), (0, []))


def juce_state(values):
    """A JUCE VST3 state holding these parameter values ("VC2!", length, XML)."""
    xml = "<STATE>" + "".join('<PARAM id="%s" value="%r"/>' % kv for kv in values.items()) + "</STATE>"
    return b"VC2!" + struct.pack("<I", len(xml) + 1) + xml.encode() + b"\0"


def write_probe(folder, saved_at):
    """A probe as ardour_loop.lua leaves it: its LOOP lines and one session
    snapshot per point, the plug-in's state inside."""
    session = os.path.join(folder, "session")
    os.makedirs(session)
    lines = []
    for k, (x, values) in enumerate(saved_at, 1):
        lines.append("LOOP probed %d %.9g" % (k, x))
        with open(os.path.join(session, "probe-%d.ardour" % k), "w") as f:
            f.write('<Session><Routes><Route><Processor type="vst3"><chunk>%s</chunk></Processor></Route></Routes>'
                    "</Session>" % base64.b64encode(juce_state(values)).decode())
    with open(os.path.join(folder, "probe.out"), "w") as f:
        f.write("\n".join(lines) + "\n")


class SkewsFromTheProbe(unittest.TestCase):
    def test_each_parameter_gets_the_skew_its_saved_values_follow(self):
        points = (0.25, 0.5, 0.75)
        saved_at = [(x, {
            "lfo1Rate": juce_plain(RATE, x, RATE_SKEW, 0.001),
            "cutoff": juce_plain(CUTOFF, x, CUTOFF_SKEW, 0.1),
            "outGain": juce_plain(GAIN, x, 1.0, 0.1),
            "ceiling": juce_plain(CEILING, x, 1.0, 0.1),
            "aOct": -3.0 + round(6 * x),
            # A parameter the plug-in never took: one value whatever was set.
            "choRate": 0.4,
        }) for x in points]
        ttl = {"LFO 1 Rate": RATE, "Cutoff": CUTOFF, "Output": GAIN, "Osc A Octave": OCTAVE,
               "Ceiling": CEILING, "Chorus Rate": Port("choRate", {}, 0.05, 8.0, False)}
        with tempfile.TemporaryDirectory() as folder:
            write_probe(folder, saved_at)
            skews = check.probe_skews(folder, ttl)
        self.assertEqual(set(skews), {"LFO 1 Rate", "Cutoff", "Output", "Ceiling"})
        for label, want in (("LFO 1 Rate", RATE_SKEW), ("Cutoff", CUTOFF_SKEW)):
            self.assertAlmostEqual(skews[label], want, delta=2e-3 * want, msg=label)
        # Linear ranges are linear, however their steps rounded the probe.
        self.assertEqual((skews["Output"], skews["Ceiling"]), (1.0, 1.0))

    def test_no_probe_gives_no_skew(self):
        with tempfile.TemporaryDirectory() as folder:
            self.assertEqual(check.probe_skews(folder, {"LFO 1 Rate": RATE}), {})


def write_wav(path, samples):
    """A 32-bit float stereo WAV as Ardour exports it for the loop; None: a
    file an aborted export left with its header only."""
    body = struct.pack("<%df" % len(samples), *samples) if samples else b""
    fmt = struct.pack("<HHIIHH", 3, 2, 48000, 48000 * 8, 8, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(body)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(body)) + body)


class ReopenedExports(unittest.TestCase):
    def test_a_reopened_session_is_compared_only_when_both_exports_finished(self):
        tone = [0.25, -0.25, 0.1, -0.1] * 8
        # (what, the reopen's LOOP lines, its exit status, the reopened export, what the check says)
        cases = [
            ("same samples", ["exported after", "done"], 0, tone, True),
            ("other samples", ["exported after", "done"], 0, [v * 0.5 for v in tone], False),
            ("export cut short by an abort", ["step export after"], 134, [], None),
        ]
        for what, reopen_lines, rc, after, identical in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as run:
                export = os.path.join(run, "session", "export")
                os.makedirs(export)
                write_wav(os.path.join(export, "before.wav"), tone)
                write_wav(os.path.join(export, "after.wav"), after)
                for phase, lines in (("create", ["exported before", "done"]), ("reopen", reopen_lines)):
                    with open(os.path.join(run, phase + ".out"), "w") as f:
                        f.write("".join("LOOP %s\n" % line for line in lines))
                    open(os.path.join(run, phase + ".err"), "w").close()
                with open(os.path.join(run, "run.json"), "w") as f:
                    f.write('{"case": "none", "run": 1, "rc": 0, "rc_reopen": %d, "ms": 1, "ttl": ""}' % rc)
                result = check.check_run(run)
                self.assertEqual(result.get("reopen_identical"), identical)


class ParametersFromTheBundle(unittest.TestCase):
    def test_choices_whole_numbers_and_ranges_are_read_from_the_ports(self):
        ttl = """@prefix plug:  <https://example.org/p:> .
<https://example.org/p>
	lv2:port [
		a lv2:InputPort , lv2:ControlPort ;
		lv2:designation lv2:enabled ;
		lv2:symbol "enabled" ;
		lv2:name "Enabled" ;
	] , [
		a lv2:InputPort , lv2:ControlPort ;
		lv2:index 7 ;
		lv2:symbol "cutoff" ;
		lv2:name "Cutoff" ;
		lv2:default 6800 ;
		lv2:minimum 20 ;
		lv2:maximum 20000 ;
	] , [
		a lv2:InputPort , lv2:ControlPort ;
		lv2:index 8 ;
		lv2:symbol "aOct" ;
		lv2:name "Osc A Octave" ;
		lv2:default 0 ;
		lv2:minimum -3 ;
		lv2:maximum 3 ;
		lv2:portProperty lv2:integer ;
	] , [
		a lv2:InputPort , lv2:ControlPort ;
		lv2:index 9 ;
		lv2:symbol "hq" ;
		lv2:name "HQ" ;
		lv2:default 1 ;
		lv2:minimum 0 ;
		lv2:maximum 1 ;
		lv2:portProperty lv2:enumeration , lv2:toggled ;
		lv2:scalePoint [
			rdfs:label "Off" ;
			rdf:value 0 ;
		], [
			rdfs:label "On" ;
			rdf:value 1 ;
		] ;
	] .
"""
        with tempfile.NamedTemporaryFile("w", suffix=".ttl") as f:
            f.write(ttl)
            f.flush()
            ports = check.parse_ttl_parameters(f.name)
        self.assertEqual(ports, {
            "Cutoff": Port("cutoff", {}, 20.0, 20000.0, False),
            "Osc A Octave": Port("aOct", {}, -3.0, 3.0, True),
            "HQ": Port("hq", {"Off": 0.0, "On": 1.0}, 0.0, 1.0, False),
        })


if __name__ == "__main__":
    unittest.main()
