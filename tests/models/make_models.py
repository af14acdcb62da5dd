#!/usr/bin/python3
"""Writes the tiny stand-in ONNX models that the engine's tests and benchmarks run.

Each model meets the input and output contract of the real one it stands for, with constant or
nearly constant weights chosen so that a test can predict the result:

  face_detector.onnx            "input" [1,128,128,3] -> "regressors" [1,896,16], "classificators" [1,896,1]
                                two overlapping boxes in the middle; logit = 10 * (mean(input) + 0.5)
  face_landmarks_detector.onnx  "input_12" [1,256,256,3] -> "Identity" [1,1434], "Identity_1" [1,1]
                                the canonical face projected into the crop (box 256/1.5 wide, centred),
                                presence logit = 10 * (max(input) - 51/255)
  head_n.onnx                   "images" [1,3,224,384] -> "output0" [1,5,4]: an overlapping pair, a
                                separate box and one below the score threshold
  head_nan.onnx                 the same with a single confident box whose centre x is NaN
  head_luma.onnx                one box in the middle whose score is the mean of the input: a bright
                                frame shows a head, a black one none
  selfie_multiclass.onnx        "input" [1,256,256,3] -> [1,256,256,6]: a nearest-colour classifier
                                (grey background, dark hair, green hand, skin, blue clothes, red object)
  eye_t_flow.onnx, eye_t_extra_flows.onnx   the two naming variants of the eye-contact model
  eye_y_*.onnx                  "x" [2,3,64,128] (and "t" [2,2]) -> "y": 1 - x or x, one cut short
  eye_flow*.onnx                "x" -> "pic" 1 - x, "m" 1 (or half), "flow" (+4, 0), "a" 0.5; one
                                without "a", one with a short "pic"
  identity.onnx                 "x" [n] -> "y", the same values
  student_f32.onnx, student_f16.onnx   "frames" [1,6,64,96] -> "rgb" = planes 0-2, "alpha" = 1
  student_net_f32.onnx, student_net_f16.onnx   a student-sized [1,6,736,576] net of 3x3 convolutions
                                (benchmark only)
  voice/shared, voice/v32|v40|v48[_noref]   the voice chain with named dimensions N, T, P, R, S:
                                contentvec "wav16" [1,N] -> "feats" [1,N/320,8]; rmvpe_mel "wav16"
                                -> "mel" [1,4,N/160]; rmvpe "mel" [1,4,T] -> "salience" [1,T,360];
                                fcpe "wav16" -> "f0" [1,N/160] of 200 Hz; enc_p "phone" [1,P,8],
                                "pitch" int64 [1,P] -> "m_p", "logs_p" [1,4,P]; flow_dec "z_p"
                                [1,4,R], "source" [1,1,S] -> "audio" = "source"; with rvc.json

plus short or malformed variants for the error paths. Run by Debian's /usr/bin/python3 (python3-onnx
1.12 and python3-numpy); opset 17, IR version 8.

Usage: make_models.py OUT_DIR CANONICAL_TABLE_CPP
"""
import json
import os
import re
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17
IR_VERSION = 8
F = TensorProto.FLOAT


def save(graph, path):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)], producer_name="vesmor-tests")
    model.ir_version = IR_VERSION
    onnx.checker.check_model(model)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(model.SerializeToString())
    os.replace(tmp, path)


def const(name, array):
    return helper.make_node("Constant", [], [name], value=numpy_helper.from_array(np.asarray(array), name + "_value"))


# --- face detector ------------------------------------------------------------------------------

def anchors():
    out = []
    for r in range(16):
        for c in range(16):
            out += [((c + 0.5) / 16, (r + 0.5) / 16)] * 2
    for r in range(8):
        for c in range(8):
            out += [((c + 0.5) / 8, (r + 0.5) / 8)] * 6
    return np.array(out, dtype=np.float64)


STRONG_ANCHOR = (7 * 16 + 7) * 2  # centre (0.46875, 0.46875)


def detector_boxes():
    """Two overlapping square boxes around the middle of the detector input, in [0, 1] units:
    (centre x, centre y, side, eye 0 x, eye 0 y, eye 1 x, eye 1 y, logit offset)."""
    return [
        (STRONG_ANCHOR, (0.5, 0.5, 0.40, 0.42, 0.45, 0.58, 0.45, 0.0)),
        (STRONG_ANCHOR + 1, (0.51, 0.5, 0.42, 0.43, 0.45, 0.59, 0.45, -1.0)),
    ]


