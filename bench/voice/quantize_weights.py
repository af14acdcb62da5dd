#!/usr/bin/python3
"""Writes an 8-bit weight copy of a model for the conversion benchmark: every MatMul whose second
input is a constant 2-D weight becomes DynamicQuantizeLinear of the activations, MatMulInteger with
the weights as int8 (symmetric, one scale per output column) and a float rescale, which ONNX
Runtime runs as one integer kernel. Other operators (convolutions included) keep float weights.

Usage: quantize_weights.py IN.onnx OUT.onnx
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def quantize(model):
    graph = model.graph
    weights = {init.name: init for init in graph.initializer}
    nodes, count = [], 0
    for node in graph.node:
        w = weights.get(node.input[1]) if node.op_type == "MatMul" else None
        array = numpy_helper.to_array(w).astype(np.float32) if w is not None else None
        if array is None or array.ndim != 2:
            nodes.append(node)
            continue
        scale = (np.maximum(np.abs(array).max(axis=0), 1e-12) / 127.0).astype(np.float32)
        q = np.clip(np.round(array / scale), -127, 127).astype(np.int8)
        b = w.name
        graph.initializer.remove(w)
        weights.pop(b)
        graph.initializer.extend([numpy_helper.from_array(q, b + "_q8"), numpy_helper.from_array(scale, b + "_scale"),
                                  numpy_helper.from_array(np.zeros(array.shape[1], np.int8), b + "_zero")])
        k = "q8_%d" % count
        count += 1
        nodes += [helper.make_node("DynamicQuantizeLinear", [node.input[0]], [k + "_a", k + "_a_scale", k + "_a_zero"]),
                  helper.make_node("MatMulInteger", [k + "_a", b + "_q8", k + "_a_zero", b + "_zero"], [k + "_i32"]),
                  helper.make_node("Cast", [k + "_i32"], [k + "_f32"], to=TensorProto.FLOAT),
                  helper.make_node("Mul", [k + "_a_scale", b + "_scale"], [k + "_scale"]),
                  helper.make_node("Mul", [k + "_f32", k + "_scale"], [node.output[0]])]
    del graph.node[:]
    graph.node.extend(nodes)
    return count


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    model = onnx.load(sys.argv[1])
    count = quantize(model)
    tmp = sys.argv[2] + ".tmp"
    onnx.save(model, tmp)
    os.replace(tmp, sys.argv[2])
    print("%s: %d MatMul weights in 8 bits" % (sys.argv[2], count))


if __name__ == "__main__":
    main()
