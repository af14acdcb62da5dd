#!/usr/bin/python3
"""Writes stand-in voice models of the real sizes for the conversion benchmark (random weights, fixed
seed; never committed, never built for the unit tests).

  contentvec.onnx  "wav16" [1,N] -> "feats" [1,F,768]: 7 strided convs (512 channels; kernels
                   10,3,3,3,3,2,2; strides 5,2,2,2,2,2,2) and 12 transformer layers (width 768,
                   12 heads, FFN 3072), about 94 M weights
  fcpe.onnx        "wav16" [1,N] -> "f0" [1,N/160]: 4 transformer layers of width 512 over the
                   frames, about 12 M weights
  enc_p.onnx       "phone" [1,P,768], "pitch" int64 [1,P] -> "m_p", "logs_p" [1,192,P]: a
                   6-layer transformer of width 192
  flow_dec.onnx    "z_p" [1,192,R], "source" [1,1,S] -> "audio" [1,1,480 R]: 4 residual flow
                   convolutions, then a decoder of transposed convolutions upsampling x480
                   (12, 10, 2, 2) from 512 channels
  rvc.json         a 48 kHz voice with inter_channels 192

Usage: make_bench_voice.py OUT_DIR
"""
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

F = TensorProto.FLOAT
rng = np.random.default_rng(7)


class Graph:
    def __init__(self):
        self.nodes, self.inits, self.n = [], [], 0

    def name(self, hint):
        self.n += 1
        return "%s_%d" % (hint, self.n)

    def weight(self, shape, scale=None):
        fan_in = int(np.prod(shape[1:])) if len(shape) > 1 else shape[0]
        scale = scale if scale is not None else 1.0 / np.sqrt(max(fan_in, 1))
        n = self.name("w")
        self.inits.append(numpy_helper.from_array((rng.standard_normal(shape) * scale).astype(np.float32), n))
        return n

    def const(self, array):
        n = self.name("c")
        self.inits.append(numpy_helper.from_array(np.asarray(array), n))
        return n

    def op(self, kind, inputs, **attrs):
        out = self.name(kind.lower())
        self.nodes.append(helper.make_node(kind, inputs, [out], **attrs))
        return out

    def matmul(self, x, d_in, d_out):
        return self.op("Add", [self.op("MatMul", [x, self.weight((d_in, d_out))]), self.const(np.zeros(d_out, np.float32))])

    def layer_norm(self, x, d):
        return self.op("LayerNormalization", [x, self.const(np.ones(d, np.float32)), self.const(np.zeros(d, np.float32))],
                       axis=-1)

    def transformer(self, x, d, heads, ffn):
        """x: [1, T, d]"""
        h = self.layer_norm(x, d)
        hd = d // heads
        split = self.const(np.array([1, -1, heads, hd], np.int64))
        q, k, v = [self.op("Transpose", [self.op("Reshape", [self.matmul(h, d, d), split])], perm=[0, 2, 1, 3])
                   for _ in range(3)]
        kt = self.op("Transpose", [k], perm=[0, 1, 3, 2])
        scores = self.op("Mul", [self.op("MatMul", [q, kt]), self.const(np.float32(1.0 / np.sqrt(hd)))])
        attn = self.op("MatMul", [self.op("Softmax", [scores], axis=-1), v])
        merged = self.op("Reshape", [self.op("Transpose", [attn], perm=[0, 2, 1, 3]), self.const(np.array([1, -1, d], np.int64))])
        x = self.op("Add", [x, self.matmul(merged, d, d)])
        h = self.layer_norm(x, d)
        return self.op("Add", [x, self.matmul(self.op("Relu", [self.matmul(h, d, ffn)]), ffn, d)])

    def conv(self, x, c_in, c_out, kernel, stride=1, pad=0):
        return self.op("Conv", [x, self.weight((c_out, c_in, kernel)), self.const(np.zeros(c_out, np.float32))],
                       kernel_shape=[kernel], strides=[stride], pads=[pad, pad])

    def save(self, path, inputs, outputs):
        graph = helper.make_graph(self.nodes, os.path.basename(path), inputs, outputs, self.inits)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)], producer_name="vesmor-bench")
        model.ir_version = 8
        tmp = path + ".tmp"
        onnx.save(model, tmp)
        os.replace(tmp, path)