def face_detector(path, scores=896, regressor_anchors=896):
    a = anchors()
    regressors = np.zeros((1, regressor_anchors, 16), dtype=np.float32)
    weight = np.zeros((1, scores, 1), dtype=np.float32)
    offset = np.full((1, scores, 1), -20.0, dtype=np.float32)
    for j, (cx, cy, side, e0x, e0y, e1x, e1y, logit) in detector_boxes():
        ax, ay = a[j]
        if j < regressor_anchors:
            regressors[0, j, :8] = [(cx - ax) * 128, (cy - ay) * 128, side * 128, side * 128,
                                    (e0x - ax) * 128, (e0y - ay) * 128, (e1x - ax) * 128, (e1y - ay) * 128]
        if j < scores:
            weight[0, j, 0] = 1.0
            offset[0, j, 0] = logit
    nodes = [
        helper.make_node("ReduceMean", ["input"], ["mean"], keepdims=0),
        const("b", np.float32(-0.5)),
        helper.make_node("Sub", ["mean", "b"], ["centred"]),
        const("gain", np.float32(10.0)),
        helper.make_node("Mul", ["centred", "gain"], ["logit"]),
        const("weight", weight),
        helper.make_node("Mul", ["weight", "logit"], ["scaled"]),
        const("offset", offset),
        helper.make_node("Add", ["scaled", "offset"], ["classificators"]),
        const("regressors", regressors),
    ]
    graph = helper.make_graph(
        nodes, "face_detector",
        [helper.make_tensor_value_info("input", F, [1, 128, 128, 3])],
        [helper.make_tensor_value_info("regressors", F, [1, regressor_anchors, 16]),
         helper.make_tensor_value_info("classificators", F, [1, scores, 1])])
    save(graph, path)


# --- face landmarks -----------------------------------------------------------------------------

def canonical_points(table_cpp):
    text = open(table_cpp, encoding="utf-8").read()
    block = text.split("kCanonicalPoints", 1)[1].split("kCanonicalTriangles", 1)[0]
    number = r"(-?[0-9.]+(?:e[-+]?[0-9]+)?)f"
    rows = re.findall(r"\{" + number + r", " + number + r", " + number + r"\}", block)
    points = np.array([[float(v) for v in row] for row in rows], dtype=np.float64)
    if points.shape != (468, 3):
        raise SystemExit("%s: expected 468 canonical rows, found %d" % (table_cpp, len(points)))
    return points


def projected_landmarks(points):
    """478 points (x, y, z) in pixels of the 256 crop: the canonical face seen from the front (image y
    down), its box 256/1.5 wide on its longer side and centred, with irises from the eye corners."""
    u = points[:, 0]
    v = -points[:, 1]
    k = (256.0 / 1.5) / max(u.max() - u.min(), v.max() - v.min())
    cu = (u.max() + u.min()) / 2
    cv = (v.max() + v.min()) / 2
    xy = np.stack([128 + k * (u - cu), 128 + k * (v - cv), k * points[:, 2]], axis=1)
    irises = []
    for a, b in ((33, 133), (263, 362)):
        centre = (xy[a] + xy[b]) / 2
        r = 0.15 * np.linalg.norm(xy[a][:2] - xy[b][:2])
        irises.append(centre)
        for dx, dy in ((r, 0), (0, -r), (-r, 0), (0, r)):
            irises.append(centre + np.array([dx, dy, 0]))
    return np.concatenate([xy, np.array(irises)]).astype(np.float32)


PRESENCE_LEVEL = np.float32(51) / np.float32(255)  # a uniform byte 51 gives presence exactly 0.5


def face_landmarks(path, points, identity_values=1434, presence_values=1):
    identity = projected_landmarks(points).reshape(1, -1)[:, :identity_values]
    nodes = [const("Identity", identity)]
    if presence_values > 0:
        nodes += [
            helper.make_node("ReduceMax", ["input_12"], ["max"], keepdims=0),
            const("level", PRESENCE_LEVEL),
            helper.make_node("Sub", ["max", "level"], ["centred"]),
            const("gain", np.float32(10.0)),
            helper.make_node("Mul", ["centred", "gain"], ["logit"]),
            const("shape", np.array([1, 1], dtype=np.int64)),
            helper.make_node("Reshape", ["logit", "shape"], ["Identity_1"]),
        ]
    else:
        nodes += [const("Identity_1", np.zeros((1, 0), dtype=np.float32))]
    graph = helper.make_graph(
        nodes, "face_landmarks",
        [helper.make_tensor_value_info("input_12", F, [1, 256, 256, 3])],
        [helper.make_tensor_value_info("Identity", F, list(identity.shape)),
         helper.make_tensor_value_info("Identity_1", F, [1, presence_values])])
    save(graph, path)


# --- head detector ------------------------------------------------------------------------------

HEAD_BOXES = [  # centre x, centre y, width, height (input pixels), score
    (192, 112, 100, 120, 0.9),
    (217, 112, 100, 120, 0.8),  # overlaps the first by 0.6: suppressed
    (60, 50, 40, 40, 0.5),      # apart from the others: kept
    (300, 150, 40, 40, 0.1),    # below the score threshold
]


def head_detector(path, rows=5, rank=3, dtype=np.float32, boxes=HEAD_BOXES):
    out = np.array(boxes, dtype=np.float64).T[:rows].astype(dtype)
    if rank == 3:
        out = out[np.newaxis]
    elem = TensorProto.FLOAT if dtype == np.float32 else TensorProto.DOUBLE
    nodes = [
        helper.make_node("ReduceMean", ["images"], ["unused"], keepdims=0),
        const("output0", out),
    ]
    graph = helper.make_graph(
        nodes, "head_n",
        [helper.make_tensor_value_info("images", F, [1, 3, 224, 384])],
        [helper.make_tensor_value_info("output0", elem, list(out.shape))])
    save(graph, path)


