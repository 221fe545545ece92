#!/usr/bin/python3
"""Writes the instrument's note-transcription network as ONNX.

Reads a TensorFlow.js graph model (model.json and its weight files, as the
pinned npm package ships it) and writes the same graph in ONNX, op by op, with
Debian's python3-onnx and numpy only. The graph is kept as it is (NHWC
convolutions become NCHW ones between transposes); nothing is retrained or
approximated, so the ONNX network gives the same grids as the original.

    convert_note_model.py MODEL_JSON OUT_ONNX

Exits non-zero with a message on an operation or attribute it does not know,
and writes the output under a temporary name first, so a failed run never
leaves a partial model under OUT_ONNX.
"""
import base64
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 13
INT_MAX = np.iinfo(np.int64).max
INT_MIN = np.iinfo(np.int64).min


class ConversionError(Exception):
    pass


def attr_int(node, key, default=0):
    a = node.get("attr", {}).get(key)
    return int(a["i"]) if a is not None and "i" in a else default


def attr_bool(node, key, default=False):
    a = node.get("attr", {}).get(key)
    return bool(a["b"]) if a is not None and "b" in a else default


def attr_text(node, key, default=""):
    a = node.get("attr", {}).get(key)
    return base64.b64decode(a["s"]).decode() if a is not None and "s" in a else default


def attr_ints(node, key):
    a = node.get("attr", {}).get(key)
    return [int(i) for i in a["list"].get("i", [])] if a is not None and "list" in a else []


def attr_texts(node, key):
    a = node.get("attr", {}).get(key)
    if a is None or "list" not in a:
        return []
    return [base64.b64decode(s).decode() for s in a["list"].get("s", [])]


def read_weights(model_json_path, manifest):
    """Every constant of the manifest, by name, as a numpy array (integers as int64)."""
    folder = os.path.dirname(os.path.abspath(model_json_path))
    values = {}
    for group in manifest:
        blob = b"".join(open(os.path.join(folder, p), "rb").read() for p in group["paths"])
        offset = 0
        for w in group["weights"]:
            shape = [int(d) for d in w["shape"]]
            count = int(np.prod(shape)) if shape else 1
            q = w.get("quantization")
            if q is not None:
                qtype = {"uint8": np.uint8, "uint16": np.uint16, "float16": np.float16}.get(q["dtype"])
                if qtype is None:
                    raise ConversionError("weight %s: unknown quantization %s" % (w["name"], q["dtype"]))
                raw = np.frombuffer(blob, qtype, count, offset)
                offset += raw.nbytes
                if q["dtype"] == "float16":
                    value = raw.astype(np.float32)
                else:
                    value = raw.astype(np.float32) * np.float32(q["scale"]) + np.float32(q["min"])
            else:
                dtype = {"float32": np.float32, "int32": np.int32, "bool": np.bool_}.get(w["dtype"])
                if dtype is None:
                    raise ConversionError("weight %s: unknown type %s" % (w["name"], w["dtype"]))
                value = np.frombuffer(blob, dtype, count, offset)
                offset += value.nbytes
            if w["dtype"] == "int32":
                value = value.astype(np.int64)
            values[w["name"]] = np.array(value.reshape(shape))
        if offset != len(blob):
            raise ConversionError("weight files hold %d bytes, the manifest %d" % (len(blob), offset))
    return values


