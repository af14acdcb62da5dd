#!/usr/bin/python3
"""Builds face_detector.onnx and face_landmarks_detector.onnx from the published face models.

The models come from the npm package @mediapipe/face_mesh (Apache License 2.0): its packed-assets file
holds the TFLite files at the byte ranges its loader script lists. The converted files meet the
tracker's contracts:

  face_detector.onnx            "input" [1,128,128,3] (pixel / 127.5 - 1) -> "regressors" [1,896,16],
                                "classificators" [1,896,1]; face_detection_short_range as it stands.
  face_landmarks_detector.onnx  "input_12" [1,256,256,3] (pixel / 255) -> "Identity" [1,1434] (478 x
                                (x, y, z) in pixels of the 256 crop), "Identity_1" [1,1] (presence
                                logit); face_landmark_with_attention behind a resize to its 192 input,
                                its refined lips and eyes put in place of the mesh points they refine,
                                and the ten iris points appended (468-472 and 473-477) with the mean z
                                of their eye's contour.

Every byte range and tensor is checked against the files; any surprise fails with a message and no
output is written. Run by Debian's /usr/bin/python3 (python3-onnx, python3-numpy, python3-flatbuffers).

Usage: convert_face_models.py PACKAGE_DIR OUT_DIR
"""
import json
import os
import re
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import to_onnx  # noqa: E402
from tflite import TfliteError, read_model  # noqa: E402

OPSET = 17
IR_VERSION = 8
DETECTOR_ASSET = "face_detection_short_range.tflite"
LANDMARK_ASSET = "face_landmark_with_attention.tflite"
CROP = 256          # the landmark input of the contract
EYE_CONTOUR = 16    # the first points of each eye's refinement list ring the eye


def asset_ranges(loader_js, data_size):
    """{file name: (start, end)} from the loader script's package listing, checked against the size of
    the packed data file."""
    match = re.search(r'loadPackage\((\{"files":.*?\})\)', loader_js, re.S)
    if not match:
        raise TfliteError("the loader script has no loadPackage({...}) listing")
    try:
        files = json.loads(match.group(1))["files"]
        ranges = {os.path.basename(f["filename"]): (int(f["start"]), int(f["end"])) for f in files}
    except (ValueError, KeyError, TypeError) as e:
        raise TfliteError("the loader script's listing is malformed (%s)" % e)
    for name, (start, end) in ranges.items():
        if not 0 <= start < end <= data_size:
            raise TfliteError("%s: bytes %d..%d lie outside the %d-byte packed data" % (name, start, end, data_size))
    return ranges


def load_assets(package_dir):
    data_path = os.path.join(package_dir, "face_mesh_solution_packed_assets.data")
    loader_path = os.path.join(package_dir, "face_mesh_solution_packed_assets_loader.js")
    try:
        with open(data_path, "rb") as f:
            data = f.read()
        with open(loader_path, encoding="utf-8") as f:
            loader = f.read()
    except (OSError, UnicodeDecodeError) as e:
        raise TfliteError("can't read the face mesh package: %s" % e)
    ranges = asset_ranges(loader, len(data))
    out = {}
    for name in (DETECTOR_ASSET, LANDMARK_ASSET):
        if name not in ranges:
            raise TfliteError("the packed data lists no %s" % name)
        start, end = ranges[name]
        out[name] = data[start:end]
    return out


def finish(graph, path):
    """Checks the model and writes it atomically."""
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)], producer_name="vesmor")
    model.ir_version = IR_VERSION
    onnx.checker.check_model(model)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(model.SerializeToString())
    os.replace(tmp, path)


def build_detector(model):
    what = DETECTOR_ASSET
    if [model.tensors[i].shape for i in model.inputs] != [[1, 128, 128, 3]]:
        raise TfliteError("%s: input isn't [1, 128, 128, 3]" % what)
    g = to_onnx.Graph(model, what)
    nchw = g.node("Transpose", ["input"], "in", perm=to_onnx.NCHW_FROM_NHWC)
    to_onnx.convert(g, nchw)
    outputs = []
    for name, shape in (("regressors", [1, 896, 16]), ("classificators", [1, 896, 1])):
        i = to_onnx.output_index(model, name, what)
        if model.tensors[i].shape != shape:
            raise TfliteError("%s: %s is %s, not %s" % (what, name, model.tensors[i].shape, shape))
        g.node("Identity", [g.nhwc(i)], name, outputs=[name])
        outputs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT, shape))
    return helper.make_graph(g.nodes, "face_detector",
                             [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 128, 128, 3])],
                             outputs, g.initializer_list())


def producer(model, index):
    for op in model.operators:
        if index in op.outputs:
            return op
    return None


def refinement_indices(model, output_name, what):
    """The mesh points a refined output replaces: the landmark subset of the transform matrix that
    places it, found by walking back from the output (RESHAPE <- TransformLandmarks <- MUL <-
    Landmarks2TransformMatrix)."""
    op = producer(model, to_onnx.output_index(model, output_name, what))
    chain = []
    while op is not None and not (op.kind == "CUSTOM" and op.custom == "Landmarks2TransformMatrix"):
        chain.append(op.custom or op.kind)
        nxt = op.inputs[1] if op.kind == "CUSTOM" and op.custom == "TransformLandmarks" else op.inputs[0]
        op = producer(model, nxt)
        if len(chain) > 8:
            op = None
    if op is None:
        raise TfliteError("%s: %s isn't placed by a landmark transform (%s)" % (what, output_name, " <- ".join(chain)))
    g = to_onnx.Graph(model, what)
    subset = [int(v) for v in to_onnx.custom_options(g, op).get("subset_idxs", [])]
    return subset


