#!/usr/bin/python3
"""Writes one tiny converted model per operator case, with an input and the output that numpy
computes by hand from the operator's TFLite meaning; engine_face_conversion_test runs each model on
ONNX Runtime and compares.

Each case is a TFLite-shaped graph (tensors in NHWC, weights in TFLite's layouts, options by their
schema slots) passed through the converter's own operator mapping.

Usage: make_op_cases.py CONVERTER_DIR OUT_DIR    (writes OUT_DIR/cases.txt and <case>.{onnx,in,out})
"""
import os
import sys

import numpy as np

sys.path.insert(0, sys.argv[1])
import onnx  # noqa: E402
from onnx import TensorProto, helper  # noqa: E402
from flatbuffers import flexbuffers  # noqa: E402

import to_onnx  # noqa: E402
from tflite import Model, Operator, Tensor  # noqa: E402

rng = np.random.default_rng(7)


class Options:
    """Builtin options given by schema slot, read the way the flatbuffer table is."""

    def __init__(self, **slots):
        self.slots = {int(k[1:]): v for k, v in slots.items()}

    def scalar(self, slot, fmt="i", default=0):
        return self.slots.get(slot, default)


class Case:
    def __init__(self, name):
        self.name = name
        self.tensors = []
        self.operators = []

    def tensor(self, shape, data=None, dtype=np.float32):
        t = Tensor(len(self.tensors), "t%d" % len(self.tensors), list(shape), np.dtype(dtype),
                   None if data is None else np.asarray(data, dtype=dtype).reshape(shape))
        self.tensors.append(t)
        return t.index

    def op(self, kind, inputs, outputs, options=None, custom="", custom_options=b""):
        self.operators.append(Operator(kind, custom, inputs, outputs, options, custom_options))


def values(*shape):
    return rng.uniform(-1, 1, size=shape).astype(np.float32)


