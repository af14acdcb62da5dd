"""Maps a parsed TFLite graph (tflite.Model) onto ONNX nodes.

Activations of rank 4 are carried in NCHW inside the ONNX graph: the graph input is transposed once,
weights are converted to ONNX's layouts, and a tensor goes back to NHWC only where an operator reads
its memory order (RESHAPE, STRIDED_SLICE, the custom operators) or where it leaves the graph. Constant
and DEQUANTIZE results are folded into float32 initialisers at conversion time.

The three custom operators of the attention landmark model are built from ONNX operators:
Landmarks2TransformMatrix from elementwise arithmetic and reductions (rotation, turned bounding box),
TransformTensorBilinear from GridSample with an in-bounds mask, TransformLandmarks from a MatMul.
"""
import numpy as np
from onnx import TensorProto, helper, numpy_helper
from flatbuffers import flexbuffers

from tflite import TfliteError

NCHW_FROM_NHWC = [0, 3, 1, 2]
NHWC_FROM_NCHW = [0, 2, 3, 1]
ACTIVATIONS = {0: None, 1: "Relu"}  # fused activation codes the face models use


def opt(op, slot, fmt="i", default=0):
    return op.options.scalar(slot, fmt, default) if op.options is not None else default


class Graph:
    """The ONNX graph under construction and where each TFLite tensor's value lives."""

    def __init__(self, model, what):
        self.model = model
        self.what = what
        self.nodes = []
        self.initializers = []
        self.values = {}    # tensor index -> (onnx name, "nchw" | "plain")
        self.consts = {}    # tensor index -> float32/int numpy array (folded constants)
        self.counter = 0

    def initializer_list(self):
        return self.initializers

    def fail(self, message):
        raise TfliteError("%s: %s" % (self.what, message))

    def fresh(self, hint):
        self.counter += 1
        return "%s_%d" % (hint, self.counter)

    def node(self, kind, inputs, hint, outputs=None, **attrs):
        outs = outputs or [self.fresh(hint)]
        self.nodes.append(helper.make_node(kind, inputs, outs, name=self.fresh("n_" + kind), **attrs))
        return outs[0] if len(outs) == 1 else outs

    def const(self, array, hint="c"):
        name = self.fresh(hint)
        self.initializers.append(numpy_helper.from_array(np.array(array, order="C"), name))
        return name

    def shape(self, index):
        return list(self.model.tensors[index].shape)

    def constant_of(self, index):
        if index in self.consts:
            return self.consts[index]
        t = self.model.tensors[index]
        if t.data is None:
            return None
        return t.data

    def float_const(self, index):
        c = self.constant_of(index)
        if c is None:
            self.fail("tensor %d (%s) should be a constant" % (index, self.model.tensors[index].name))
        return np.asarray(c, dtype=np.float32)

    def nchw(self, index):
        """The tensor's ONNX value in NCHW (rank-4 tensors) or as it stands (other ranks)."""
        if index in self.values:
            name, layout = self.values[index]
            if layout == "plain" and len(self.shape(index)) == 4:
                return self.node("Transpose", [name], "t", perm=NCHW_FROM_NHWC)
            return name
        c = self.constant_of(index)
        if c is None:
            self.fail("tensor %d (%s) is read before it is written" % (index, self.model.tensors[index].name))
        c = np.asarray(c, dtype=np.float32)
        return self.const(c.transpose(NCHW_FROM_NHWC) if c.ndim == 4 else c)

    def nhwc(self, index):
        """The tensor's ONNX value in TFLite's own memory order."""
        if index in self.values:
            name, layout = self.values[index]
            if layout == "nchw":
                return self.node("Transpose", [name], "t", perm=NHWC_FROM_NCHW)
            return name
        c = self.constant_of(index)
        if c is None:
            self.fail("tensor %d (%s) is read before it is written" % (index, self.model.tensors[index].name))
        return self.const(np.asarray(c, dtype=np.float32))

    def set(self, index, name, layout):
        if len(self.shape(index)) != 4:
            layout = "plain"
        self.values[index] = (name, layout)


def same_pads(in_size, k, stride, dilation, padding):
    """TFLite's SAME (0) or VALID (1) padding as (before, after) for one spatial axis."""
    if padding == 1:
        return 0, 0
    eff = (k - 1) * dilation + 1
    out = (in_size + stride - 1) // stride
    total = max((out - 1) * stride + eff - in_size, 0)
    return total // 2, total - total // 2