def head_by_luma(path):
    # output0[0, :, 0] = (192, 112, 100, 120, 0) + (0, 0, 0, 0, mean(images))
    nodes = [
        helper.make_node("ReduceMean", ["images"], ["mean"], keepdims=0),
        const("base", np.array([[[192], [112], [100], [120], [0]]], dtype=np.float32)),
        const("pick", np.array([[[0], [0], [0], [0], [1]]], dtype=np.float32)),
        helper.make_node("Mul", ["mean", "pick"], ["score"]),
        helper.make_node("Add", ["base", "score"], ["output0"]),
    ]
    graph = helper.make_graph(
        nodes, "head_luma",
        [helper.make_tensor_value_info("images", F, [1, 3, 224, 384])],
        [helper.make_tensor_value_info("output0", F, [1, 5, 1])])
    save(graph, path)


# --- occluder -----------------------------------------------------------------------------------

# Class centres in the model's input scale (byte / 127.5 - 1): background grey, hair dark, body skin
# (a hand) green, face skin, clothes blue, other objects red.
OCCLUDER_CENTRES = np.array([
    [0.0, 0.0, 0.0],
    [-0.8, -0.8, -0.8],
    [-1.0, 1.0, -1.0],
    [220 / 127.5 - 1, 170 / 127.5 - 1, 140 / 127.5 - 1],
    [-1.0, -1.0, 1.0],
    [1.0, -1.0, -1.0],
])


def occluder(path, classes=6, layout="nhwc"):
    gain = 20.0
    centres = OCCLUDER_CENTRES[:classes]
    weight = (gain * centres.T).astype(np.float32)                    # 3 x classes
    bias = (-gain * 0.5 * (centres ** 2).sum(axis=1)).astype(np.float32)
    nodes = [
        const("weight", weight),
        helper.make_node("MatMul", ["input", "weight"], ["product"]),
        const("bias", bias),
    ]
    if layout == "nhwc":
        nodes.append(helper.make_node("Add", ["product", "bias"], ["segmentation"]))
        shape = [1, 256, 256, classes]
    else:
        nodes.append(helper.make_node("Add", ["product", "bias"], ["logits"]))
        nodes.append(helper.make_node("Transpose", ["logits"], ["segmentation"], perm=[0, 3, 1, 2]))
        shape = [1, classes, 256, 256]
    graph = helper.make_graph(
        nodes, "selfie_multiclass",
        [helper.make_tensor_value_info("input", F, [1, 256, 256, 3])],
        [helper.make_tensor_value_info("segmentation", F, shape)])
    save(graph, path)


# --- student look models ------------------------------------------------------------------------

H16 = TensorProto.FLOAT16
STUDENT_H, STUDENT_W = 64, 96


def student_graph(path, nodes, inputs, outputs, initializers=()):
    save(helper.make_graph(nodes, "student", inputs, outputs, list(initializers)), path)


def student_slice(path, dtype=F, rgb="rgb", alpha="alpha", extra_rgb=0, output_dtype=None):
    """"rgb" = planes 0-2 of "frames" (the current crop); "alpha" = 1. With extra_rgb, "rgb" is the
    flattened planes plus that many zeros; output_dtype casts both outputs."""
    h, w = STUDENT_H, STUDENT_W
    out_dtype = dtype if output_dtype is None else output_dtype
    np_dtype = np.float16 if dtype == H16 else np.float32
    nodes = [
        const("starts", np.array([0], np.int64)), const("ends", np.array([3], np.int64)),
        const("axes", np.array([1], np.int64)),
        helper.make_node("Slice", ["frames", "starts", "ends", "axes"], ["planes"]),
        const("ones", np.ones((1, 1, h, w), np_dtype)),
    ]
    rgb_shape = [1, 3, h, w]
    planes = "planes"
    if extra_rgb:
        nodes += [const("flat_shape", np.array([-1], np.int64)),
                  helper.make_node("Reshape", ["planes", "flat_shape"], ["flat"]),
                  const("extra", np.zeros(extra_rgb, np_dtype)),
                  helper.make_node("Concat", ["flat", "extra"], ["longer"], axis=0)]
        planes = "longer"
        rgb_shape = [3 * h * w + extra_rgb]
    if out_dtype == dtype:
        nodes += [helper.make_node("Identity", [planes], [rgb]), helper.make_node("Identity", ["ones"], [alpha])]
    else:
        nodes += [helper.make_node("Cast", [planes], [rgb], to=out_dtype),
                  helper.make_node("Cast", ["ones"], [alpha], to=out_dtype)]
    student_graph(path, nodes, [helper.make_tensor_value_info("frames", dtype, [1, 6, h, w])],
                  [helper.make_tensor_value_info(rgb, out_dtype, rgb_shape),
                   helper.make_tensor_value_info(alpha, out_dtype, [1, 1, h, w])])


def student_input_shape(path, shape):
    """A student whose only input has the given shape (names for dynamic dimensions)."""
    nodes = [helper.make_node("Identity", ["frames"], ["rgb"]), helper.make_node("Identity", ["frames"], ["alpha"])]
    student_graph(path, nodes, [helper.make_tensor_value_info("frames", F, shape)],
                  [helper.make_tensor_value_info("rgb", F, shape), helper.make_tensor_value_info("alpha", F, shape)])


