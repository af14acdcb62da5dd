#!/usr/bin/python3
"""Writes the personal eye model's stand-in shipped files for the eye trainer's tests:

  eye_template.onnx          "x" [2,3,64,128], "t" [2,2] -> "pic" [2,3,64,128], "m" [2,1,64,128],
                             "flow" [2,2,64,128] (patch pixels), "a" [2,1,64,128]: the gaze target map
                             of "t" built inside the graph, the eye network's trunk with every
                             normalisation folded into the convolution before it, and the 30 weight
                             initializers as raw data (zeros)
  eye_contact.onnx           the same graph with the seeded weights of the starting pack folded in
  eye_personal.safetensors   a seeded starting pack: 86 "w." tensors (normalisations with mean 0 and
                             variance 1), 4 anchors ("a.x", "a.y", "a.tx") and 2 reflection pictures
plus the damaged variants the error paths read (see VARIANTS below).

Usage: make_eye_template.py OUT_DIR
"""
import json
import os
import struct
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17
IR_VERSION = 8
F = TensorProto.FLOAT
ROWS, COLS = 64, 128
CROP_BYTES = ROWS * COLS * 3

# stage, input channels, output channels
LAYERS = [("e1", 6, 24), ("e2", 24, 48), ("e3", 48, 96), ("e4", 96, 144), ("d3", 240, 96), ("d2", 144, 48),
          ("d1", 72, 24)]


def starting_weights(seed):
    rng = np.random.default_rng(seed)
    w = {}
    for name, cin, cout in LAYERS:
        for conv, n_in in ((0, cin), (3, cout)):
            scale = np.float32(0.5 / np.sqrt(n_in * 9))
            w[f"{name}.{conv}.weight"] = (rng.standard_normal((cout, n_in, 3, 3)) * scale).astype(np.float32)
            w[f"{name}.{conv}.bias"] = (rng.standard_normal(cout) * 0.05).astype(np.float32)
        for norm in (1, 4):
            w[f"{name}.{norm}.weight"] = (1 + rng.standard_normal(cout) * 0.05).astype(np.float32)
            w[f"{name}.{norm}.bias"] = (rng.standard_normal(cout) * 0.05).astype(np.float32)
            w[f"{name}.{norm}.running_mean"] = np.zeros(cout, np.float32)
            w[f"{name}.{norm}.running_var"] = np.ones(cout, np.float32)
    w["out.weight"] = (rng.standard_normal((7, 24, 1, 1)) * 0.1).astype(np.float32)
    w["out.bias"] = np.zeros(7, np.float32)
    return w


def folded(w):
    """The 30 exported tensors: each normalisation folded into the convolution before it, in f32."""
    out = {}
    for name, _, cout in LAYERS:
        for conv, norm in ((0, 1), (3, 4)):
            W = w[f"{name}.{conv}.weight"].copy()
            B = w[f"{name}.{conv}.bias"]
            s = (w[f"{name}.{norm}.weight"] / np.sqrt(w[f"{name}.{norm}.running_var"] + np.float32(1e-5))).astype(np.float32)
            out[f"{name}.{conv}.weight"] = (W * s.reshape(-1, 1, 1, 1)).astype(np.float32)
            out[f"{name}.{conv}.bias"] = (s * (B - w[f"{name}.{norm}.running_mean"]) + w[f"{name}.{norm}.bias"]).astype(np.float32)
    out["out.weight"] = w["out.weight"]
    out["out.bias"] = w["out.bias"]
    return out