def expect_inputs(g, op, n):
    if len(op.inputs) < n or any(i < 0 for i in op.inputs[:n]) or len(op.outputs) != 1:
        g.fail("%s needs %d inputs and one output" % (op.kind, n))


def activation(g, name, code):
    if code not in ACTIVATIONS:
        g.fail("fused activation %d isn't supported" % code)
    return name if ACTIVATIONS[code] is None else g.node(ACTIVATIONS[code], [name], "act")


def conv(g, op, depthwise):
    expect_inputs(g, op, 2)
    x, out = op.inputs[0], op.outputs[0]
    xs, ys = g.shape(x), g.shape(out)
    w = g.float_const(op.inputs[1])
    if len(xs) != 4 or w.ndim != 4:
        g.fail("%s expects rank-4 input and weights, got %s and %s" % (op.kind, xs, list(w.shape)))
    padding, sw, sh = opt(op, 0, "b"), opt(op, 1), opt(op, 2)
    if depthwise:
        act, dw, dh = opt(op, 4, "b"), opt(op, 5, "i", 1), opt(op, 6, "i", 1)
        if w.shape[0] != 1 or w.shape[3] != ys[3] or ys[3] % xs[3]:
            g.fail("depthwise weights %s don't fit input %s / output %s" % (list(w.shape), xs, ys))
        weights = w.transpose(3, 0, 1, 2)  # [1,kh,kw,C*m] -> [C*m,1,kh,kw]
        group = xs[3]
    else:
        act, dw, dh = opt(op, 3, "b"), opt(op, 4, "i", 1), opt(op, 5, "i", 1)
        if w.shape[3] != xs[3] or w.shape[0] != ys[3]:
            g.fail("conv weights %s don't fit input %s / output %s" % (list(w.shape), xs, ys))
        weights = w.transpose(0, 3, 1, 2)  # [O,kh,kw,I] -> [O,I,kh,kw]
        group = 1
    kh, kw = w.shape[1], w.shape[2]
    if sw < 1 or sh < 1 or dw < 1 or dh < 1:
        g.fail("%s has stride %dx%d and dilation %dx%d" % (op.kind, sw, sh, dw, dh))
    ph = same_pads(xs[1], kh, sh, dh, padding)
    pw = same_pads(xs[2], kw, sw, dw, padding)
    inputs = [g.nchw(x), g.const(weights, "w")]
    if len(op.inputs) > 2 and op.inputs[2] >= 0:
        b = g.float_const(op.inputs[2])
        if b.shape != (weights.shape[0],):
            g.fail("bias of shape %s for %d output channels" % (list(b.shape), weights.shape[0]))
        inputs.append(g.const(b, "b"))
    y = g.node("Conv", inputs, "conv", kernel_shape=[kh, kw], strides=[sh, sw], dilations=[dh, dw],
               pads=[ph[0], pw[0], ph[1], pw[1]], group=group)
    g.set(out, activation(g, y, act), "nchw")


def max_pool(g, op):
    expect_inputs(g, op, 1)
    xs = g.shape(op.inputs[0])
    padding, sw, sh, fw, fh, act = opt(op, 0, "b"), opt(op, 1), opt(op, 2), opt(op, 3), opt(op, 4), opt(op, 5, "b")
    if len(xs) != 4 or min(sw, sh, fw, fh) < 1:
        g.fail("MAX_POOL_2D with input %s, stride %dx%d, filter %dx%d" % (xs, sw, sh, fw, fh))
    ph = same_pads(xs[1], fh, sh, 1, padding)
    pw = same_pads(xs[2], fw, sw, 1, padding)
    y = g.node("MaxPool", [g.nchw(op.inputs[0])], "pool", kernel_shape=[fh, fw], strides=[sh, sw],
               pads=[ph[0], pw[0], ph[1], pw[1]])
    g.set(op.outputs[0], activation(g, y, act), "nchw")


