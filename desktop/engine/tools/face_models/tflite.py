"""A minimal reader of TFLite model files (the public flatbuffer schema), enough for the face models.

Every offset, length and shape in the file is outside input: it is checked against the file before
use, and anything unexpected raises TfliteError with a message that names what was wrong.
"""
import struct

import numpy as np
from flatbuffers import table

# TensorType values of the schema and the numpy types they hold.
TENSOR_TYPES = {0: np.float32, 1: np.float16, 2: np.int32, 3: np.uint8, 4: np.int64, 9: np.int8}

# The builtin operators the face models use (BuiltinOperator values of the schema).
BUILTINS = {0: "ADD", 2: "CONCATENATION", 3: "CONV_2D", 4: "DEPTHWISE_CONV_2D", 6: "DEQUANTIZE",
            17: "MAX_POOL_2D", 18: "MUL", 19: "RELU", 22: "RESHAPE", 32: "CUSTOM",
            34: "PAD", 45: "STRIDED_SLICE", 54: "PRELU"}


class TfliteError(Exception):
    pass


class _Reader:
    """Bounds-checked access to the tables of one flatbuffer."""

    def __init__(self, data):
        self.data = data
        self.size = len(data)

    def check(self, pos, length, what):
        if pos < 0 or length < 0 or pos + length > self.size:
            raise TfliteError("%s at byte %d (%d bytes) lies outside the %d-byte file" % (what, pos, length, self.size))

    def table_at(self, pos, what):
        self.check(pos, 4, what)
        vtable = pos - struct.unpack_from("<i", self.data, pos)[0]
        self.check(vtable, 4, what + " vtable")
        vlen = struct.unpack_from("<H", self.data, vtable)[0]
        self.check(vtable, vlen, what + " vtable")
        return Table(self, table.Table(self.data, pos), vtable, vlen, what)


class Table:
    def __init__(self, reader, tab, vtable, vlen, what):
        self.r = reader
        self.t = tab
        self.vtable = vtable
        self.vlen = vlen
        self.what = what

    def _field(self, slot):
        voff = 4 + 2 * slot
        if voff + 2 > self.vlen:
            return 0
        return struct.unpack_from("<H", self.r.data, self.vtable + voff)[0]

    def scalar(self, slot, fmt, default=0):
        off = self._field(slot)
        if not off:
            return default
        pos = self.t.Pos + off
        self.r.check(pos, struct.calcsize(fmt), self.what)
        return struct.unpack_from("<" + fmt, self.r.data, pos)[0]

    def _indirect(self, slot):
        off = self._field(slot)
        if not off:
            return None
        pos = self.t.Pos + off
        self.r.check(pos, 4, self.what)
        return pos + struct.unpack_from("<I", self.r.data, pos)[0]

    def sub(self, slot, what):
        pos = self._indirect(slot)
        return None if pos is None else self.r.table_at(pos, what)

    def _vector(self, slot, elem_size, what):
        pos = self._indirect(slot)
        if pos is None:
            return None, 0
        self.r.check(pos, 4, what)
        n = struct.unpack_from("<I", self.r.data, pos)[0]
        self.r.check(pos + 4, n * elem_size, what)
        return pos + 4, n

    def tables(self, slot, what):
        start, n = self._vector(slot, 4, what)
        out = []
        for i in range(n):
            p = start + 4 * i
            out.append(self.r.table_at(p + struct.unpack_from("<I", self.r.data, p)[0], "%s %d" % (what, i)))
        return out

    def ints(self, slot, what, fmt="i"):
        size = struct.calcsize(fmt)
        start, n = self._vector(slot, size, what)
        return [] if start is None else list(struct.unpack_from("<%d%s" % (n, fmt), self.r.data, start))

    def bytes(self, slot, what):
        start, n = self._vector(slot, 1, what)
        return b"" if start is None else self.r.data[start:start + n]

    def string(self, slot, what):
        raw = self.bytes(slot, what)
        try:
            return raw.decode("utf-8")
        except UnicodeDecodeError:
            raise TfliteError("%s is not UTF-8 text" % what)


class Tensor:
    def __init__(self, index, name, shape, dtype, data):
        self.index = index
        self.name = name
        self.shape = shape
        self.dtype = dtype
        self.data = data  # numpy array for constants, else None