class Graph:
    def __init__(self):
        self.nodes, self.count = [], 0

    def op(self, kind, inputs, **attrs):
        self.count += 1
        name = f"{kind.lower()}_{self.count}"
        self.nodes.append(helper.make_node(kind, inputs, [name], **attrs))
        return name

    def const(self, array):
        self.count += 1
        name = f"const_{self.count}"
        self.nodes.append(helper.make_node("Constant", [], [name],
                                           value=numpy_helper.from_array(np.asarray(array), name + "_value")))
        return name

    def slice(self, x, start, end, axis):
        return self.op("Slice", [x, self.const(np.array([start], np.int64)), self.const(np.array([end], np.int64)),
                                 self.const(np.array([axis], np.int64))])

    def scale(self, x, factor, offset=None):
        y = self.op("Mul", [x, self.const(np.float32(factor))])
        return y if offset is None else self.op("Add", [y, self.const(np.float32(offset))])

    def silu(self, x):
        return self.op("Mul", [x, self.op("Sigmoid", [x])])

    def upsample(self, x, axis, shape):
        """Doubles `axis` with bilinear weights, half-pixel centres and repeated borders."""
        n = shape[axis]
        prev = self.op("Concat", [self.slice(x, 0, 1, axis), self.slice(x, 0, n - 1, axis)], axis=axis)
        nxt = self.op("Concat", [self.slice(x, 1, n, axis), self.slice(x, n - 1, n, axis)], axis=axis)
        even = self.op("Add", [self.scale(x, 0.75), self.scale(prev, 0.25)])
        odd = self.op("Add", [self.scale(x, 0.75), self.scale(nxt, 0.25)])
        axes = self.const(np.array([axis + 1], np.int64))
        both = self.op("Concat", [self.op("Unsqueeze", [even, axes]), self.op("Unsqueeze", [odd, axes])], axis=axis + 1)
        merged = list(shape)
        merged[axis] = 2 * n
        return self.op("Reshape", [both, self.const(np.array(merged, np.int64))]), merged


def eye_graph(initial):
    g = Graph()
    # The gaze target map of "t".
    tx = g.op("Reshape", [g.slice("t", 0, 1, 1), g.const(np.array([2, 1, 1, 1], np.int64))])
    ty = g.op("Reshape", [g.slice("t", 1, 2, 1), g.const(np.array([2, 1, 1, 1], np.int64))])
    xc = g.const(((np.arange(COLS, dtype=np.float32) + np.float32(0.5)) / np.float32(COLS)).reshape(1, 1, 1, COLS))
    yc = g.const(((np.arange(ROWS, dtype=np.float32) + np.float32(0.5)) / np.float32(ROWS)).reshape(1, 1, ROWS, 1))
    dx = g.op("Sub", [xc, tx])
    dy = g.scale(g.op("Sub", [yc, ty]), 0.5)
    d2 = g.op("Add", [g.op("Mul", [dx, dx]), g.op("Mul", [dy, dy])])
    spot = g.op("Exp", [g.op("Div", [d2, g.const(np.float32(-0.005))])])
    plane = g.const(np.array([2, 1, ROWS, COLS], np.int64))
    px = g.op("Expand", [g.scale(tx, 2.0, -1.0), plane])
    py = g.op("Expand", [g.scale(ty, 2.0, -1.0), plane])
    target = g.op("Concat", [spot, px, py], axis=1)

    def conv(x, layer, pad):
        return g.op("Conv", [x, layer + ".weight", layer + ".bias"], pads=[pad] * 4, kernel_shape=[3 - 2 * (1 - pad)] * 2)

    def stage(x, name):
        return g.silu(conv(g.silu(conv(x, name + ".0", 1)), name + ".3", 1))

    def pool(x):
        return g.op("AveragePool", [x], kernel_shape=[2, 2], strides=[2, 2])

    def up(x, shape):
        y, shape = g.upsample(x, 3, shape)
        return g.upsample(y, 2, shape)[0]

    x_in = g.op("Concat", [g.scale("x", 2.0, -1.0), target], axis=1)
    e1 = stage(x_in, "e1")
    e2 = stage(pool(e1), "e2")
    e3 = stage(pool(e2), "e3")
    e4 = stage(pool(e3), "e4")
    d3 = stage(g.op("Concat", [up(e4, [2, 144, 8, 16]), e3], axis=1), "d3")
    d2 = stage(g.op("Concat", [up(d3, [2, 96, 16, 32]), e2], axis=1), "d2")
    d1 = stage(g.op("Concat", [up(d2, [2, 48, 32, 64]), e1], axis=1), "d1")
    o = conv(d1, "out", 0)
    outputs = {
        "pic": g.op("Sigmoid", [g.slice(o, 0, 3, 1)]),
        "m": g.op("Sigmoid", [g.slice(o, 3, 4, 1)]),
        "flow": g.op("Mul", [g.scale(g.op("Tanh", [g.slice(o, 4, 6, 1)]), 0.4),
                             g.const(np.array([COLS / 2, ROWS / 2], np.float32).reshape(1, 2, 1, 1))]),
        "a": g.op("Sigmoid", [g.slice(o, 6, 7, 1)]),
    }
    for out_name, node_out in outputs.items():
        g.nodes.append(helper.make_node("Identity", [node_out], [out_name]))
    inits = [numpy_helper.from_array(v, k) for k, v in sorted(initial.items())]
    graph = helper.make_graph(
        g.nodes, "eye_template",
        [helper.make_tensor_value_info("x", F, [2, 3, ROWS, COLS]), helper.make_tensor_value_info("t", F, [2, 2])],
        [helper.make_tensor_value_info("pic", F, [2, 3, ROWS, COLS]), helper.make_tensor_value_info("m", F, [2, 1, ROWS, COLS]),
         helper.make_tensor_value_info("flow", F, [2, 2, ROWS, COLS]), helper.make_tensor_value_info("a", F, [2, 1, ROWS, COLS])],
        inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)], producer_name="vesmor-tests")
    model.ir_version = IR_VERSION
    onnx.checker.check_model(model)
    return model


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def safetensors(tensors):
    """tensors: list of (name, dtype, shape, bytes), written in that order."""
    header, offset = {}, 0
    for name, dtype, shape, data in tensors:
        header[name] = {"dtype": dtype, "shape": list(shape), "data_offsets": [offset, offset + len(data)]}
        offset += len(data)
    text = json.dumps(header, separators=(",", ":")).encode()
    text += b" " * (-len(text) % 8)
    return struct.pack("<Q", len(text)) + text + b"".join(t[3] for t in tensors)