def broadcast_operand(g, index, other_rank4):
    """An operand of ADD/MUL/PRELU: rank-4 values go NCHW; a constant beside a rank-4 tensor is
    reshaped so that its last (channel) axis lines up with NCHW's channel axis."""
    if index in g.values or not other_rank4:
        return g.nchw(index)
    c = g.float_const(index)
    if c.ndim == 4:
        return g.const(c.transpose(NCHW_FROM_NHWC))
    if c.size == 1:
        return g.const(c.reshape([]))
    channels = c.shape[-1]
    if c.size != channels:
        g.fail("constant of shape %s can't broadcast over channels" % list(c.shape))
    return g.const(c.reshape(channels, 1, 1))


def binary(g, op, kind):
    expect_inputs(g, op, 2)
    a, b = op.inputs[:2]
    rank4 = len(g.shape(op.outputs[0])) == 4
    y = g.node(kind, [broadcast_operand(g, a, rank4), broadcast_operand(g, b, rank4)], kind.lower())
    g.set(op.outputs[0], activation(g, y, opt(op, 0, "b")), "nchw")


def prelu(g, op):
    expect_inputs(g, op, 2)
    x = g.nchw(op.inputs[0])
    rank4 = len(g.shape(op.inputs[0])) == 4
    if rank4 and op.inputs[1] not in g.values:
        g.set(op.outputs[0], blocked_prelu(g, x, op.inputs[1], g.shape(op.inputs[0])[3]), "nchw")
        return
    y = g.node("PRelu", [x, broadcast_operand(g, op.inputs[1], rank4)], "prelu")
    g.set(op.outputs[0], y, "nchw")


def channel_scale(g, x, weights, hint):
    """x (NCHW) times one weight per channel, as a 1x1 depthwise convolution."""
    w = np.asarray(weights, dtype=np.float32).reshape(-1, 1, 1, 1)
    return g.node("Conv", [x, g.const(w, hint)], hint, group=w.shape[0], kernel_shape=[1, 1])


def blocked_prelu(g, x, slope_index, channels):
    """PRelu with constant slopes as Relu(x) + (-slope) * Relu(-x), the products as 1x1 depthwise
    convolutions. Each output is one product and one sum, so the values are PRelu's own (up to the
    sign of zero). ONNX Runtime runs PRelu and channel-broadcast products in plain NCHW, which makes
    it reorder the tensor out of its blocked convolution layout and back around every one; this
    form stays in that layout, and the network runs much faster."""
    slope = g.float_const(slope_index).reshape(-1)
    if slope.size == 1:
        slope = np.repeat(slope, channels)
    if slope.size != channels:
        g.fail("PRELU slopes of shape %s for %d channels" % (list(g.shape(slope_index)), channels))
    negative = g.node("Relu", [channel_scale(g, x, -np.ones(channels), "neg")], "relu_neg")
    return g.node("Add", [g.node("Relu", [x], "relu_pos"), channel_scale(g, negative, -slope, "slope")], "prelu")


def pad(g, op):
    expect_inputs(g, op, 2)
    p = g.constant_of(op.inputs[1])
    xs = g.shape(op.inputs[0])
    if p is None or np.asarray(p).shape != (len(xs), 2) or np.any(np.asarray(p) < 0):
        g.fail("PAD needs constant non-negative paddings of shape [%d, 2]" % len(xs))
    p = np.asarray(p, dtype=np.int64)
    if len(xs) == 4:
        p = p[NCHW_FROM_NHWC]
    if len(xs) == 4 and not p[[0, 2, 3]].any():
        # Zero channels only (the residual paths that widen): a 1x1 convolution that copies each
        # channel to its place keeps the tensor in the blocked convolution layout, as Pad doesn't.
        before, after = int(p[1, 0]), int(p[1, 1])
        w = np.zeros((before + xs[3] + after, xs[3], 1, 1), np.float32)
        w[before + np.arange(xs[3]), np.arange(xs[3])] = 1
        y = g.node("Conv", [g.nchw(op.inputs[0]), g.const(w, "widen")], "pad", kernel_shape=[1, 1])
        g.set(op.outputs[0], y, "nchw")
        return
    pads = np.concatenate([p[:, 0], p[:, 1]]).astype(np.int64)
    y = g.node("Pad", [g.nchw(op.inputs[0]), g.const(pads, "pads")], "pad", mode="constant")
    g.set(op.outputs[0], y, "nchw")