def pad_same(x, k, s, d=1):
    """Pads NHWC x as TFLite's SAME does for kernel k, stride s."""
    pads = []
    for axis in (1, 2):
        n = x.shape[axis]
        out = -(-n // s)
        total = max((out - 1) * s + (k - 1) * d + 1 - n, 0)
        pads.append((total // 2, total - total // 2))
    return np.pad(x, [(0, 0), pads[0], pads[1], (0, 0)])


def ref_conv(x, w, b, stride, same, depthwise=False):
    k = w.shape[1]
    if same:
        x = pad_same(x, k, stride)
    oh = (x.shape[1] - k) // stride + 1
    ow = (x.shape[2] - k) // stride + 1
    out_c = w.shape[3] if depthwise else w.shape[0]
    y = np.zeros((1, oh, ow, out_c), np.float64)
    for i in range(oh):
        for j in range(ow):
            patch = x[0, i * stride:i * stride + k, j * stride:j * stride + k, :].astype(np.float64)
            if depthwise:
                mult = out_c // x.shape[3]
                for c in range(out_c):
                    y[0, i, j, c] = np.sum(patch[:, :, c // mult] * w[0, :, :, c])
            else:
                for o in range(out_c):
                    y[0, i, j, o] = np.sum(patch * w[o])
    return y + b


def ref_max_pool(x, k, stride, same):
    if same:
        pads = []
        for axis in (1, 2):
            n = x.shape[axis]
            out = -(-n // stride)
            total = max((out - 1) * stride + k - n, 0)
            pads.append((total // 2, total - total // 2))
        x = np.pad(x, [(0, 0), pads[0], pads[1], (0, 0)], constant_values=-np.inf)
    oh = (x.shape[1] - k) // stride + 1
    ow = (x.shape[2] - k) // stride + 1
    y = np.zeros((1, oh, ow, x.shape[3]))
    for i in range(oh):
        for j in range(ow):
            y[0, i, j] = x[0, i * stride:i * stride + k, j * stride:j * stride + k].max(axis=(0, 1))
    return y


def matrix_from_landmarks(lm, left, right, subset, out_w, out_h, sx, sy):
    """The landmark transform: a turned box around the subset, mapping output grid points to the
    landmarks' space (written out with angles, independent of the converter's arithmetic)."""
    p = lm[0].astype(np.float64)
    r = -np.arctan2(p[right, 1] - p[left, 1], p[right, 0] - p[left, 0])
    rot = np.array([[np.cos(r), -np.sin(r)], [np.sin(r), np.cos(r)]])
    pts = p[subset, :2] @ rot.T
    lo, hi = pts.min(0), pts.max(0)
    centre = np.linalg.inv(rot) @ ((lo + hi) / 2)
    back = np.linalg.inv(rot)  # turns by -r
    scale = np.diag([sx * (hi[0] - lo[0]) / out_w, sy * (hi[1] - lo[1]) / out_h])
    a = back @ scale
    t = centre + a @ np.array([-out_w / 2.0, -out_h / 2.0])
    m = np.eye(4)
    m[:2, :2] = a
    m[:2, 3] = t
    return m


def ref_transform_tensor(x, m, oh, ow):
    h, w = x.shape[1], x.shape[2]
    y = np.zeros((1, oh, ow, x.shape[3]))
    for i in range(oh):
        for j in range(ow):
            tx = m[0, 0] * (j + 0.5) + m[0, 1] * (i + 0.5) + m[0, 3] - 0.5
            ty = m[1, 0] * (j + 0.5) + m[1, 1] * (i + 0.5) + m[1, 3] - 0.5
            if tx < 0 or ty < 0 or tx > w - 1 or ty > h - 1:
                continue
            x0, y0 = int(np.floor(tx)), int(np.floor(ty))
            fx, fy = tx - x0, ty - y0

            def at(r, c):
                return x[0, r, c] if r < h and c < w else 0.0
            y[0, i, j] = ((1 - fy) * ((1 - fx) * at(y0, x0) + fx * at(y0, x0 + 1)) +
                          fy * ((1 - fx) * at(y0 + 1, x0) + fx * at(y0 + 1, x0 + 1)))
    return y


def edge_distance(m, oh, ow, h, w):
    """How close any sample position comes to the in-bounds limits (a case must stay clear of them)."""
    d = np.inf
    for i in range(oh):
        for j in range(ow):
            tx = m[0, 0] * (j + 0.5) + m[0, 1] * (i + 0.5) + m[0, 3] - 0.5
            ty = m[1, 0] * (j + 0.5) + m[1, 1] * (i + 0.5) + m[1, 3] - 0.5
            d = min(d, abs(tx), abs(ty), abs(tx - (w - 1)), abs(ty - (h - 1)))
    return d


def cases():
    out = []

    def conv_case(name, in_shape, out_c, k, stride, same, act, depthwise=False):
        c = Case(name)
        x = values(*in_shape)
        if depthwise:
            w = values(1, k, k, out_c)
        else:
            w = values(out_c, k, k, in_shape[3])
        b = values(out_c)
        y = ref_conv(x, w, b, stride, same, depthwise)
        if act == 1:
            y = np.maximum(y, 0)
        oh, ow = y.shape[1], y.shape[2]
        xi, wi, bi = c.tensor(in_shape), c.tensor(w.shape, w), c.tensor([out_c], b)
        yi = c.tensor([1, oh, ow, out_c])
        if depthwise:
            opts = Options(s0=0 if same else 1, s1=stride, s2=stride, s3=out_c // in_shape[3], s4=act)
        else:
            opts = Options(s0=0 if same else 1, s1=stride, s2=stride, s3=act)
        c.op("DEPTHWISE_CONV_2D" if depthwise else "CONV_2D", [xi, wi, bi], [yi], opts)
        out.append((c, x, y))

    conv_case("conv_same_stride1_relu", [1, 5, 6, 3], 4, 3, 1, True, 1)
    conv_case("conv_same_stride2", [1, 6, 7, 2], 3, 3, 2, True, 0)
    conv_case("conv_valid_1x1", [1, 4, 4, 5], 6, 1, 1, False, 0)
    conv_case("depthwise_same_stride1", [1, 5, 5, 3], 3, 3, 1, True, 0)
    conv_case("depthwise_same_stride2_even", [1, 8, 8, 2], 2, 5, 2, True, 1)
    conv_case("depthwise_valid_multiplier2", [1, 5, 4, 2], 4, 3, 1, False, 0)

    # ADD of two activations with a fused RELU, then MUL by a per-channel constant in float16
    # (DEQUANTIZE folds into the initialiser) and PRELU with TFLite's [1, 1, C] slopes.
    c = Case("add_relu_dequantize_mul_prelu")
    x = values(1, 3, 4, 3)
    half = values(3).astype(np.float16)
    alpha = values(1, 1, 3)
    s = np.maximum(x + np.maximum(x, 0), 0)
    m = s * half.astype(np.float32)
    y = np.where(m > 0, m, m * alpha)
    xi = c.tensor(x.shape)
    r = c.tensor(x.shape)
    c.op("RELU", [xi], [r])
    a = c.tensor(x.shape)
    c.op("ADD", [xi, r], [a], Options(s0=1))
    hq = c.tensor([3], half, np.float16)
    hf = c.tensor([3])
    c.op("DEQUANTIZE", [hq], [hf])
    mm = c.tensor(x.shape)
    c.op("MUL", [a, hf], [mm], Options(s0=0))
    ai = c.tensor([1, 1, 3], alpha)
    yi = c.tensor(x.shape)
    c.op("PRELU", [mm, ai], [yi])
    out.append((c, x, y))

    # PAD of channels and of the spatial axes (the detector's residual paths pad channels), and of
    # channels alone (the landmark model's widening residual paths).
    for name, shape, pads in (("pad_channels_and_space", [1, 3, 3, 2], [[0, 0], [1, 0], [0, 2], [0, 3]]),
                              ("pad_channels_only", [1, 3, 2, 3], [[0, 0], [0, 0], [0, 0], [2, 5]])):
        c = Case(name)
        x = values(*shape)
        pads = np.array(pads, np.int32)
        y = np.pad(x, pads)
        xi, pi = c.tensor(x.shape), c.tensor([4, 2], pads, np.int32)
        yi = c.tensor(y.shape)
        c.op("PAD", [xi, pi], [yi])
        out.append((c, x, y))

    for name, shape, k, stride, same in (("max_pool_valid_2x2", [1, 4, 6, 3], 2, 2, False),
                                          ("max_pool_same_3x3_odd", [1, 5, 5, 2], 3, 2, True)):
        c = Case(name)
        x = values(*shape)
        y = ref_max_pool(x, k, stride, same)
        xi, yi = c.tensor(shape), c.tensor(y.shape)
        c.op("MAX_POOL_2D", [xi], [yi], Options(s0=0 if same else 1, s1=stride, s2=stride, s3=k, s4=k))
        out.append((c, x, y))

    # RESHAPE reads TFLite's memory order: a 4-D activation (NCHW inside ONNX) flattened per pixel,
    # then CONCATENATION on the rank-3 result, as the detector's heads do.
    c = Case("conv_reshape_concat")
    x = values(1, 2, 3, 4)
    w = values(4, 1, 1, 4)
    y1 = ref_conv(x, w, np.zeros(4), 1, False)
    y = np.concatenate([y1.reshape(1, 12, 2), x.reshape(1, 12, 2)], axis=1)
    xi, wi = c.tensor(x.shape), c.tensor(w.shape, w)
    ci = c.tensor(y1.shape)
    c.op("CONV_2D", [xi, wi, -1], [ci], Options(s0=1, s1=1, s2=1))
    r1, r2 = c.tensor([1, 12, 2]), c.tensor([1, 12, 2])
    c.op("RESHAPE", [ci], [r1])
    c.op("RESHAPE", [xi], [r2])
    yi = c.tensor(y.shape)
    c.op("CONCATENATION", [r1, r2], [yi], Options(s0=1))
    out.append((c, x, y))

    c = Case("concat_channels_4d")
    x = values(1, 2, 3, 2)
    y = np.concatenate([x, np.maximum(x, 0), x], axis=3)
    xi, ri = c.tensor(x.shape), c.tensor(x.shape)
    c.op("RELU", [xi], [ri])
    yi = c.tensor(y.shape)
    c.op("CONCATENATION", [xi, ri, xi], [yi], Options(s0=-1))
    out.append((c, x, y))

    c = Case("strided_slice_4d")
    x = values(1, 4, 5, 6)
    y = x[:, 1:4:2, 3:, :6:2]  # begin_mask on axis 0 and 3, end_mask on axis 2
    xi = c.tensor(x.shape)
    b = c.tensor([4], [5, 1, 3, 1], np.int32)  # axis 0 and 3 begins are masked
    e = c.tensor([4], [1, 4, 0, 6], np.int32)
    st = c.tensor([4], [1, 2, 1, 2], np.int32)
    yi = c.tensor(y.shape)
    c.op("STRIDED_SLICE", [xi, b, e, st], [yi], Options(s0=0b1001, s1=0b0100))
    out.append((c, x, y))

    # The custom operators. Landmarks spread over a 48-wide map; the rotation landmarks turned by
    # various angles, boxes off-centre and scaled.
    for name, angle, sx, sy, shift in (("landmarks_matrix_level", 0.0, 1.5, 1.5, (0, 0)),
                                       ("landmarks_matrix_turned", 0.6, 1.5, 1.5, (5, -3)),
                                       ("landmarks_matrix_turned_back_scaled", -2.5, 1.2, 2.0, (-7, 9))):
        c = Case(name)
        n = 12
        base = rng.uniform(8, 40, size=(n, 2))
        rot = np.array([[np.cos(angle), -np.sin(angle)], [np.sin(angle), np.cos(angle)]])
        pts = (base - 24) @ rot.T + 24 + np.array(shift)
        lm = np.concatenate([pts, rng.uniform(-5, 5, size=(n, 1))], axis=1)[None].astype(np.float32)
        subset = [2, 3, 5, 7, 11, 0]
        y = matrix_from_landmarks(lm, 1, 4, subset, 16, 16, sx, sy)[None]
        opts = flexbuffers.Dumps({"left_rotation_idx": 1, "right_rotation_idx": 4, "output_height": 16,
                                  "output_width": 16, "scale_x": sx, "scale_y": sy, "subset_idxs": subset,
                                  "target_rotation_radians": 0.0})
        xi, yi = c.tensor(lm.shape), c.tensor([1, 4, 4])
        c.op("CUSTOM", [xi], [yi], custom="Landmarks2TransformMatrix", custom_options=bytes(opts))
        out.append((c, lm, y))

    for name, angle, scale, centre in (("transform_tensor_upright", 0.0, 0.7, (6.1, 5.3)),
                                       ("transform_tensor_turned_off_centre", 0.5, 0.9, (3.2, 6.4)),
                                       ("transform_tensor_turned_partly_outside", -1.1, 1.3, (8.7, 2.2))):
        c = Case(name)
        x = values(1, 9, 11, 3)
        oh = ow = 6
        a = scale * np.array([[np.cos(angle), -np.sin(angle)], [np.sin(angle), np.cos(angle)]])
        m = np.eye(4)
        m[:2, :2] = a
        m[:2, 3] = np.array(centre) - a @ np.array([ow / 2, oh / 2])
        m = m.astype(np.float32)
        assert edge_distance(m.astype(np.float64), oh, ow, 9, 11) > 1e-3, name
        y = ref_transform_tensor(x.astype(np.float64), m.astype(np.float64), oh, ow)
        xi, mi, yi = c.tensor(x.shape), c.tensor([1, 4, 4], m), c.tensor([1, oh, ow, 3])
        opts = flexbuffers.Dumps({"output_height": oh, "output_width": ow})
        c.op("CUSTOM", [xi, mi], [yi], custom="TransformTensorBilinear", custom_options=bytes(opts))
        out.append((c, x, y))

    for name, dims in (("transform_landmarks_2d", 2), ("transform_landmarks_3d", 3)):
        c = Case(name)
        lm = values(1, 7, dims) * 8
        m = np.eye(4, dtype=np.float32)
        m[:2, :2] = [[0.8, -0.5], [0.5, 0.8]]
        m[:2, 3] = [3.5, -2.25]
        y = lm.astype(np.float64).copy()
        y[0, :, :2] = lm[0, :, :2] @ m[:2, :2].T + m[:2, 3]
        xi, mi, yi = c.tensor(lm.shape), c.tensor([1, 4, 4], m), c.tensor(lm.shape)
        c.op("CUSTOM", [xi, mi], [yi], custom="TransformLandmarks")
        out.append((c, lm, y))
    return out


def write(case, x, y, out_dir):
    model = Model(case.tensors, case.operators, [0], [case.operators[-1].outputs[0]])
    g = to_onnx.Graph(model, case.name)
    shape = list(x.shape)
    to_onnx.convert(g, g.node("Transpose", ["x"], "in", perm=to_onnx.NCHW_FROM_NHWC) if len(shape) == 4 else "x")
    g.node("Identity", [g.nhwc(model.outputs[0])], "y", outputs=["y"])
    graph = helper.make_graph(g.nodes, case.name, [helper.make_tensor_value_info("x", TensorProto.FLOAT, shape)],
                              [helper.make_tensor_value_info("y", TensorProto.FLOAT, list(y.shape))], g.initializers)
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)], producer_name="vesmor-tests")
    m.ir_version = 8
    onnx.checker.check_model(m)
    with open(os.path.join(out_dir, case.name + ".onnx"), "wb") as f:
        f.write(m.SerializeToString())
    np.asarray(x, np.float32).tofile(os.path.join(out_dir, case.name + ".in"))
    np.asarray(y, np.float32).tofile(os.path.join(out_dir, case.name + ".out"))
    return "%s %s %s" % (case.name, ",".join(map(str, shape)), y.size)


def main():
    out_dir = sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    lines = [write(c, x, y, out_dir) for c, x, y in cases()]
    with open(os.path.join(out_dir, "cases.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