def student_net(path, dtype, h=736, w=576, channels=16, seed=7):
    """A student-sized net for the benchmark: three 3x3 convolutions with seeded weights, "rgb" by
    tanh of three channels and "alpha" by the sigmoid of the fourth."""
    rng = np.random.default_rng(seed)
    np_dtype = np.float16 if dtype == H16 else np.float32
    layers = [(6, channels), (channels, channels), (channels, 4)]
    nodes, inits = [], []
    x = "frames"
    for k, (cin, cout) in enumerate(layers):
        weight = (rng.standard_normal((cout, cin, 3, 3)) / np.sqrt(cin * 9)).astype(np_dtype)
        bias = (rng.standard_normal(cout) * 0.1).astype(np_dtype)
        inits += [numpy_helper.from_array(weight, f"w{k}"), numpy_helper.from_array(bias, f"b{k}")]
        nodes.append(helper.make_node("Conv", [x, f"w{k}", f"b{k}"], [f"c{k}"], pads=[1, 1, 1, 1]))
        x = f"c{k}"
        if k + 1 < len(layers):
            nodes.append(helper.make_node("Relu", [x], [f"r{k}"]))
            x = f"r{k}"
    nodes += [
        const("s0", np.array([0], np.int64)), const("s3", np.array([3], np.int64)),
        const("s4", np.array([4], np.int64)), const("axis1", np.array([1], np.int64)),
        helper.make_node("Slice", [x, "s0", "s3", "axis1"], ["rgb_raw"]),
        helper.make_node("Slice", [x, "s3", "s4", "axis1"], ["alpha_raw"]),
        helper.make_node("Tanh", ["rgb_raw"], ["rgb"]),
        helper.make_node("Sigmoid", ["alpha_raw"], ["alpha"]),
    ]
    student_graph(path, nodes, [helper.make_tensor_value_info("frames", dtype, [1, 6, h, w])],
                  [helper.make_tensor_value_info("rgb", dtype, [1, 3, h, w]),
                   helper.make_tensor_value_info("alpha", dtype, [1, 1, h, w])], inits)


def student_models(p):
    student_slice(p("student_f32.onnx"))
    student_slice(p("student_f16.onnx"), dtype=H16)
    student_slice(p("student_out_alpha.onnx"), rgb="out")
    student_slice(p("student_rgb_mask.onnx"), alpha="mask")
    student_slice(p("student_out_mask.onnx"), rgb="out", alpha="mask")
    student_slice(p("student_long_rgb.onnx"), extra_rgb=1)
    student_slice(p("student_f16_f32_outputs.onnx"), dtype=H16, output_dtype=F)
    student_input_shape(p("student_250_wide.onnx"), [1, 6, 256, 250])
    student_input_shape(p("student_3_planes.onnx"), [1, 3, 256, 256])
    student_input_shape(p("student_dynamic.onnx"), [1, 6, "height", "width"])
    student_input_shape(p("student_3d.onnx"), [6, 256, 256])
    student_net(p("student_net_f32.onnx"), F)
    student_net(p("student_net_f16.onnx"), H16)


# --- small ones ---------------------------------------------------------------------------------

def eye_names(path, t_name, flow_name):
    nodes = [helper.make_node("Identity", ["x"], ["y"]), helper.make_node("Identity", [t_name], [flow_name])]
    graph = helper.make_graph(
        nodes, "eye_contact",
        [helper.make_tensor_value_info("x", F, [2, 3, 64, 128]), helper.make_tensor_value_info(t_name, F, [2, 2])],
        [helper.make_tensor_value_info("y", F, [2, 3, 64, 128]), helper.make_tensor_value_info(flow_name, F, [2, 2])])
    save(graph, path)


# --- eye contact ----------------------------------------------------------------------------------

EYE_X = [2, 3, 64, 128]


def eye_inputs(with_t):
    inputs = [helper.make_tensor_value_info("x", F, EYE_X)]
    if with_t:
        inputs.append(helper.make_tensor_value_info("t", F, [2, 2]))
    return inputs


def eye_one_output(path, inverse=True, with_t=False, y_values=None):
    """"y" = 1 - x (or x). With "t": the input is required but multiplied by 0 into the result. With
    `y_values`, "y" is flattened and cut to that many values."""
    if inverse:
        nodes = [const("one", np.float32(1.0)), helper.make_node("Sub", ["one", "x"], ["picture"])]
    else:
        nodes = [helper.make_node("Identity", ["x"], ["picture"])]
    result = "picture"
    if with_t:
        nodes += [const("zero", np.float32(0.0)), helper.make_node("ReduceSum", ["t"], ["t_sum"], keepdims=0),
                  helper.make_node("Mul", ["t_sum", "zero"], ["t_none"]),
                  helper.make_node("Add", [result, "t_none"], ["with_t"])]
        result = "with_t"
    shape = EYE_X
    if y_values is not None:
        nodes += [const("flat", np.array([-1], dtype=np.int64)), helper.make_node("Reshape", [result, "flat"], ["flat_y"]),
                  const("starts", np.array([0], dtype=np.int64)), const("ends", np.array([y_values], dtype=np.int64)),
                  helper.make_node("Slice", ["flat_y", "starts", "ends"], ["cut_y"])]
        result, shape = "cut_y", [y_values]
    nodes.append(helper.make_node("Identity", [result], ["y"]))
    graph = helper.make_graph(nodes, "eye_contact", eye_inputs(with_t), [helper.make_tensor_value_info("y", F, shape)])
    save(graph, path)