def reshape(g, op):
    if not op.inputs or op.inputs[0] < 0 or len(op.outputs) != 1:
        g.fail("RESHAPE needs an input and one output")
    xs, ys = g.shape(op.inputs[0]), g.shape(op.outputs[0])
    if np.prod(xs) != np.prod(ys):
        g.fail("RESHAPE from %s to %s changes the element count" % (xs, ys))
    y = g.node("Reshape", [g.nhwc(op.inputs[0]), g.const(np.array(ys, dtype=np.int64), "shape")], "reshape")
    g.set(op.outputs[0], y, "plain")


def concatenation(g, op):
    if not op.inputs or any(i < 0 for i in op.inputs) or len(op.outputs) != 1:
        g.fail("CONCATENATION needs inputs and one output")
    ys = g.shape(op.outputs[0])
    axis, act = opt(op, 0), opt(op, 1, "b")
    if axis < 0:
        axis += len(ys)
    if not 0 <= axis < len(ys):
        g.fail("CONCATENATION axis %d for rank %d" % (axis, len(ys)))
    if len(ys) == 4:
        axis = NCHW_FROM_NHWC.index(axis)
    y = g.node("Concat", [g.nchw(i) for i in op.inputs], "concat", axis=axis)
    g.set(op.outputs[0], activation(g, y, act), "nchw")


def strided_slice(g, op):
    expect_inputs(g, op, 4)
    xs = g.shape(op.inputs[0])
    begin, end, strides = (g.constant_of(i) for i in op.inputs[1:4])
    if begin is None or end is None or strides is None:
        g.fail("STRIDED_SLICE needs constant begin, end and strides")
    masks = [opt(op, k) for k in range(5)]
    if any(masks[2:]):
        g.fail("STRIDED_SLICE with ellipsis, new-axis or shrink masks isn't supported")
    begin, end, strides = (np.asarray(v, dtype=np.int64).copy() for v in (begin, end, strides))
    if not (begin.shape == end.shape == strides.shape == (len(xs),)) or np.any(strides == 0):
        g.fail("STRIDED_SLICE bounds don't fit input %s" % xs)
    big = np.iinfo(np.int64).max
    for axis in range(len(xs)):
        if masks[0] >> axis & 1:
            begin[axis] = 0 if strides[axis] > 0 else big
        if masks[1] >> axis & 1:
            end[axis] = big if strides[axis] > 0 else -big
    y = g.node("Slice", [g.nhwc(op.inputs[0]), g.const(begin), g.const(end),
                         g.const(np.arange(len(xs), dtype=np.int64)), g.const(strides)], "slice")
    g.set(op.outputs[0], y, "plain")


def custom_options(g, op):
    try:
        value = flexbuffers.Loads(op.custom_options) if op.custom_options else {}
    except Exception as e:  # the flexbuffer reader raises assorted errors on bad bytes
        g.fail("%s: unreadable custom options (%s)" % (op.custom, e))
    if not isinstance(value, dict):
        g.fail("%s: custom options are not a map" % op.custom)
    return value


