// Writes the note network's grids for one fixed window, as the original
// TensorFlow.js graph computes them, for the conversion test to compare with.
//
//   npm install --prefix /tmp/tfjs --ignore-scripts @tensorflow/tfjs@3.21.0
//   NODE_PATH=/tmp/tfjs/node_modules node note_model_reference.js \
//       node_modules/@spotify/basic-pitch/model/model.json note-model-reference.f32
//
// The pure JavaScript CPU backend runs the graph, so nothing native is
// involved. The output is raw little-endian float32: the note grid
// [172 x 88], the onset grid [172 x 88], then the contour [172 x 264]. The
// window is the one capture/NoteModelTest.cpp builds (referenceWindow): keep
// the two in step.
"use strict";
const fs = require("fs");
const path = require("path");
const tf = require("@tensorflow/tfjs");

const windowLength = 43844;

// Sawtooth voices with whole-sample periods at 22050 Hz, each with a short
// linear attack and release, computed in double and rounded to float once.
function referenceWindow() {
    const voices = [
        { period: 168, from: 5000, to: 40000, gain: 0.15 },
        { period: 100, from: 2000, to: 20000, gain: 0.25 },
        { period: 67, from: 12000, to: 34000, gain: 0.2 },
        { period: 42, from: 26000, to: 42000, gain: 0.2 },
    ];
    const out = new Float32Array(windowLength);
    for (let n = 0; n < windowLength; ++n) {
        let sum = 0.0;
        for (const v of voices) {
            if (n < v.from || n >= v.to)
                continue;
            const envelope = Math.min(1.0, (n - v.from) / 220.0, (v.to - n) / 440.0);
            sum += v.gain * envelope * (((n % v.period) / v.period) * 2.0 - 1.0);
        }
        out[n] = sum;
    }
    return out;
}

async function main() {
    const [modelJson, outFile] = process.argv.slice(2);
    if (!modelJson || !outFile) {
        console.error("usage: node note_model_reference.js MODEL_JSON OUT_F32");
        process.exit(2);
    }
    await tf.setBackend("cpu");
    const model = JSON.parse(fs.readFileSync(modelJson, "utf8"));
    const folder = path.dirname(modelJson);
    const weightSpecs = [];
    const blobs = [];
    for (const group of model.weightsManifest) {
        weightSpecs.push(...group.weights);
        for (const p of group.paths)
            blobs.push(fs.readFileSync(path.join(folder, p)));
    }
    const joined = Buffer.concat(blobs);
    const weightData = joined.buffer.slice(joined.byteOffset, joined.byteOffset + joined.byteLength);
    const graph = await tf.loadGraphModel(tf.io.fromMemory({ modelTopology: model.modelTopology, weightSpecs, weightData,
                                                             format: model.format, signature: model.signature }));
    const input = tf.tensor3d(referenceWindow(), [1, windowLength, 1]);
    // Outputs by the graph's names: Identity is the contour, Identity_1 the
    // note grid, Identity_2 the onset grid.
    const [contour, note, onset] = graph.execute(input, ["Identity", "Identity_1", "Identity_2"]);
    const parts = [note, onset, contour].map((t) => {
        const data = t.dataSync();
        return Buffer.from(data.buffer, data.byteOffset, data.byteLength);
    });
    fs.writeFileSync(outFile, Buffer.concat(parts));
    console.log("wrote", outFile, note.shape, onset.shape, contour.shape);
}

main().catch((e) => {
    console.error(e);
    process.exit(1);
});