class Operator:
    def __init__(self, kind, custom, inputs, outputs, options, custom_options):
        self.kind = kind          # builtin name, or "CUSTOM"
        self.custom = custom      # custom operator name, or ""
        self.inputs = inputs      # tensor indices, -1 for an omitted optional input
        self.outputs = outputs
        self.options = options    # the builtin options table, or None
        self.custom_options = custom_options


class Model:
    def __init__(self, tensors, operators, inputs, outputs):
        self.tensors = tensors
        self.operators = operators
        self.inputs = inputs
        self.outputs = outputs


def read_model(data, what="model"):
    """Parses a TFLite file's first subgraph into tensors (with constant data) and operators."""
    if len(data) < 8:
        raise TfliteError("%s: %d bytes is too short for a TFLite file" % (what, len(data)))
    if data[4:8] != b"TFL3":
        raise TfliteError("%s: not a TFLite file (no TFL3 identifier)" % what)
    r = _Reader(bytes(data))
    root = r.table_at(struct.unpack_from("<I", r.data, 0)[0], what)
    codes = []
    for code in root.tables(1, "operator code"):
        builtin = max(code.scalar(0, "b"), code.scalar(3, "i"))
        codes.append((builtin, code.string(1, "custom code")))
    subgraphs = root.tables(2, "subgraph")
    if len(subgraphs) != 1:
        raise TfliteError("%s: expected one subgraph, found %d" % (what, len(subgraphs)))
    buffers = root.tables(4, "buffer")
    g = subgraphs[0]
    tensors = []
    for i, t in enumerate(g.tables(0, "tensor")):
        shape = t.ints(0, "tensor %d shape" % i)
        if any(d < 0 for d in shape):
            raise TfliteError("%s: tensor %d has a negative dimension %s" % (what, i, shape))
        type_code = t.scalar(1, "b")
        if type_code not in TENSOR_TYPES:
            raise TfliteError("%s: tensor %d has unsupported type %d" % (what, i, type_code))
        dtype = np.dtype(TENSOR_TYPES[type_code])
        buffer_index = t.scalar(2, "I")
        if buffer_index >= len(buffers):
            raise TfliteError("%s: tensor %d names buffer %d of %d" % (what, i, buffer_index, len(buffers)))
        name = t.string(3, "tensor %d name" % i)
        raw = b""
        if buffer_index:  # buffer 0 is the schema's empty sentinel
            if buffers[buffer_index].scalar(1, "Q"):
                raise TfliteError("%s: buffer %d lies outside the flatbuffer, which isn't supported" % (what, buffer_index))
            raw = buffers[buffer_index].bytes(0, "buffer %d" % buffer_index)
        data_array = None
        if raw:
            count = int(np.prod(shape, dtype=np.int64)) if shape else 1
            if len(raw) != count * dtype.itemsize:
                raise TfliteError("%s: tensor %d (%s) of shape %s needs %d bytes, its buffer has %d"
                                  % (what, i, name, shape, count * dtype.itemsize, len(raw)))
            data_array = np.frombuffer(raw, dtype=dtype.newbyteorder("<")).reshape(shape).astype(dtype)
        tensors.append(Tensor(i, name, shape, dtype, data_array))
    operators = []
    for i, op in enumerate(g.tables(3, "operator")):
        index = op.scalar(0, "I")
        if index >= len(codes):
            raise TfliteError("%s: operator %d names operator code %d of %d" % (what, i, index, len(codes)))
        builtin, custom = codes[index]
        if builtin not in BUILTINS:
            raise TfliteError("%s: operator %d is builtin %d, which this converter doesn't know" % (what, i, builtin))
        ins = op.ints(1, "operator %d inputs" % i)
        outs = op.ints(2, "operator %d outputs" % i)
        for t in ins + outs:
            if t < -1 or t >= len(tensors):
                raise TfliteError("%s: operator %d names tensor %d of %d" % (what, i, t, len(tensors)))
        operators.append(Operator(BUILTINS[builtin], custom, ins, outs, op.sub(4, "operator %d options" % i),
                                  op.bytes(5, "operator %d custom options" % i)))
    ins = g.ints(1, "subgraph inputs")
    outs = g.ints(2, "subgraph outputs")
    for t in ins + outs:
        if t < 0 or t >= len(tensors):
            raise TfliteError("%s: the subgraph names tensor %d of %d" % (what, t, len(tensors)))
    return Model(tensors, operators, ins, outs)