def landmarks_to_transform_matrix(g, op):
    """Landmarks [1, N, 3] -> the 4x4 matrix [1, 4, 4] that maps a point of the output grid
    (output_width x output_height) to the input feature map: a box around a subset of landmarks,
    turned so that the left-right rotation landmarks lie level, scaled by (scale_x, scale_y)."""
    expect_inputs(g, op, 1)
    o = custom_options(g, op)
    xs = g.shape(op.inputs[0])
    try:
        left, right = int(o["left_rotation_idx"]), int(o["right_rotation_idx"])
        out_w, out_h = int(o["output_width"]), int(o["output_height"])
        scale_x, scale_y = float(o["scale_x"]), float(o["scale_y"])
        target = float(o.get("target_rotation_radians", 0.0))
        subset = [int(v) for v in o["subset_idxs"]]
    except (KeyError, TypeError, ValueError) as e:
        g.fail("Landmarks2TransformMatrix: missing or malformed option (%s)" % e)
    if len(xs) != 3 or xs[0] != 1 or xs[2] < 2:
        g.fail("Landmarks2TransformMatrix expects landmarks [1, N, 3], got %s" % xs)
    n = xs[1]
    if not subset or any(not 0 <= i < n for i in subset + [left, right]):
        g.fail("Landmarks2TransformMatrix: landmark index outside 0..%d" % (n - 1))
    if out_w <= 0 or out_h <= 0 or scale_x <= 0 or scale_y <= 0:
        g.fail("Landmarks2TransformMatrix: output %dx%d and scale %g x %g" % (out_w, out_h, scale_x, scale_y))
    lm = g.nhwc(op.inputs[0])
    xy = g.node("Reshape", [lm, g.const(np.array([n, xs[2]], dtype=np.int64))], "lm")
    xy = g.node("Slice", [xy, g.const(np.array([0], np.int64)), g.const(np.array([2], np.int64)),
                          g.const(np.array([1], np.int64))], "xy")  # [N, 2]

    def point(i):
        return g.node("Gather", [xy, g.const(np.array(i, dtype=np.int64))], "p", axis=0)  # [2]

    d = g.node("Sub", [point(right), point(left)], "d")
    dx = g.node("Gather", [d, g.const(np.array(0, np.int64))], "dx", axis=0)
    dy = g.node("Gather", [d, g.const(np.array(1, np.int64))], "dy", axis=0)
    # angle = atan2(dy, dx) without an Atan2 operator: cos and sin come straight from the vector.
    # The tiny term keeps two coinciding rotation landmarks from giving NaN (they give a zero matrix).
    l2 = g.node("Add", [g.node("Mul", [dx, dx], "dx2"), g.node("Mul", [dy, dy], "dy2")], "l2")
    length = g.node("Sqrt", [g.node("Add", [l2, g.const(np.float32(1e-30))], "l2e")], "len")
    c0 = g.node("Div", [dx, length], "c0")
    s0 = g.node("Div", [dy, length], "s0")
    # rotation r = target - angle; the box is measured in a frame turned by r.
    ct, st = np.float32(np.cos(target)), np.float32(np.sin(target))
    cos_r = g.node("Add", [g.node("Mul", [c0, g.const(ct)], "a"), g.node("Mul", [s0, g.const(st)], "b")], "cos_r")
    sin_r = g.node("Sub", [g.node("Mul", [c0, g.const(st)], "a"), g.node("Mul", [s0, g.const(ct)], "b")], "sin_r")
    pts = g.node("Gather", [xy, g.const(np.array(subset, dtype=np.int64))], "subset", axis=0)  # [K, 2]
    px = g.node("Gather", [pts, g.const(np.array(0, np.int64))], "px", axis=1)
    py = g.node("Gather", [pts, g.const(np.array(1, np.int64))], "py", axis=1)
    rx = g.node("Sub", [g.node("Mul", [px, cos_r], "a"), g.node("Mul", [py, sin_r], "b")], "rx")
    ry = g.node("Add", [g.node("Mul", [px, sin_r], "a"), g.node("Mul", [py, cos_r], "b")], "ry")
    rx_max = g.node("ReduceMax", [rx], "rxmax", keepdims=0)
    rx_min = g.node("ReduceMin", [rx], "rxmin", keepdims=0)
    ry_max = g.node("ReduceMax", [ry], "rymax", keepdims=0)
    ry_min = g.node("ReduceMin", [ry], "rymin", keepdims=0)
    half = g.const(np.float32(0.5))
    mx = g.node("Mul", [g.node("Add", [rx_max, rx_min], "s"), half], "mx")
    my = g.node("Mul", [g.node("Add", [ry_max, ry_min], "s"), half], "my")
    width = g.node("Sub", [rx_max, rx_min], "w")
    height = g.node("Sub", [ry_max, ry_min], "h")
    # Centre back in the landmarks' frame: R(-r) (mx, my).
    cx = g.node("Add", [g.node("Mul", [mx, cos_r], "a"), g.node("Mul", [my, sin_r], "b")], "cx")
    cy = g.node("Sub", [g.node("Mul", [my, cos_r], "a"), g.node("Mul", [mx, sin_r], "b")], "cy")
    # T = shift(c) R(-r) scale(sx, sy) shift(-out/2): rows (a, b, 0, tx), (d, e, 0, ty), (0,0,1,0), (0,0,0,1).
    sx = g.node("Mul", [width, g.const(np.float32(scale_x / out_w))], "sx")
    sy = g.node("Mul", [height, g.const(np.float32(scale_y / out_h))], "sy")
    a = g.node("Mul", [cos_r, sx], "a")
    b = g.node("Mul", [sin_r, sy], "b")           # R(-r) = (cos r, sin r / -sin r, cos r)
    e = g.node("Mul", [cos_r, sy], "e")
    dn = g.node("Neg", [g.node("Mul", [sin_r, sx], "d")], "dn")
    hw, hh = g.const(np.float32(-out_w / 2.0)), g.const(np.float32(-out_h / 2.0))
    tx = g.node("Add", [cx, g.node("Add", [g.node("Mul", [a, hw], "x"), g.node("Mul", [b, hh], "y")], "s")], "tx")
    ty = g.node("Add", [cy, g.node("Add", [g.node("Mul", [dn, hw], "x"), g.node("Mul", [e, hh], "y")], "s")], "ty")
    zero, one = g.const(np.float32(0.0)), g.const(np.float32(1.0))
    row = [a, b, zero, tx, dn, e, zero, ty, zero, zero, one, zero, zero, zero, zero, one]
    flat = g.node("Concat", [g.node("Unsqueeze", [v, g.const(np.array([0], np.int64))], "u") for v in row], "m", axis=0)
    y = g.node("Reshape", [flat, g.const(np.array([1, 4, 4], dtype=np.int64))], "matrix")
    g.set(op.outputs[0], y, "plain")