EYE_FLOW_COLUMNS = 4.0  # the "flow" stand-in moves every sample 4 patch columns, 0 rows
EYE_WARP_SHARE = 0.5    # its "a"


def eye_four_outputs(path, half_mask=False, with_a=True, pic_values=None):
    """"pic" = 1 - x, "m" = 1 (or 1 on the left half of each patch, 0 on the right), "flow" = (+4
    columns, 0 rows) everywhere, "a" = 0.5."""
    plane = [2, 1, 64, 128]
    nodes = [const("one", np.float32(1.0)), helper.make_node("Sub", ["one", "x"], ["picture"])]
    pic_shape = EYE_X
    if pic_values is None:
        nodes.append(helper.make_node("Identity", ["picture"], ["pic"]))
    else:
        nodes += [const("flat", np.array([-1], dtype=np.int64)),
                  helper.make_node("Reshape", ["picture", "flat"], ["flat_pic"]),
                  const("starts", np.array([0], dtype=np.int64)), const("ends", np.array([pic_values], dtype=np.int64)),
                  helper.make_node("Slice", ["flat_pic", "starts", "ends"], ["pic"])]
        pic_shape = [pic_values]
    if half_mask:
        mask = np.zeros(plane, dtype=np.float32)
        mask[..., :64] = 1.0
        nodes.append(const("m", mask))
    else:
        nodes += [const("plane_shape", np.array(plane, dtype=np.int64)),
                  helper.make_node("Expand", ["one", "plane_shape"], ["m"])]
    flow = np.zeros([2, 2, 64, 128], dtype=np.float32)
    flow[:, 0] = EYE_FLOW_COLUMNS
    nodes.append(const("flow", flow))
    outputs = [helper.make_tensor_value_info("pic", F, pic_shape), helper.make_tensor_value_info("m", F, plane),
               helper.make_tensor_value_info("flow", F, [2, 2, 64, 128])]
    if with_a:
        nodes += [const("a_value", np.float32(EYE_WARP_SHARE)), const("a_shape", np.array(plane, dtype=np.int64)),
                  helper.make_node("Expand", ["a_value", "a_shape"], ["a"])]
        outputs.append(helper.make_tensor_value_info("a", F, plane))
    graph = helper.make_graph(nodes, "eye_contact", eye_inputs(False), outputs)
    save(graph, path)


def identity(path):
    graph = helper.make_graph(
        [helper.make_node("Identity", ["x"], ["y"])], "identity",
        [helper.make_tensor_value_info("x", F, ["n"])], [helper.make_tensor_value_info("y", F, ["n"])])
    save(graph, path)


# --- voice chain -------------------------------------------------------------------------------

VOICE_C = 8      # content channels
VOICE_M = 4      # mel bins of the stand-in front end
VOICE_IC = 4     # inter_channels of the stand-in voices
I64 = TensorProto.INT64


def frames_of(x, name, hop, out):
    """[1, N] -> [1, N/hop, hop]"""
    return [const(name + "_shape", np.array([1, -1, hop], np.int64)),
            helper.make_node("Reshape", [x, name + "_shape"], [out])]


def contentvec(path, rank=3, initializer=False):
    """initializer: the weight as a graph initializer (as exporters write weights), not a Constant node."""
    w = np.tile((np.arange(VOICE_C, dtype=np.float32) + 1.0) / 320.0, (320, 1))
    if initializer:
        # Cosines of 75, 150, 225 ... Hz over the frame: features that follow a voice's spectrum,
        # with weights an 8-bit copy has to round.
        r = np.arange(320, dtype=np.float64)[:, None] + 0.5
        w = (np.cos(np.pi * r * 3 * (np.arange(VOICE_C) + 1) / 320.0) / 32.0).astype(np.float32)
    nodes = frames_of("wav16", "cv", 320, "frames") + ([] if initializer else [const("w", w)]) + [
        helper.make_node("MatMul", ["frames", "w"], ["mm"])]
    if rank == 3:
        nodes.append(helper.make_node("Identity", ["mm"], ["feats"]))
        out_shape = [1, "F", VOICE_C]
    else:
        nodes += [const("flat", np.array([-1, VOICE_C], np.int64)), helper.make_node("Reshape", ["mm", "flat"], ["feats"])]
        out_shape = ["F", VOICE_C]
    graph = helper.make_graph(nodes, "contentvec", [helper.make_tensor_value_info("wav16", F, [1, "N"])],
                              [helper.make_tensor_value_info("feats", F, out_shape)],
                              [numpy_helper.from_array(w, "w")] if initializer else [])
    save(graph, path)


def rmvpe_mel(path):
    w = np.full((160, VOICE_M), 1.0 / 160.0, np.float32)
    nodes = frames_of("wav16", "mel", 160, "frames") + [
        const("w", w), helper.make_node("MatMul", ["frames", "w"], ["mm"]),
        helper.make_node("Transpose", ["mm"], ["mel"], perm=[0, 2, 1])]
    graph = helper.make_graph(nodes, "rmvpe_mel", [helper.make_tensor_value_info("wav16", F, [1, "N"])],
                              [helper.make_tensor_value_info("mel", F, [1, VOICE_M, "T"])])
    save(graph, path)