def build_landmarks(model):
    what = LANDMARK_ASSET
    if [model.tensors[i].shape for i in model.inputs] != [[1, 192, 192, 3]]:
        raise TfliteError("%s: input isn't [1, 192, 192, 3]" % what)
    src = 192
    g = to_onnx.Graph(model, what)
    nchw = g.node("Transpose", ["input_12"], "in", perm=to_onnx.NCHW_FROM_NHWC)
    # The crop is resized to the model's own input inside the graph; both take values in [0, 1].
    resized = g.node("Resize", [nchw, "", "", g.const(np.array([1, 3, src, src], dtype=np.int64), "size")],
                     "resize", mode="linear", coordinate_transformation_mode="half_pixel")
    to_onnx.convert(g, resized)

    def flat(name, per_point):
        i = to_onnx.output_index(model, name, what)
        n = int(np.prod(model.tensors[i].shape))
        if n % per_point:
            raise TfliteError("%s: %s has %d values, not a multiple of %d" % (what, name, n, per_point))
        return g.node("Reshape", [g.nhwc(i), g.const(np.array([n // per_point, per_point], np.int64))], "pts"), n // per_point

    mesh, n_mesh = flat("output_mesh_identity", 3)
    if n_mesh != 468:
        raise TfliteError("%s: the mesh has %d points, not 468" % (what, n_mesh))
    xy = g.node("Slice", [mesh, g.const(np.array([0], np.int64)), g.const(np.array([2], np.int64)),
                          g.const(np.array([1], np.int64))], "mesh_xy")
    z = g.node("Slice", [mesh, g.const(np.array([2], np.int64)), g.const(np.array([3], np.int64)),
                         g.const(np.array([1], np.int64))], "mesh_z")
    eyes = {}
    for name in ("output_lips", "output_left_eye", "output_right_eye"):
        points, n = flat(name, 2)
        indices = refinement_indices(model, name, what)
        if len(indices) != n or len(set(indices)) != n or any(not 0 <= i < 468 for i in indices):
            raise TfliteError("%s: %s has %d points but its transform lists %d mesh points" % (what, name, n, len(indices)))
        xy = g.node("ScatterND", [xy, g.const(np.array(indices, np.int64).reshape(n, 1)), points], "refined")
        eyes[name] = indices
    iris_xy, iris_z = [], []
    for iris, eye in (("output_left_iris", "output_left_eye"), ("output_right_iris", "output_right_eye")):
        points, n = flat(iris, 2)
        if n != 5:
            raise TfliteError("%s: %s has %d points, not 5" % (what, iris, n))
        contour = np.array(eyes[eye][:EYE_CONTOUR], np.int64)
        mean_z = g.node("ReduceMean", [g.node("Gather", [z, g.const(contour)], "contour_z", axis=0)], "eye_z",
                        axes=[0], keepdims=1)  # [1, 1]
        iris_xy.append(points)
        iris_z.append(g.node("Expand", [mean_z, g.const(np.array([5, 1], np.int64))], "iris_z"))
    all_xy = g.node("Concat", [xy] + iris_xy, "xy", axis=0)
    all_z = g.node("Concat", [z] + iris_z, "z", axis=0)
    points = g.node("Concat", [all_xy, all_z], "points", axis=1)  # [478, 3] in source pixels
    scaled = g.node("Mul", [points, g.const(np.float32(CROP / src))], "scaled")
    g.node("Reshape", [scaled, g.const(np.array([1, 478 * 3], np.int64))], "Identity", outputs=["Identity"])
    flag = to_onnx.output_index(model, "conv_faceflag", what)
    if int(np.prod(model.tensors[flag].shape)) != 1:
        raise TfliteError("%s: the face flag has shape %s" % (what, model.tensors[flag].shape))
    g.node("Reshape", [g.nhwc(flag), g.const(np.array([1, 1], np.int64))], "Identity_1", outputs=["Identity_1"])
    return helper.make_graph(
        g.nodes, "face_landmarks_detector",
        [helper.make_tensor_value_info("input_12", TensorProto.FLOAT, [1, CROP, CROP, 3])],
        [helper.make_tensor_value_info("Identity", TensorProto.FLOAT, [1, 478 * 3]),
         helper.make_tensor_value_info("Identity_1", TensorProto.FLOAT, [1, 1])],
        g.initializer_list())


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: convert_face_models.py PACKAGE_DIR OUT_DIR\n")
        return 2
    package_dir, out_dir = argv[1], argv[2]
    try:
        assets = load_assets(package_dir)
        detector = build_detector(read_model(assets[DETECTOR_ASSET], DETECTOR_ASSET))
        landmarks = build_landmarks(read_model(assets[LANDMARK_ASSET], LANDMARK_ASSET))
        os.makedirs(out_dir, exist_ok=True)
        finish(detector, os.path.join(out_dir, "face_detector.onnx"))
        finish(landmarks, os.path.join(out_dir, "face_landmarks_detector.onnx"))
    except (TfliteError, onnx.checker.ValidationError) as e:
        sys.stderr.write("convert_face_models: %s\n" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