def contentvec(path):
    g = Graph()
    x = g.op("Unsqueeze", ["wav16", g.const(np.array([1], np.int64))])
    channels = 1
    for kernel, stride in zip((10, 3, 3, 3, 3, 2, 2), (5, 2, 2, 2, 2, 2, 2)):
        x = g.op("Relu", [g.conv(x, channels, 512, kernel, stride)])
        channels = 512
    x = g.matmul(g.op("Transpose", [x], perm=[0, 2, 1]), 512, 768)
    for _ in range(12):
        x = g.transformer(x, 768, 12, 3072)
    g.nodes.append(helper.make_node("Identity", [x], ["feats"]))
    g.save(path, [helper.make_tensor_value_info("wav16", F, [1, "N"])], [helper.make_tensor_value_info("feats", F, [1, None, 768])])


def fcpe(path):
    g = Graph()
    x = g.op("Reshape", ["wav16", g.const(np.array([1, -1, 160], np.int64))])
    x = g.matmul(x, 160, 512)
    for _ in range(4):
        x = g.transformer(x, 512, 8, 2048)
    x = g.op("Sigmoid", [g.matmul(x, 512, 1)])
    x = g.op("Add", [g.op("Mul", [x, g.const(np.float32(300.0))]), g.const(np.float32(80.0))])
    g.nodes.append(helper.make_node("Reshape", [x, g.const(np.array([1, -1], np.int64))], ["f0"]))
    g.save(path, [helper.make_tensor_value_info("wav16", F, [1, "N"])], [helper.make_tensor_value_info("f0", F, [1, None])])


def enc_p(path, ic=192):
    g = Graph()
    x = g.matmul("phone", 768, 192)
    pitch = g.op("Div", [g.op("Cast", ["pitch"], to=F), g.const(np.float32(255.0))])
    x = g.op("Add", [x, g.op("MatMul", [g.op("Unsqueeze", [pitch, g.const(np.array([2], np.int64))]), g.weight((1, 192))])])
    for _ in range(6):
        x = g.transformer(x, 192, 2, 768)
    stats = g.op("Transpose", [g.matmul(x, 192, 2 * ic)], perm=[0, 2, 1])
    g.nodes.append(helper.make_node("Split", [stats, g.const(np.array([ic, ic], np.int64))], ["m_p", "logs_p_raw"], axis=1))
    g.nodes.append(helper.make_node("Mul", ["logs_p_raw", g.const(np.float32(0.01))], ["logs_p"]))
    g.save(path, [helper.make_tensor_value_info("phone", F, [1, "P", 768]), helper.make_tensor_value_info("pitch", TensorProto.INT64, [1, "P"])],
           [helper.make_tensor_value_info("m_p", F, [1, ic, "P"]), helper.make_tensor_value_info("logs_p", F, [1, ic, "P"])])


def flow_dec(path, ic=192):
    g = Graph()
    x = "z_p"
    for _ in range(4):
        x = g.op("Add", [x, g.op("Tanh", [g.conv(x, ic, ic, 5, pad=2)])])
    x = g.conv(x, ic, 512, 7, pad=3)
    channels = 512
    for up in (12, 10, 2, 2):
        out = channels // 2
        w = g.weight((channels, out, 2 * up))
        x = g.op("ConvTranspose", [g.op("Relu", [x]), w, g.const(np.zeros(out, np.float32))],
                 kernel_shape=[2 * up], strides=[up], pads=[up // 2, up - up // 2])
        channels = out
    x = g.op("Tanh", [g.op("Add", [g.conv(x, channels, 1, 7, pad=3), "source"])])
    g.nodes.append(helper.make_node("Identity", [x], ["audio"]))
    g.save(path, [helper.make_tensor_value_info("z_p", F, [1, ic, "R"]), helper.make_tensor_value_info("source", F, [1, 1, "S"])],
           [helper.make_tensor_value_info("audio", F, [1, 1, None])])


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    contentvec(os.path.join(out, "contentvec.onnx"))
    fcpe(os.path.join(out, "fcpe.onnx"))
    enc_p(os.path.join(out, "enc_p.onnx"))
    flow_dec(os.path.join(out, "flow_dec.onnx"))
    with open(os.path.join(out, "rvc.json"), "w") as f:
        json.dump({"sr": 48000, "upp": 480, "inter_channels": 192, "sine_amp": 0.1, "noise_std": 0.003,
                   "source_w": 1.0, "source_b": 0.0, "f0_min": 77.0, "f0_max": 1064.0, "prior_scale": 0.67,
                   "corpus_f0_hz": 180.0}, f, indent=2)


if __name__ == "__main__":
    main()