def rmvpe(path, bins=360):
    # Bin 100 rises with the mel's first row; every other bin stays at sigmoid(-10).
    w = np.zeros((VOICE_M, bins), np.float32)
    w[0, min(100, bins - 1)] = 400.0
    b = np.full((bins,), -10.0, np.float32)
    nodes = [helper.make_node("Transpose", ["mel"], ["t"], perm=[0, 2, 1]), const("w", w), const("b", b),
             helper.make_node("MatMul", ["t", "w"], ["mm"]), helper.make_node("Add", ["mm", "b"], ["z"]),
             helper.make_node("Sigmoid", ["z"], ["salience"])]
    graph = helper.make_graph(nodes, "rmvpe", [helper.make_tensor_value_info("mel", F, [1, VOICE_M, "T"])],
                              [helper.make_tensor_value_info("salience", F, [1, "T", bins])])
    save(graph, path)


def fcpe(path, hz=200.0, out_name="f0", empty=False):
    nodes = frames_of("wav16", "fc", 160, "frames") + [
        helper.make_node("ReduceMean", ["frames"], ["sum"], axes=[2], keepdims=0),
        const("zero", np.float32(0.0)), const("hz", np.float32(hz)),
        helper.make_node("Mul", ["sum", "zero"], ["z"]), helper.make_node("Add", ["z", "hz"], ["hz_frames"])]
    if empty:
        nodes += [const("none", np.array([0], np.int64)), const("start", np.array([0], np.int64)),
                  const("axis", np.array([1], np.int64)),
                  helper.make_node("Slice", ["hz_frames", "start", "none", "axis"], [out_name])]
    else:
        nodes.append(helper.make_node("Identity", ["hz_frames"], [out_name]))
    graph = helper.make_graph(nodes, "fcpe", [helper.make_tensor_value_info("wav16", F, [1, "N"])],
                              [helper.make_tensor_value_info(out_name, F, [1, None])])
    save(graph, path)


def enc_p(path, channels=VOICE_IC):
    # m_p = [phone, pitch] @ w (channels x frames); logs_p = -3 everywhere.
    w = np.zeros((VOICE_C + 1, channels), np.float32)
    w[:VOICE_C, :] = 0.01
    w[VOICE_C, :] = 0.001
    nodes = [helper.make_node("Cast", ["pitch"], ["pf"], to=F),
             const("axes", np.array([2], np.int64)), helper.make_node("Unsqueeze", ["pf", "axes"], ["pf3"]),
             helper.make_node("Concat", ["phone", "pf3"], ["x"], axis=2), const("w", w),
             helper.make_node("MatMul", ["x", "w"], ["mm"]),
             helper.make_node("Transpose", ["mm"], ["m_p"], perm=[0, 2, 1]),
             const("zero", np.float32(0.0)), const("minus3", np.float32(-3.0)),
             helper.make_node("Mul", ["m_p", "zero"], ["z"]), helper.make_node("Add", ["z", "minus3"], ["logs_p"])]
    graph = helper.make_graph(
        nodes, "enc_p",
        [helper.make_tensor_value_info("phone", F, [1, "P", VOICE_C]), helper.make_tensor_value_info("pitch", I64, [1, "P"])],
        [helper.make_tensor_value_info("m_p", F, [1, channels, "P"]), helper.make_tensor_value_info("logs_p", F, [1, channels, "P"])])
    save(graph, path)


def flow_dec(path, out_name="audio", short=False, dtype=F):
    nodes = []
    src = "source"
    if short:
        nodes += [const("start", np.array([1], np.int64)), const("end", np.array([2**62], np.int64)),
                  const("axis", np.array([2], np.int64)), helper.make_node("Slice", ["source", "start", "end", "axis"], ["cut"])]
        src = "cut"
    if dtype != F:
        nodes.append(helper.make_node("Cast", [src], [out_name], to=dtype))
    else:
        nodes.append(helper.make_node("Identity", [src], [out_name]))
    graph = helper.make_graph(
        nodes, "flow_dec",
        [helper.make_tensor_value_info("z_p", F, [1, VOICE_IC, "R"]), helper.make_tensor_value_info("source", F, [1, 1, "S"])],
        [helper.make_tensor_value_info(out_name, dtype, [1, 1, None])])
    save(graph, path)


def rvc_json(path, sr, reference=True):
    config = {"sr": sr, "upp": sr // 100, "inter_channels": VOICE_IC, "sine_amp": 0.1, "noise_std": 0.003,
              "source_w": 1.0, "source_b": 0.0, "f0_min": 77.0, "f0_max": 1064.0, "prior_scale": 0.5}
    if reference:
        config["corpus_f0_hz"] = 180.0
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        import json
        json.dump(config, f, indent=2)