class Converter:
    def __init__(self, model):
        self.model = model
        self.nodes = []
        self.initializers = {}
        self.constants = {}
        self.counter = 0

    def fresh(self, base):
        self.counter += 1
        return "%s__%d" % (base, self.counter)

    def const(self, base, value):
        name = self.fresh(base)
        self.initializers[name] = numpy_helper.from_array(np.asarray(value), name)
        return name

    def emit(self, op, inputs, output, **attrs):
        self.nodes.append(helper.make_node(op, inputs, [output], name=output, **attrs))
        return output

    def value(self, name):
        if name not in self.constants:
            raise ConversionError("%s must be a constant" % name)
        return self.constants[name]

    # A TF NHWC 2-D convolution as an ONNX NCHW one between transposes.
    def conv(self, node, inputs, bias, activation):
        if attr_text(node, "data_format", "NHWC") != "NHWC":
            raise ConversionError("%s: only NHWC convolutions" % node["name"])
        strides, dilations = attr_ints(node, "strides"), attr_ints(node, "dilations") or [1, 1, 1, 1]
        if strides[0] != 1 or strides[3] != 1 or dilations[0] != 1 or dilations[3] != 1:
            raise ConversionError("%s: strides or dilations over batch or channels" % node["name"])
        filters = self.value(inputs[1])  # H W I O
        weight = self.const(inputs[1] + "/oihw", np.ascontiguousarray(filters.transpose(3, 2, 0, 1)))
        padding = attr_text(node, "padding")
        attrs = {"kernel_shape": list(filters.shape[:2]), "strides": strides[1:3], "dilations": dilations[1:3]}
        if padding == "SAME":
            attrs["auto_pad"] = "SAME_UPPER"  # TF puts the odd padding sample after, as SAME_UPPER does
        elif padding == "VALID":
            attrs["pads"] = [0, 0, 0, 0]
        elif padding == "EXPLICIT":
            p = attr_ints(node, "explicit_paddings")
            attrs["pads"] = [p[2], p[4], p[3], p[5]]
        else:
            raise ConversionError("%s: padding %s" % (node["name"], padding))
        name = node["name"]
        nchw = self.emit("Transpose", [inputs[0]], self.fresh(name + "/nchw"), perm=[0, 3, 1, 2])
        conv_in = [nchw, weight] + ([bias] if bias else [])
        out = self.emit("Conv", conv_in, self.fresh(name + "/conv"), **attrs)
        if activation:
            out = self.emit(activation, [out], self.fresh(name + "/act"))
        return self.emit("Transpose", [out], name, perm=[0, 2, 3, 1])

    def strided_slice(self, node, inputs):
        name = node["name"]
        begin, end, strides = (self.value(i).tolist() for i in inputs[1:4])
        if attr_int(node, "ellipsis_mask"):
            raise ConversionError("%s: ellipsis in a strided slice" % name)
        begin_mask, end_mask = attr_int(node, "begin_mask"), attr_int(node, "end_mask")
        shrink, new_axis = attr_int(node, "shrink_axis_mask"), attr_int(node, "new_axis_mask")
        starts, ends, axes, steps, squeeze, unsqueeze = [], [], [], [], [], []
        axis = out_axis = 0
        for i in range(len(begin)):
            bit = 1 << i
            if new_axis & bit:
                unsqueeze.append(out_axis)
                out_axis += 1
                continue
            step = strides[i]
            if shrink & bit:
                b = begin[i]
                starts.append(b)
                ends.append(b + 1 if b != -1 else INT_MAX)
                steps.append(1)
                squeeze.append(axis)
            else:
                starts.append((0 if step > 0 else INT_MAX) if begin_mask & bit else begin[i])
                ends.append((INT_MAX if step > 0 else INT_MIN) if end_mask & bit else end[i])
                steps.append(step)
                out_axis += 1
            axes.append(axis)
            axis += 1
        out = self.emit("Slice", [inputs[0], self.const(name + "/starts", np.array(starts, np.int64)),
                                  self.const(name + "/ends", np.array(ends, np.int64)),
                                  self.const(name + "/axes", np.array(axes, np.int64)),
                                  self.const(name + "/steps", np.array(steps, np.int64))],
                        self.fresh(name) if squeeze or unsqueeze else name)
        if squeeze:
            out = self.emit("Squeeze", [out, self.const(name + "/squeeze", np.array(squeeze, np.int64))],
                            self.fresh(name) if unsqueeze else name)
        if unsqueeze:
            out = self.emit("Unsqueeze", [out, self.const(name + "/unsqueeze", np.array(unsqueeze, np.int64))], name)
        return out

    def reduce(self, op, node, inputs):
        axes = np.atleast_1d(self.value(inputs[1])).astype(np.int64)
        keep = 1 if attr_bool(node, "keep_dims") else 0
        if op == "ReduceSum":  # axes became an input in opset 13 for the sum only
            return self.emit(op, [inputs[0], self.const(node["name"] + "/axes", axes)], node["name"], keepdims=keep)
        return self.emit(op, [inputs[0]], node["name"], axes=axes.tolist(), keepdims=keep)

    def pad(self, node, inputs, mode):
        paddings = self.value(inputs[1])
        pads = np.concatenate([paddings[:, 0], paddings[:, 1]]).astype(np.int64)
        return self.emit("Pad", [inputs[0], self.const(node["name"] + "/pads", pads)], node["name"], mode=mode)

    def convert_node(self, node):
        op, name = node["op"], node["name"]
        inputs = [i.split(":")[0] for i in node.get("input", []) if not i.startswith("^")]
        for i in node.get("input", []):
            if ":" in i and not i.endswith(":0"):
                raise ConversionError("%s: reads a second output of %s" % (name, i))
        simple = {"Neg": "Neg", "Sigmoid": "Sigmoid", "Log": "Log", "Sqrt": "Sqrt", "Identity": "Identity",
                  "Relu": "Relu", "Mul": "Mul", "Add": "Add", "AddV2": "Add", "Sub": "Sub", "RealDiv": "Div"}
        if op in simple:
            return self.emit(simple[op], inputs, name)
        if op == "Square":
            return self.emit("Mul", [inputs[0], inputs[0]], name)
        if op == "DivNoNan":
            quotient = self.emit("Div", inputs, self.fresh(name + "/div"))
            zero = self.const(name + "/zero", np.array(0.0, np.float32))
            is_zero = self.emit("Equal", [inputs[1], zero], self.fresh(name + "/is_zero"))
            return self.emit("Where", [is_zero, zero, quotient], name)
        if op == "Shape":
            return self.emit("Shape", inputs, name)
        if op == "Reshape":
            return self.emit("Reshape", inputs, name)
        if op == "Transpose":
            return self.emit("Transpose", [inputs[0]], name, perm=self.value(inputs[1]).tolist())
        if op == "ExpandDims":
            axes = np.atleast_1d(self.value(inputs[1])).astype(np.int64)
            return self.emit("Unsqueeze", [inputs[0], self.const(name + "/axes", axes)], name)
        if op == "Squeeze":
            dims = attr_ints(node, "squeeze_dims")
            if not dims:
                raise ConversionError("%s: squeeze of every unit dimension" % name)
            return self.emit("Squeeze", [inputs[0], self.const(name + "/axes", np.array(dims, np.int64))], name)
        if op == "StridedSlice":
            return self.strided_slice(node, inputs)
        if op == "Pack":
            # A negative axis counts from the end of the packed result in both
            # formats: Unsqueeze and Concat read it the same way.
            axis = attr_int(node, "axis")
            axes = self.const(name + "/axis", np.array([axis], np.int64))
            parts = [self.emit("Unsqueeze", [i, axes], self.fresh(name + "/part")) for i in inputs]
            return self.emit("Concat", parts, name, axis=axis)
        if op == "ConcatV2":
            axis = int(self.value(inputs[-1]))
            return self.emit("Concat", inputs[:-1], name, axis=axis)
        if op == "Pad":
            return self.pad(node, inputs, "constant")
        if op == "MirrorPad":
            mode = attr_text(node, "mode")
            if mode != "REFLECT":
                raise ConversionError("%s: mirror padding %s" % (name, mode))
            return self.pad(node, inputs, "reflect")
        if op == "Sum":
            return self.reduce("ReduceSum", node, inputs)
        if op == "Min":
            return self.reduce("ReduceMin", node, inputs)
        if op == "Max":
            return self.reduce("ReduceMax", node, inputs)
        if op == "Conv2D":
            return self.conv(node, inputs, None, None)
        if op == "_FusedConv2D":
            fused = attr_texts(node, "fused_ops")
            if attr_int(node, "num_args") != 1 or not fused or fused[0] != "BiasAdd" or len(fused) > 2:
                raise ConversionError("%s: fused operations %s" % (name, fused))
            activation = None
            if len(fused) == 2:
                if fused[1] != "Relu":
                    raise ConversionError("%s: fused activation %s" % (name, fused[1]))
                activation = "Relu"
            return self.conv(node, inputs, inputs[2], activation)
        raise ConversionError("%s: operation %s is not converted" % (name, op))

    def convert(self, weights):
        topology = self.model["modelTopology"]
        signature = self.model.get("signature", {})
        graph_inputs = []
        for node in topology["node"]:
            if node["op"] == "Const":
                value = weights.get(node["name"])
                if value is None:
                    raise ConversionError("constant %s has no weights" % node["name"])
                self.constants[node["name"]] = value
                self.initializers[node["name"]] = numpy_helper.from_array(value, node["name"])
            elif node["op"] == "Placeholder":
                dims = [int(d.get("size", -1)) for d in node["attr"]["shape"]["shape"]["dim"]]
                graph_inputs.append(helper.make_tensor_value_info(
                    node["name"], TensorProto.FLOAT, [d if d >= 0 else "batch" for d in dims]))
        for node in topology["node"]:
            if node["op"] not in ("Const", "Placeholder"):
                self.convert_node(node)

        graph_outputs = []
        producers = {n["name"]: n for n in topology["node"]}
        for key, out in sorted(signature.get("outputs", {}).items(), key=lambda kv: kv[1]["name"]):
            tensor = out["name"].split(":")[0]
            dims = [int(d.get("size", -1)) for d in out["tensorShape"]["dim"]]
            # The output's own name: the layer its value comes from (note, onset, contour).
            source = producers[tensor]["input"][0] if producers[tensor]["op"] == "Identity" else tensor
            parts = source.split("/")
            label = parts[2] if len(parts) > 2 and parts[0] == "StatefulPartitionedCall" else key
            self.emit("Identity", [tensor], label)
            graph_outputs.append(helper.make_tensor_value_info(
                label, TensorProto.FLOAT, [d if d >= 0 else "batch" for d in dims]))

        used = {i for n in self.nodes for i in n.input}
        initializers = [t for name, t in self.initializers.items() if name in used]
        graph = helper.make_graph(self.nodes, "note_model", graph_inputs, graph_outputs, initializers)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                                  producer_name="quorvi-convert-note-model")
        model.ir_version = 7  # what the opset needs; older runtimes read it too
        onnx.checker.check_model(model)
        return model


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    source, target = argv[1], argv[2]
    try:
        with open(source) as f:
            model = json.load(f)
        if model.get("format") != "graph-model":
            raise ConversionError("%s is not a graph model" % source)
        weights = read_weights(source, model["weightsManifest"])
        onnx_model = Converter(model).convert(weights)
    except (ConversionError, OSError, ValueError, KeyError) as e:
        sys.stderr.write("convert_note_model: %s\n" % e)
        return 1
    tmp = target + ".part"
    os.makedirs(os.path.dirname(os.path.abspath(target)), exist_ok=True)
    onnx.save(onnx_model, tmp)
    os.replace(tmp, target)
    print("convert_note_model: wrote %s (%d nodes, %d bytes)" % (target, len(onnx_model.graph.node), os.path.getsize(target)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
