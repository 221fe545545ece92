#!/usr/bin/python3
"""Writes tiny stand-in model files for the neural-model tests.

Each model has the graph shape the instrument expects of a real one but
computes something trivial and checkable, so the tests never need a trained
model. Run as: standin.py KIND OUT [options]; see the parsers below.
"""
import argparse
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def pad_to(graph, size):
    """Adds an unused initializer so the file is at least `size` bytes."""
    if size > 0:
        graph.initializer.append(numpy_helper.from_array(np.zeros(size // 4 + 1, np.float32), "padding"))


def save(graph, out):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    onnx.save(model, out)


def dims(text):
    return [int(d) if d.lstrip("-").isdigit() and int(d) > 0 else d for d in text.split(",")]


def identity(a):
    """One float input of the given shape (a name for a dynamic dimension) copied
    to --outputs outputs, each cast to --type."""
    shape = dims(a.shape)
    x = helper.make_tensor_value_info("input", TensorProto.FLOAT, shape)
    elem = {"float": TensorProto.FLOAT, "float16": TensorProto.FLOAT16, "int64": TensorProto.INT64}[a.type]
    nodes, outs = [], []
    for i, name in enumerate(a.outputs.split(",")):
        nodes.append(helper.make_node("Cast", ["input"], [name], to=elem))
        outs.append(helper.make_tensor_value_info(name, elem, shape))
    graph = helper.make_graph(nodes, "identity", [x], outs)
    pad_to(graph, a.pad)
    save(graph, a.out)


def grid(a):
    """Input [1, L, 1]; each output a fixed frames x keys activation grid
    [1, T, 88] plus 0 x the input's sum (so the input is used). --cells lists
    output:frame:key:value entries; everything else is 0."""
    x = helper.make_tensor_value_info("audio", TensorProto.FLOAT, [1, dims(a.length)[0], 1])
    names = a.outputs.split(",")
    frames = [int(f) for f in a.frames.split(",")]
    frames = dict(zip(names, frames if len(frames) == len(names) else frames[:1] * len(names)))
    grids = {n: np.zeros((1, frames[n], a.keys), np.float32) for n in names}
    for cell in filter(None, a.cells.split(";")):
        name, span, key, value = cell.split(":")
        first, _, last = span.partition("-")
        grids[name][0, int(first):int(last or first) + 1, int(key)] = float(value)
    nodes = [helper.make_node("ReduceSum", ["audio"], ["total"], keepdims=0),
             helper.make_node("Mul", ["total", "zero"], ["nothing"])]
    inits = [numpy_helper.from_array(np.zeros((), np.float32), "zero")]
    outs = []
    for name in names:
        inits.append(numpy_helper.from_array(grids[name], name + "_grid"))
        nodes.append(helper.make_node("Add", [name + "_grid", "nothing"], [name]))
        outs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT, [1, frames[name], a.keys]))
    graph = helper.make_graph(nodes, "grid", [x], outs, inits)
    pad_to(graph, a.pad)
    save(graph, a.out)


def waves(a):
    """Input [1, 2, N] to [1, 6, 2, N]: the input repeated for six sources,
    source m scaled by --gains[m] (Unsqueeze, Tile, Mul)."""
    n = a.length
    gains = np.array([float(g) for g in a.gains.split(",")], np.float32).reshape(1, 6, 1, 1)
    x = helper.make_tensor_value_info("mix", TensorProto.FLOAT, [1, 2, n])
    y = helper.make_tensor_value_info("stems", TensorProto.FLOAT, [1, 6, 2, n])
    inits = [numpy_helper.from_array(np.array([1], np.int64), "axis"),
             numpy_helper.from_array(np.array([1, 6, 1, 1], np.int64), "repeats"),
             numpy_helper.from_array(gains, "gains")]
    nodes = [helper.make_node("Unsqueeze", ["mix", "axis"], ["one"]),
             helper.make_node("Tile", ["one", "repeats"], ["six"]),
             helper.make_node("Mul", ["six", "gains"], ["stems"])]
    graph = helper.make_graph(nodes, "waves", [x], [y], inits)
    pad_to(graph, a.pad)
    save(graph, a.out)


def main():
    parser = argparse.ArgumentParser()
    kinds = parser.add_subparsers(dest="kind", required=True)
    p = kinds.add_parser("identity")
    p.add_argument("--shape", required=True)
    p.add_argument("--outputs", default="output")
    p.add_argument("--type", default="float")
    p.set_defaults(run=identity)
    p = kinds.add_parser("grid")
    p.add_argument("--length", default="43844")
    p.add_argument("--frames", default="172", help="one count, or one per output")
    p.add_argument("--keys", type=int, default=88)
    p.add_argument("--outputs", default="note,onset")
    p.add_argument("--cells", default="")
    p.set_defaults(run=grid)
    p = kinds.add_parser("waves")
    p.add_argument("--length", type=int, default=343980)
    p.add_argument("--gains", default="1,1,1,1,1,1")
    p.set_defaults(run=waves)
    for p in kinds.choices.values():
        p.add_argument("out")
        p.add_argument("--pad", type=int, default=0)
    a = parser.parse_args()
    a.run(a)


if __name__ == "__main__":
    sys.exit(main())