def voices(p):
    contentvec(p("voice", "shared", "contentvec.onnx"))
    fcpe(p("voice", "shared", "fcpe.onnx"))
    rmvpe_mel(p("voice", "rmvpe", "rmvpe_mel.onnx"))
    rmvpe(p("voice", "rmvpe", "rmvpe.onnx"))
    for sr in (32000, 40000, 48000):
        for ref in (True, False):
            folder = "v%d" % (sr // 1000) + ("" if ref else "_noref")
            rvc_json(p("voice", folder, "rvc.json"), sr, ref)
            enc_p(p("voice", folder, "enc_p.onnx"))
            flow_dec(p("voice", folder, "flow_dec.onnx"))
    # Odd variants, each alone in a folder searched before the good ones.
    fcpe(p("voice", "fcpe_0hz", "fcpe.onnx"), hz=0.0)
    fcpe(p("voice", "fcpe_empty", "fcpe.onnx"), empty=True)
    fcpe(p("voice", "fcpe_misnamed", "fcpe.onnx"), out_name="pitch")
    contentvec(p("voice", "contentvec_rank2", "contentvec.onnx"), rank=2)
    contentvec(p("voice", "contentvec_initializer", "contentvec.onnx"), initializer=True)
    rmvpe(p("voice", "rmvpe_short", "rmvpe.onnx"), bins=300)
    enc_p(p("voice", "enc_p_short", "enc_p.onnx"), channels=VOICE_IC - 1)
    flow_dec(p("voice", "flow_dec_short", "flow_dec.onnx"), short=True)
    flow_dec(p("voice", "flow_dec_misnamed", "flow_dec.onnx"), out_name="wave")
    flow_dec(p("voice", "flow_dec_double", "flow_dec.onnx"), dtype=TensorProto.DOUBLE)


# --- place model ----------------------------------------------------------------------------------

PLACE_DIM = 384
PLACE_SIDE = 224
PLACE_PATCH = 14
PLACE_MEAN = np.array([0.485, 0.456, 0.406], dtype=np.float32)
PLACE_STD = np.array([0.229, 0.224, 0.225], dtype=np.float32)
PLACE_BOX = (0.40, 0.25, 0.60, 0.55)   # the fixture's face box


def place_weights(dim):
    rng = np.random.default_rng(1234)
    weights = rng.standard_normal((dim, 3, PLACE_PATCH, PLACE_PATCH)).astype(np.float32) * np.float32(0.02)
    bias = rng.standard_normal(dim).astype(np.float32) * np.float32(0.1)
    cls = rng.standard_normal((1, 1, dim)).astype(np.float32)
    registers = rng.standard_normal((1, 4, dim)).astype(np.float32)
    return weights, bias, cls, registers


def place_model(path, registers=0, cls=True, dim=PLACE_DIM):
    """A stand-in with the place model's interface: a 14x14 stride-14 convolution gives one token per
    cell of the 16 x 16 grid; a constant class token and `registers` constant tokens go before them
    ("last_hidden_state" [1, 1 + registers + 256, dim]). Without `cls` only the 256 cell tokens."""
    weights, bias, cls_token, register_tokens = place_weights(dim)
    nodes = [
        const("w", weights), const("b", bias),
        helper.make_node("Conv", ["pixel_values", "w", "b"], ["grid"], kernel_shape=[PLACE_PATCH, PLACE_PATCH],
                         strides=[PLACE_PATCH, PLACE_PATCH]),
        const("flat_shape", np.array([1, dim, 256], dtype=np.int64)),
        helper.make_node("Reshape", ["grid", "flat_shape"], ["flat"]),
        helper.make_node("Transpose", ["flat"], ["cells"], perm=[0, 2, 1]),
    ]
    parts = []
    if cls:
        nodes.append(const("cls", cls_token))
        parts.append("cls")
    if registers:
        nodes.append(const("registers", register_tokens[:, :registers, :]))
        parts.append("registers")
    parts.append("cells")
    nodes.append(helper.make_node("Concat", parts, ["last_hidden_state"], axis=1))
    tokens = (1 if cls else 0) + registers + 256
    graph = helper.make_graph(
        nodes, "place",
        [helper.make_tensor_value_info("pixel_values", F, [1, 3, PLACE_SIDE, PLACE_SIDE])],
        [helper.make_tensor_value_info("last_hidden_state", F, [1, tokens, dim])])
    save(graph, path)


def place_fixture_picture(width=320, height=180):
    y, x = np.mgrid[0:height, 0:width]
    r = (x * 7 + y * 3) % 256
    g = (x * 2 + y * 5 + 40) % 256
    b = ((x // 16) * 37 + (y // 12) * 23) % 256
    return np.stack([r, g, b], axis=-1).astype(np.uint8)


def place_taps(source):
    i = np.arange(PLACE_SIDE, dtype=np.float32)
    at = (i + np.float32(0.5)) * np.float32(source) / np.float32(PLACE_SIDE) - np.float32(0.5)
    at = np.clip(at, np.float32(0), np.float32(source - 1)).astype(np.float32)
    near = at.astype(np.int64)
    far = np.minimum(near + 1, source - 1)
    return near, far, (at - near.astype(np.float32)).astype(np.float32)


def place_input(picture):
    """The model input as the app prepares it, in single precision and in the same order."""
    h, w, _ = picture.shape
    rn, rf, fy = place_taps(h)
    cn, cf, fx = place_taps(w)
    p = picture.astype(np.float32)
    one = np.float32(1)
    fx_ = fx[None, :, None]
    upper = (one - fx_) * p[rn][:, cn] + fx_ * p[rn][:, cf]
    lower = (one - fx_) * p[rf][:, cn] + fx_ * p[rf][:, cf]
    fy_ = fy[:, None, None]
    v = ((one - fy_) * upper + fy_ * lower) / np.float32(255)
    v = (v - PLACE_MEAN) / PLACE_STD
    return v.transpose(2, 0, 1).astype(np.float32)


def place_cells(picture):
    weights, bias, _, _ = place_weights(PLACE_DIM)
    x = place_input(picture).astype(np.float64)
    patches = x.reshape(3, 16, PLACE_PATCH, 16, PLACE_PATCH).transpose(1, 3, 0, 2, 4).reshape(256, -1)
    return patches @ weights.reshape(PLACE_DIM, -1).astype(np.float64).T + bias.astype(np.float64)


def place_person_boxes(box):
    x0, y0, x1, y1 = box
    w, h = x1 - x0, y1 - y0
    cx = (x0 + x1) / 2
    return [(x0 - 0.25 * w, y0 - 0.25 * h, x1 + 0.25 * w, y1 + 0.25 * h), (cx - 1.4 * w, y1, cx + 1.4 * w, 1.0)]


def place_room_mask(box):
    boxes = place_person_boxes(box)
    mask = []
    for k in range(256):
        x, y = (k % 16 + 0.5) / 16, (k // 16 + 0.5) / 16
        mask.append(not any(b[0] < x < b[2] and b[1] < y < b[3] for b in boxes))
    return np.array(mask)


def place_expected(picture_path, expected_path):
    picture = place_fixture_picture()
    with open(picture_path, "wb") as f:
        f.write(picture.tobytes())
    cells = place_cells(picture)
    room = place_room_mask(PLACE_BOX)
    unit = lambda v: v / np.linalg.norm(v)
    expected = {
        "width": picture.shape[1], "height": picture.shape[0], "box": list(PLACE_BOX),
        "room": unit(cells[room].sum(axis=0)).tolist(),
        "person": unit(cells[~room].sum(axis=0)).tolist(),
        "room_cells": int(room.sum()),
    }
    with open(expected_path, "w") as f:
        json.dump(expected, f)


def place_models(p):
    place_model(p("place", "place_standin.onnx"))
    place_model(p("place", "place_registers.onnx"), registers=4)
    place_model(p("place", "place_no_cls.onnx"), cls=False)
    place_model(p("place", "place_wide.onnx"), dim=PLACE_DIM + 1)
    place_expected(p("place", "fixture_320x180.rgb"), p("place", "expected.json"))


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    out, table = sys.argv[1], sys.argv[2]
    points = canonical_points(table)
    p = lambda *parts: os.path.join(out, *parts)

    face_detector(p("face_detector.onnx"))
    face_detector(p("face_detector_short_scores.onnx"), scores=895)
    face_detector(p("face_detector_short_regressors.onnx"), regressor_anchors=895)
    face_landmarks(p("face_landmarks_detector.onnx"), points)
    face_landmarks(p("face_landmarks_short_points.onnx"), points, identity_values=1433)
    face_landmarks(p("face_landmarks_no_presence.onnx"), points, presence_values=0)
    head_detector(p("head_n.onnx"))
    head_detector(p("head_rank2.onnx"), rank=2)
    head_detector(p("head_short.onnx"), rows=4)
    head_detector(p("head_double.onnx"), dtype=np.float64)
    head_detector(p("head_nan.onnx"), boxes=[(float("nan"), 112, 100, 120, 0.9)])
    head_by_luma(p("head_luma.onnx"))
    student_models(p)
    occluder(p("selfie_multiclass.onnx"))
    occluder(p("occluder_nchw", "selfie_multiclass.onnx"), layout="nchw")
    occluder(p("occluder_wrong_size", "selfie_multiclass.onnx"), classes=5)
    eye_names(p("eye_t_flow.onnx"), "t", "flow")
    eye_names(p("eye_t_extra_flows.onnx"), "t_extra", "flows")
    eye_one_output(p("eye_y_inverse.onnx"))
    eye_one_output(p("eye_y_same.onnx"), inverse=False)
    eye_one_output(p("eye_y_inverse_t.onnx"), with_t=True)
    eye_one_output(p("eye_y_same_t.onnx"), inverse=False, with_t=True)
    eye_one_output(p("eye_y_short.onnx"), y_values=2 * 3 * 64 * 128 - 1)
    eye_four_outputs(p("eye_flow.onnx"))
    eye_four_outputs(p("eye_flow_half_mask.onnx"), half_mask=True)
    eye_four_outputs(p("eye_flow_no_a.onnx"), with_a=False)
    eye_four_outputs(p("eye_flow_short_pic.onnx"), pic_values=2 * 3 * 64 * 128 - 1)
    identity(p("identity.onnx"))
    place_models(p)
    voices(p)
    with open(p("not_a_model.onnx"), "wb") as f:
        f.write(b"this is not an ONNX model\n")


if __name__ == "__main__":
    main()