def transform_tensor_bilinear(g, op):
    """Samples the input feature map [1, H, W, C] on the output grid mapped through the matrix's
    first two rows (pixel centres, half-pixel corrected); a sample position outside [0, W-1] x
    [0, H-1] gives 0 in every channel."""
    expect_inputs(g, op, 2)
    o = custom_options(g, op)
    xs, ys, ms = g.shape(op.inputs[0]), g.shape(op.outputs[0]), g.shape(op.inputs[1])
    if len(xs) != 4 or len(ys) != 4 or xs[0] != 1 or ys[3] != xs[3] or np.prod(ms) != 16:
        g.fail("TransformTensorBilinear: input %s, matrix %s, output %s" % (xs, ms, ys))
    oh, ow = ys[1], ys[2]
    if o.get("output_height", oh) != oh or o.get("output_width", ow) != ow:
        g.fail("TransformTensorBilinear: options %s disagree with output %s" % (o, ys))
    h, w = xs[1], xs[2]
    if h < 2 or w < 2:
        g.fail("TransformTensorBilinear: input %s is too small to sample" % xs)
    yy, xx = np.meshgrid(np.arange(oh, dtype=np.float32), np.arange(ow, dtype=np.float32), indexing="ij")
    grid = np.stack([xx.ravel() + 0.5, yy.ravel() + 0.5, np.zeros(oh * ow, np.float32),
                     np.ones(oh * ow, np.float32)], axis=1)  # [P, 4]
    m = g.node("Reshape", [g.nhwc(op.inputs[1]), g.const(np.array([4, 4], dtype=np.int64))], "m")
    rows = g.node("Slice", [m, g.const(np.array([0], np.int64)), g.const(np.array([2], np.int64)),
                            g.const(np.array([0], np.int64))], "rows")  # [2, 4]
    tc = g.node("Sub", [g.node("MatMul", [g.const(grid, "grid"), g.node("Transpose", [rows], "rt", perm=[1, 0])],
                               "tc"), g.const(np.float32(0.5))], "tc")  # [P, 2] input pixel positions
    limit = g.const(np.array([w - 1, h - 1], dtype=np.float32))
    inside = g.node("And", [g.node("GreaterOrEqual", [tc, g.const(np.float32(0.0))], "ge"),
                            g.node("LessOrEqual", [tc, limit], "le")], "in")
    inside = g.node("Cast", [g.node("ReduceMin", [g.node("Cast", [inside], "f", to=TensorProto.FLOAT)], "all",
                                    axes=[1], keepdims=0)], "mask", to=TensorProto.FLOAT)  # [P]
    norm = g.node("Sub", [g.node("Mul", [tc, g.const(np.array([2.0 / (w - 1), 2.0 / (h - 1)], np.float32))], "n"),
                          g.const(np.float32(1.0))], "norm")
    norm = g.node("Reshape", [norm, g.const(np.array([1, oh, ow, 2], dtype=np.int64))], "grid")
    sampled = g.node("GridSample", [g.nchw(op.inputs[0]), norm], "sample", mode="bilinear",
                     padding_mode="zeros", align_corners=1)  # [1, C, oh, ow]
    mask = g.node("Reshape", [inside, g.const(np.array([1, 1, oh, ow], dtype=np.int64))], "mask4")
    g.set(op.outputs[0], g.node("Mul", [sampled, mask], "masked"), "nchw")


