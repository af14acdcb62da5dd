#!/usr/bin/python3
"""The face-model converter on the published package and on damaged copies of it: damaged input
fails with a message (TfliteError, exit status 1, nothing written) and never with another exception;
two conversions give identical bytes.

Usage: converter_test.py CONVERTER_DIR PACKAGE_DIR
"""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

CONVERTER_DIR, PACKAGE_DIR = sys.argv[1], sys.argv[2]
sys.path.insert(0, CONVERTER_DIR)
import convert_face_models  # noqa: E402
import tflite  # noqa: E402

DATA = "face_mesh_solution_packed_assets.data"
LOADER = "face_mesh_solution_packed_assets_loader.js"
SCRIPT = os.path.join(CONVERTER_DIR, "convert_face_models.py")


def detector_bytes():
    return convert_face_models.load_assets(PACKAGE_DIR)[convert_face_models.DETECTOR_ASSET]


def convert(package, out):
    return subprocess.run(["/usr/bin/python3", SCRIPT, package, out], capture_output=True, text=True)


class DamagedPackage(unittest.TestCase):
    def test_damage_fails_with_a_message_and_writes_nothing(self):
        cases = [
            ("data cut short", DATA, lambda d: d[:len(d) // 2], "outside the"),
            ("listing past the end", LOADER, lambda d: d.replace(b'"end": 3986256', b'"end": 3986257'), "outside the"),
            ("listing without the detector", LOADER,
             lambda d: d.replace(b"face_detection_short_range", b"face_detection_other_range"),
             "lists no face_detection_short_range"),
            ("no listing", LOADER, lambda d: d.replace(b"loadPackage(", b"loadPkg("), "no loadPackage"),
            ("not a TFLite file", DATA, lambda d: d[:4] + b"XXXX" + d[8:], "no TFL3 identifier"),
        ]
        for what, name, change, message in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as tmp:
                package = os.path.join(tmp, "package")
                os.mkdir(package)
                for kept in (DATA, LOADER):
                    with open(os.path.join(PACKAGE_DIR, kept), "rb") as f:
                        data = f.read()
                    with open(os.path.join(package, kept), "wb") as f:
                        f.write(change(data) if kept == name else data)
                out = os.path.join(tmp, "out")
                r = convert(package, out)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(message, r.stderr)
                self.assertNotIn("Traceback", r.stderr)
                for model in ("face_detector.onnx", "face_landmarks_detector.onnx"):
                    self.assertFalse(os.path.exists(os.path.join(out, model)), model)


class DamagedModel(unittest.TestCase):
    def test_a_tensor_whose_shape_disagrees_with_its_buffer_is_refused(self):
        data = bytearray(detector_bytes())
        model = tflite.read_model(bytes(data))
        # Find a constant tensor's shape vector in the file and double its first dimension.
        t = next(t for t in model.tensors if t.data is not None and t.shape and t.shape[0] > 1)
        reader = tflite._Reader(bytes(data))
        root = reader.table_at(struct.unpack_from("<I", data, 0)[0], "model")
        table = root.tables(2, "subgraph")[0].tables(0, "tensor")[t.index]
        at = table._indirect(0)  # the shape vector: its length, then the dimensions
        self.assertEqual(list(struct.unpack_from("<%di" % len(t.shape), data, at + 4)), t.shape)
        struct.pack_into("<i", data, at + 4, t.shape[0] * 2)
        with self.assertRaisesRegex(tflite.TfliteError, "needs %d bytes" % (2 * t.data.nbytes)):
            tflite.read_model(bytes(data))

    def test_flipped_bytes_never_escape_as_another_error(self):
        data = detector_bytes()
        # The tables and vectors the reader walks sit near the start and the end of the file.
        positions = list(range(0, 4096, 23)) + list(range(len(data) - 4096, len(data), 23))
        for pos in positions:
            for value in (0xFF,):
                damaged = bytearray(data)
                damaged[pos] = value
                try:
                    tflite.read_model(bytes(damaged))
                except tflite.TfliteError:
                    pass


class Reproducible(unittest.TestCase):
    def test_two_conversions_give_identical_bytes(self):
        with tempfile.TemporaryDirectory() as a, tempfile.TemporaryDirectory() as b:
            for out in (a, b):
                r = convert(PACKAGE_DIR, out)
                self.assertEqual(r.returncode, 0, r.stderr)
            for name in ("face_detector.onnx", "face_landmarks_detector.onnx"):
                with open(os.path.join(a, name), "rb") as fa, open(os.path.join(b, name), "rb") as fb:
                    self.assertEqual(fa.read(), fb.read(), name)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
