#!/usr/bin/env node
// The note network's own decoder, as its npm package ships it, on a grid
// `zorbel-harness notegrid` wrote: outputToNotesPoly at its default
// thresholds, so the capture's evaluation can set its notes beside the
// capture's. Prints one line per note: start end pitch amplitude (seconds,
// MIDI key, 0..1).
//
//     note_decoder.js GRID
//
// The grid holds per frame the time, 88 note and 88 onset activations as
// 32-bit floats. The package's decoder module loads a MIDI writer it needs
// only to write files; that import is answered with an empty module, since
// setup.sh installs the package for its model files alone.
"use strict";
const fs = require("fs");
const Module = require("module");
const path = require("path");

const keys = 88;
const hopSeconds = 256 / 22050;

const load = Module._load;
Module._load = function (request, ...rest) {
  if (request === "@tonejs/midi") return {};
  return load.call(this, request, ...rest);
};
const decoder = require(path.join(__dirname, "..", "node_modules", "@spotify", "basic-pitch", "cjs", "toMidi.js"));

if (process.argv.length !== 3) {
  process.stderr.write("usage: note_decoder.js GRID\n");
  process.exit(2);
}
const bytes = fs.readFileSync(process.argv[2]);
const values = new Float32Array(bytes.buffer, bytes.byteOffset, Math.floor(bytes.length / 4));
const width = 1 + 2 * keys;
const frameCount = Math.floor(values.length / width);
const times = [], frames = [], onsets = [];
for (let t = 0; t < frameCount; ++t) {
  const row = t * width;
  times.push(values[row]);
  frames.push(Array.from(values.subarray(row + 1, row + 1 + keys)));
  onsets.push(Array.from(values.subarray(row + 1 + keys, row + 1 + 2 * keys)));
}
// A frame's time is the grid's own (its windows are already joined); past
// the last frame the network's hop carries on.
const timeOf = (frame) => (frame < frameCount ? times[frame] : times[frameCount - 1] + (frame - frameCount + 1) * hopSeconds);
const notes = frameCount > 0 ? decoder.outputToNotesPoly(frames, onsets) : [];
const lines = notes
  .map((n) => [timeOf(n.startFrame), timeOf(n.startFrame + n.durationFrames), n.pitchMidi, n.amplitude])
  .sort((a, b) => a[0] - b[0] || a[2] - b[2])
  .map(([s, e, p, a]) => `${s.toFixed(4)} ${e.toFixed(4)} ${p} ${a.toFixed(3)}`);
process.stdout.write(lines.join("\n") + (lines.length ? "\n" : ""));