def starting_pack(weights, anchors=(4, 4, 4), with_refl=True, seed=11):
    rng = np.random.default_rng(seed)
    ax, ay, atx = anchors
    tensors = [("w." + k, "F32", v.shape, v.astype("<f4").tobytes()) for k, v in sorted(weights.items())]
    tensors.append(("a.x", "U8", [ax, ROWS, COLS, 3], rng.integers(0, 256, ax * CROP_BYTES, np.uint8).tobytes()))
    tensors.append(("a.y", "U8", [ay, ROWS, COLS, 3], rng.integers(0, 256, ay * CROP_BYTES, np.uint8).tobytes()))
    tensors.append(("a.tx", "F32", [atx, 2], rng.uniform(0.3, 0.7, 2 * atx).astype("<f4").tobytes()))
    if with_refl:
        tensors.append(("a.refl", "U8", [2, ROWS, COLS, 3], rng.integers(0, 256, 2 * CROP_BYTES, np.uint8).tobytes()))
    return safetensors(tensors)


def main():
    out = sys.argv[1]
    p = lambda name: os.path.join(out, name)
    weights = starting_weights(seed=5)
    zeros = {k: np.zeros_like(v) for k, v in folded(weights).items()}
    template = eye_graph(zeros)
    write(p("eye_template.onnx"), template.SerializeToString())
    write(p("eye_contact.onnx"), eye_graph(folded(weights)).SerializeToString())
    write(p("eye_personal.safetensors"), starting_pack(weights))
    # VARIANTS for the error paths.
    write(p("eye_personal_no_refl.safetensors"), starting_pack(weights, with_refl=False))
    write(p("eye_personal_10_10_9.safetensors"), starting_pack(weights, anchors=(10, 10, 9)))
    as_float_data = onnx.ModelProto()
    as_float_data.CopyFrom(template)
    for init in as_float_data.graph.initializer:
        values = numpy_helper.to_array(init).ravel().tolist()
        init.ClearField("raw_data")
        init.float_data.extend(values)
    write(p("eye_template_float_data.onnx"), as_float_data.SerializeToString())
    no_graph = onnx.ModelProto()
    no_graph.CopyFrom(template)
    no_graph.ClearField("graph")
    write(p("eye_template_no_graph.onnx"), no_graph.SerializeToString())
    short = onnx.ModelProto()
    short.CopyFrom(template)
    for init in short.graph.initializer:
        if init.name == "d1.0.bias":
            init.CopyFrom(numpy_helper.from_array(np.zeros(100, np.float32), "d1.0.bias"))
    write(p("eye_template_100_floats.onnx"), short.SerializeToString())


if __name__ == "__main__":
    main()