def transform_landmarks(g, op):
    """Landmarks [1, N, 2 or 3] mapped through the matrix's first two rows; a third coordinate is
    kept as it is."""
    expect_inputs(g, op, 2)
    xs, ms = g.shape(op.inputs[0]), g.shape(op.inputs[1])
    if len(xs) != 3 or xs[0] != 1 or xs[2] not in (2, 3) or np.prod(ms) != 16:
        g.fail("TransformLandmarks: landmarks %s, matrix %s" % (xs, ms))
    dims = xs[2]
    m = g.node("Reshape", [g.nhwc(op.inputs[1]), g.const(np.array([4, 4], dtype=np.int64))], "m")
    m2 = g.node("Slice", [m, g.const(np.array([0, 0], np.int64)), g.const(np.array([2, 2], np.int64))], "m2")
    shift = g.node("Slice", [m, g.const(np.array([0, 3], np.int64)), g.const(np.array([2, 4], np.int64))], "t")
    lm = g.nhwc(op.inputs[0])
    xy = g.node("Slice", [lm, g.const(np.array([0], np.int64)), g.const(np.array([2], np.int64)),
                          g.const(np.array([2], np.int64))], "xy")  # [1, N, 2]
    moved = g.node("Add", [g.node("MatMul", [xy, g.node("Transpose", [m2], "mt", perm=[1, 0])], "r"),
                           g.node("Transpose", [shift], "tt", perm=[1, 0])], "moved")
    if dims == 3:
        z = g.node("Slice", [lm, g.const(np.array([2], np.int64)), g.const(np.array([3], np.int64)),
                             g.const(np.array([2], np.int64))], "z")
        moved = g.node("Concat", [moved, z], "xyz", axis=2)
    g.set(op.outputs[0], moved, "plain")


def dequantize(g, op):
    expect_inputs(g, op, 1)
    c = g.constant_of(op.inputs[0])
    if c is None:
        g.fail("DEQUANTIZE of a non-constant tensor isn't supported")
    t = g.model.tensors[op.inputs[0]]
    if t.dtype != np.float16:
        g.fail("DEQUANTIZE of %s isn't supported (float16 only)" % t.dtype)
    if list(np.shape(c)) != g.shape(op.outputs[0]):
        g.fail("DEQUANTIZE from %s to %s" % (list(np.shape(c)), g.shape(op.outputs[0])))
    g.consts[op.outputs[0]] = np.asarray(c, dtype=np.float32)


def relu(g, op):
    expect_inputs(g, op, 1)
    g.set(op.outputs[0], g.node("Relu", [g.nchw(op.inputs[0])], "relu"), "nchw")


BUILTIN = {
    "ADD": lambda g, op: binary(g, op, "Add"),
    "MUL": lambda g, op: binary(g, op, "Mul"),
    "CONV_2D": lambda g, op: conv(g, op, False),
    "DEPTHWISE_CONV_2D": lambda g, op: conv(g, op, True),
    "MAX_POOL_2D": max_pool,
    "PAD": pad,
    "RESHAPE": reshape,
    "CONCATENATION": concatenation,
    "STRIDED_SLICE": strided_slice,
    "DEQUANTIZE": dequantize,
    "RELU": relu,
    "PRELU": prelu,
}
CUSTOM = {
    "Landmarks2TransformMatrix": landmarks_to_transform_matrix,
    "TransformTensorBilinear": transform_tensor_bilinear,
    "TransformLandmarks": transform_landmarks,
}


def convert(g, input_value):
    """Adds every operator of g's model to g, the model's single input being the ONNX value
    input_value (NCHW). The callers then read the outputs they need."""
    model = g.model
    if len(model.inputs) != 1:
        g.fail("expected one input, found %d" % len(model.inputs))
    g.set(model.inputs[0], input_value, "nchw")
    for op in model.operators:
        if op.kind == "CUSTOM":
            if op.custom not in CUSTOM:
                g.fail("custom operator %r isn't supported" % op.custom)
            CUSTOM[op.custom](g, op)
        else:
            BUILTIN[op.kind](g, op)
    return g


def output_index(model, name, what):
    for i in model.outputs:
        if model.tensors[i].name == name:
            return i
    raise TfliteError("%s: no output named %r" % (what, name))
