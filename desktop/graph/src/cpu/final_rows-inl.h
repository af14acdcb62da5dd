// The final pass's band driver in SIMD vectors: per output row, the reads are gathered, then each
// vector of pixels takes its colours to Oklab, runs the face stages where a lane shows the face,
// the whole-frame finish, and is written as 8-bit RGBA. Included once per SIMD target by
// final_pass.cpp (Highway's per-target guard).
#if defined(VZ_CPU_FINAL_ROWS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef VZ_CPU_FINAL_ROWS_INL_H_
#undef VZ_CPU_FINAL_ROWS_INL_H_
#else
#define VZ_CPU_FINAL_ROWS_INL_H_
#endif

#include <algorithm>
#include <cstring>

#include "cpu/final_color-inl.h"
#include "cpu/final_face-inl.h"
#include "cpu/final_rows.h"

HWY_BEFORE_NAMESPACE();
namespace vz::graph::cpu {
namespace HWY_NAMESPACE {

// The whole-frame retouch of one vector: lab the pixel in Oklab, Lg the blurred frame's lightness,
// fw the weight of the shadow fix (more on skin).
HWY_INLINE V3 finish(const FinalPlan& plan, const Uniforms& u, const Tables& t, V3 lab, V Lg, V fw) {
  const Vec4& r1 = u.retouch1;
  const Vec4& r2 = u.retouch2;
  if (plan.on(kStageShadow)) lab.x = lab.x + k(r2.x * 0.15f) * (k(1.0f) - sstep(0.20f, 0.72f, Lg)) * fw;
  lab.x = lab.x + k(0.012f * r1.x) * (k(1.0f) - lab.x);
  lab.x = lab.x - k(0.20f * r2.y) * hn::Max(lab.x - k(0.85f), k(0.0f));
  if (plan.on(kStageStructure) && r2.z > 0.0f) {
    const V mid = k(1.0f) - k(1.4f) * hn::Abs(lab.x - k(0.55f));
    lab.x = lab.x + k(0.45f * r2.z) * (lab.x - Lg) * clampk(mid, 0.2f, 1.0f);
  }
  const float br = r2.w;
  lab.x = br > 0.0f ? lab.x + k(0.14f * br) * (k(1.0f) - lab.x) : lab.x + k(0.14f * br) * lab.x;
  lab.y = lab.y - k(0.003f * r1.y);
  lab.z = lab.z - k(0.017f * r1.y);
  const V sat = k(std::max(1.0f + r1.w, 0.0f));
  lab.y = lab.y * sat;
  lab.z = lab.z * sat;
  return t.srgb_of(lab);
}

// Four 8-bit channels of opaque pixels, one 32-bit word each (bytes R, G, B, A in memory).
HWY_INLINE void store_rgba8(const V3& c, uint8_t* out, uint32_t n) {
  const hn::RebindToUnsigned<D> du;
  auto level = [&](V v) { return hn::BitCast(du, hn::NearestInt(clamp01(v) * k(255.0f))); };
  const auto word = hn::Or(hn::Or(level(c.x), hn::ShiftLeft<8>(level(c.y))),
                           hn::Or(hn::ShiftLeft<16>(level(c.z)), hn::Set(du, 0xFF000000u)));
  if (n == hn::Lanes(du)) {
    hn::StoreU(word, du, reinterpret_cast<uint32_t*>(out));
  } else {
    HWY_ALIGN uint32_t words[hn::MaxLanes(du)];
    hn::Store(word, du, words);
    std::memcpy(out, words, std::size_t(n) * 4);
  }
}

// Face lanes where no stage can change the pixel: off the face mask and every region mask, not
// redrawn by eye contact, and out of reach of the stages that work past the face mask (tone and
// shine on skin-coloured pixels of the mesh, the neck and painted wrinkles). There the face stages
// would return the pixel as it is.
HWY_INLINE M idle_lanes(const FinalPlan& plan, const Uniforms& u, const FaceLanes& f) {
  if (plan.on(kStageDebug) && u.blush2.y > 0.5f) return hn::Lt(k(1.0f), k(0.0f));
  const V zero = k(0.0f);
  M idle = hn::And(f.fA[0] == zero,
                   hn::And(hn::And(f.rA[0] == zero, f.rA[1] == zero), hn::And(f.rA[2] == zero, f.rA[3] == zero)));
  idle = hn::And(idle, hn::And(hn::And(f.c.x == f.c_src.x, f.c.y == f.c_src.y), f.c.z == f.c_src.z));
  const V cy = f.uvc[1], x = hn::Abs(f.uvc[0]);
  if (plan.on(kStageTone) || plan.on(kStageShine)) {
    const V fh_reach = sstep(5.0f, 7.5f, cy) * (k(1.0f) - sstep(11.2f, 13.4f, cy)) * (k(1.0f) - sstep(6.2f, 7.8f, x));
    idle = hn::And(idle, hn::And(f.uvc[2] <= zero, fh_reach == zero));
  }
  if (plan.on(kStageWrinkle)) {
    if (u.wrinkle2.x != 0.0f) idle = hn::And(idle, hn::Or(cy >= k(-9.6f), f.uvc[2] >= k(1.0f)));
    if (u.wrinkle2.y != 0.0f) idle = hn::And(idle, f.fB[1] == zero);
  }
  return idle;
}

HWY_NOINLINE void final_row(const FinalInputs& in, const Uniforms& u, const FinalPlan& plan, const Tables& t,
                            const RowBuffers& row, uint8_t* out_row) {
  const D d;
  const uint32_t n = uint32_t(hn::Lanes(d));
  const bool need_lab_src = plan.finish || row.any_face;
  for (uint32_t x = 0; x < in.w; x += n) {
    const uint32_t lanes = std::min(n, in.w - x);
    const V3 src = load3(row, RowBuffers::kSrcR, x);
    const bool face = row.any_face && x < row.face_x1 && x + n > row.face_x0;
    const M face_lanes = face ? hn::LoadU(d, row.at(RowBuffers::kFace) + x) > k(0.0f) : hn::Lt(k(1.0f), k(0.0f));
    const bool any_face = face && !none(face_lanes);
    if (!plan.finish && !any_face) {
      store_rgba8(src, out_row + std::size_t(x) * 4, lanes);
      continue;
    }
    V3 lab_src{k(0.0f), k(0.0f), k(0.0f)};
    if (need_lab_src) {
      const bool exact = hn::AllTrue(d, hn::LoadU(d, row.at(RowBuffers::kExact) + x) > k(0.0f));
      lab_src = exact ? t.lab_of_bytes(src) : t.lab_of(src);
    }
    V3 g{k(0.0f), k(0.0f), k(0.0f)}, lab_g{k(0.0f), k(0.0f), k(0.0f)};
    if (plan.lab_g_outside || any_face) {
      g = load3(row, RowBuffers::kGR, x);
      lab_g = load3(row, RowBuffers::kLgL, x);
    }
    V3 c = src, lab = lab_src;
    V fw = k(0.5f);
    if (any_face) {
      FaceLanes f;
      f.active = face_lanes;
      f.q = {hn::LoadU(d, row.at(RowBuffers::kQx) + x), hn::LoadU(d, row.at(RowBuffers::kQy) + x)};
      f.c = load3(row, RowBuffers::kCR, x);
      f.c_src = src;
      f.lab_src = lab_src;
      f.g = g;
      f.lab_g = lab_g;
      load4(row, RowBuffers::kUvX, x, f.uvc);
      load4(row, RowBuffers::kRaR, x, f.rA);
      load4(row, RowBuffers::kBaR, x, f.fA);
      load4(row, RowBuffers::kBbR, x, f.fB);
      f.b1 = load3(row, RowBuffers::kL1R, x);
      f.b2 = load3(row, RowBuffers::kL2R, x);
      // Without the occluder nothing covers the face (the fields may hold an older frame's).
      f.occ[0] = plan.occluder ? hn::LoadU(d, row.at(RowBuffers::kOccR) + x) : k(0.0f);
      f.occ[1] = plan.occluder ? hn::LoadU(d, row.at(RowBuffers::kOccG) + x) : k(0.0f);
      const M busy = hn::AndNot(idle_lanes(plan, u, f), face_lanes);
      if (!none(busy)) {
        const FaceResult r = face_stages(plan, u, t, f);
        c = select3(busy, r.c, c);
        lab = select3(busy, r.lab, lab);
        fw = hn::IfThenElse(busy, k(0.5f) + k(0.5f) * r.skin, fw);
      }
    }
    if (plan.finish) c = finish(plan, u, t, lab, lab_g.x, fw);
    store_rgba8(c, out_row + std::size_t(x) * 4, lanes);
  }
}

// A target's value at the pixel centres of columns cols of output row y, into `channels` fields
// from `first`. A target of a half or a quarter of the frame's width is upsampled: its two rows
// blended once, then each texel pair spread over the 2 or 4 pixels between their centres (outputs
// a few columns either side of cols are written too). Any other width is tapped pixel by pixel.
HWY_NOINLINE void read_centres(const Image* img, const FinalInputs& in, const Uniforms& u, uint32_t y,
                               RowBuffers::Columns cols, RowBuffers& row, RowBuffers::Field first, int channels) {
  if (cols.x0 >= cols.x1) return;
  if (!img || img->w == 0 || img->h == 0) {
    for (int c = 0; c < channels; ++c) {
      float* out = row.at(RowBuffers::Field(first + c));
      std::fill(out + cols.x0, out + cols.x1, 0.0f);
    }
    return;
  }
  const uint32_t factor = img->w * 2 == in.w ? 2 : (img->w * 4 == in.w ? 4 : 0);
  if (factor == 0) {
    tap_centres(img, u, y, cols, row, first, channels);
    return;
  }
  const D d;
  const uint32_t n = uint32_t(hn::Lanes(d));
  const detail::Axis ay = detail::axis((float(y) + 0.5f) * u.size.w, img->h);
  const float* r0 = img->row(ay.i0);
  const float* r1 = img->row(ay.i1);
  // Pixels factor m .. factor m + factor - 1 lie between the centres of texels m - 1, m and m + 1.
  const uint32_t m0 = cols.x0 / factor, m1 = (cols.x1 + factor - 1) / factor;
  const uint32_t count = (m1 - m0 + n - 1) / n * n;
  // The row pair blended, texel m0 - 1 + j at j (clamped to the edge), four floats a texel.
  const uint32_t texels = count + 2;
  row.blend.resize((std::size_t(texels) + 3 * n) * 4);
  float* b = row.blend.data();
  const int32_t last = int32_t(img->w) - 1;
  const int32_t first_t = int32_t(m0) - 1;
  const uint32_t j_lo = first_t < 0 ? uint32_t(-first_t) : 0;
  const uint32_t j_hi = uint32_t(std::clamp<int32_t>(last - first_t + 1, int32_t(j_lo), int32_t(texels)));
  {
    const float* a0 = r0 + std::ptrdiff_t(first_t + int32_t(j_lo)) * 4;
    const float* a1 = r1 + std::ptrdiff_t(first_t + int32_t(j_lo)) * 4;
    float* o = b + std::size_t(j_lo) * 4;
    const uint32_t floats = (j_hi - j_lo) * 4;
    const V fy = k(ay.f);
    uint32_t i = 0;
    for (; i + n <= floats; i += n) {
      const V top = hn::LoadU(d, a0 + i);
      hn::StoreU(top + (hn::LoadU(d, a1 + i) - top) * fy, d, o + i);
    }
    for (; i < floats; ++i) o[i] = a0[i] + (a1[i] - a0[i]) * ay.f;
  }
  auto edge = [&](int32_t t, uint32_t j) {
    for (int c = 0; c < 4; ++c) b[j * 4 + c] = r0[t * 4 + c] + (r1[t * 4 + c] - r0[t * 4 + c]) * ay.f;
  };
  for (uint32_t j = 0; j < j_lo; ++j) edge(0, j);
  for (uint32_t j = j_hi; j < texels; ++j) edge(last, j);

  // The blended texels one channel after the other, so each texel pair is read with plain loads.
  float* planes = row.planar(texels + n);
  const std::size_t plane = texels + n;
  for (uint32_t j = 0; j < texels; j += n) {
    V v[4];
    hn::LoadInterleaved4(d, b + std::size_t(j) * 4, v[0], v[1], v[2], v[3]);
    for (int c = 0; c < channels; ++c) hn::StoreU(v[c], d, planes + c * plane + j);
  }
  for (uint32_t j = 0; j < count; j += n) {
    for (int c = 0; c < channels; ++c) {
      const float* p = planes + c * plane + j;
      const V a = hn::LoadU(d, p), mid = hn::LoadU(d, p + 1), next = hn::LoadU(d, p + 2);
      float* at = row.at(RowBuffers::Field(first + c)) + std::size_t(m0 + j) * factor;
      const V da = mid - a, dm = next - mid;
      if (factor == 2) {
        hn::StoreInterleaved2(a + da * k(0.75f), mid + dm * k(0.25f), d, at);
      } else {
        hn::StoreInterleaved4(a + da * k(0.625f), a + da * k(0.875f), mid + dm * k(0.125f), mid + dm * k(0.375f), d,
                              at);
      }
    }
  }
}

// The pixels of columns cols that stay where they are: the frame's own bytes at their centres.
HWY_NOINLINE void read_still(const FinalInputs& in, uint32_t y, RowBuffers::Columns cols, RowBuffers& row) {
  const D d;
  const DI di;
  const hn::Rebind<uint8_t, D> d8;
  const uint32_t n = uint32_t(hn::Lanes(d));
  const uint8_t* line = in.frame.data() + std::size_t(y) * in.w * 4;
  float* qx = row.at(RowBuffers::kQx);
  float* qy = row.at(RowBuffers::kQy);
  float* src[3] = {row.at(RowBuffers::kSrcR), row.at(RowBuffers::kSrcG), row.at(RowBuffers::kSrcB)};
  float* exact = row.at(RowBuffers::kExact);
  const V py = k(float(y) + 0.5f), level = k(1.0f / 255.0f);
  uint32_t x = cols.x0;
  for (; x + n <= cols.x1; x += n) {
    hn::Vec<decltype(d8)> c[4];
    hn::LoadInterleaved4(d8, line + std::size_t(x) * 4, c[0], c[1], c[2], c[3]);
    for (int k3 = 0; k3 < 3; ++k3) hn::StoreU(hn::ConvertTo(d, hn::PromoteTo(di, c[k3])) * level, d, src[k3] + x);
    hn::StoreU(hn::Iota(d, float(x) + 0.5f), d, qx + x);
    hn::StoreU(py, d, qy + x);
    hn::StoreU(k(1.0f), d, exact + x);
  }
  for (; x < cols.x1; ++x) {
    const uint8_t* s = line + std::size_t(x) * 4;
    for (int k3 = 0; k3 < 3; ++k3) src[k3][x] = float(s[k3]) * (1.0f / 255.0f);
    qx[x] = float(x) + 0.5f;
    qy[x] = float(y) + 0.5f;
    exact[x] = 1.0f;
  }
}

// Marks the pixels of columns cols that run the face stages and stay where they are: in the face
// box, on the uv mesh. gather_face looks at the moved ones.
HWY_NOINLINE void mark_face(const Uniforms& u, RowBuffers::Columns cols, RowBuffers& row) {
  const D d;
  const uint32_t n = uint32_t(hn::Lanes(d));
  float* face = row.at(RowBuffers::kFace);
  // Whole vectors around the columns start unmarked: the rows are kept from band to band.
  std::fill(face + cols.x0 / 16 * 16, face + std::min<std::size_t>((cols.x1 + 31) / 16 * 16, row.stride), 0.0f);
  const float* qx = row.at(RowBuffers::kQx);
  const float* qy = row.at(RowBuffers::kQy);
  const float* uvw = row.at(RowBuffers::kUvW);
  const float* exact = row.at(RowBuffers::kExact);
  for (uint32_t x = cols.x0; x < cols.x1; x += n) {
    const V px = hn::LoadU(d, qx + x), py = hn::LoadU(d, qy + x);
    M m = hn::And(hn::And(px >= k(u.bbox.x), px <= k(u.bbox.z)), hn::And(py >= k(u.bbox.y), py <= k(u.bbox.w)));
    m = hn::And(m, hn::And(hn::LoadU(d, uvw + x) != k(0.0f), hn::LoadU(d, exact + x) != k(0.0f)));
    const V on = hn::IfThenElseZero(m, k(1.0f));
    if (x + n <= cols.x1) {
      hn::StoreU(on, d, face + x);
    } else {
      HWY_ALIGN float lanes[hn::MaxLanes(d)];
      hn::Store(on, d, lanes);
      std::copy(lanes, lanes + (cols.x1 - x), face + x);
    }
  }
}

// Where a vector of texture coordinates reads a w x h target, as detail::axis takes each lane:
// the float offsets of the four texels around it and the weights of the second along x and y.
// Where the vectors are wide enough, the offsets also count 64-bit pairs of channels for each
// half of the lanes, so two channels come in one gather.
#if HWY_TARGET != HWY_SCALAR
using DD = hn::Repartition<double, D>;
using DI64 = hn::RebindToSigned<DD>;
#endif
struct TapPlace {
  uint32_t w = 0, h = 0;
  hn::Vec<DI> o[4];  // the texels (x0, y0), (x1, y0), (x0, y1), (x1, y1)
#if HWY_TARGET != HWY_SCALAR
  hn::Vec<DI64> pair_lo[4], pair_hi[4];
#endif
  V fx, fy;
};

HWY_INLINE void axis_lanes(V t, uint32_t size, hn::Vec<DI>& i0, hn::Vec<DI>& i1, V& f) {
  const DI di;
  V x = t * k(float(size)) - k(0.5f);
  x = hn::IfThenElse(x > k(-1.0f), x, k(-1.0f));  // a NaN lands on the first texel
  x = hn::IfThenElse(x < k(float(size)), x, k(float(size)));
  const V whole = hn::Floor(x);
  const auto i = hn::ConvertTo(di, whole);
  const auto zero = hn::Zero(di), last = hn::Set(di, int32_t(size) - 1);
  i0 = hn::Min(hn::Max(i, zero), last);
  i1 = hn::Min(hn::Max(i + hn::Set(di, 1), zero), last);
  f = x - whole;
}

HWY_INLINE TapPlace place_of(uint32_t w, uint32_t h, V tu, V tv) {
  TapPlace p;
  p.w = w, p.h = h;
  hn::Vec<DI> x0, x1, y0, y1;
  axis_lanes(tu, w, x0, x1, p.fx);
  axis_lanes(tv, h, y0, y1, p.fy);
  const DI di;
  const auto row0 = y0 * hn::Set(di, int32_t(w) * 4), row1 = y1 * hn::Set(di, int32_t(w) * 4);
  x0 = hn::ShiftLeft<2>(x0), x1 = hn::ShiftLeft<2>(x1);
  p.o[0] = row0 + x0, p.o[1] = row0 + x1, p.o[2] = row1 + x0, p.o[3] = row1 + x1;
#if HWY_TARGET != HWY_SCALAR
  const DI64 d64;
  const hn::Half<DI> dh;
  for (int c = 0; c < 4; ++c) {
    const auto pairs = hn::ShiftRight<1>(p.o[c]);
    p.pair_lo[c] = hn::PromoteTo(d64, hn::LowerHalf(dh, pairs));
    p.pair_hi[c] = hn::PromoteTo(d64, hn::UpperHalf(dh, pairs));
  }
#endif
  return p;
}

// The four texels of channel c (and, with pairs, of channel c + 1) around each lane.
HWY_INLINE void corners(const float* rgba, const TapPlace& p, int c, bool two, V* one, V* next) {
  const D d;
#if HWY_TARGET != HWY_SCALAR
  if (two) {
    const DD dd;
    const double* base = reinterpret_cast<const double*>(rgba + c);
    for (int t = 0; t < 4; ++t) {
      const V lo = hn::BitCast(d, hn::GatherIndex(dd, base, p.pair_lo[t]));
      const V hi = hn::BitCast(d, hn::GatherIndex(dd, base, p.pair_hi[t]));
      one[t] = hn::ConcatEven(d, hi, lo);
      next[t] = hn::ConcatOdd(d, hi, lo);
    }
    return;
  }
#endif
  for (int t = 0; t < 4; ++t) one[t] = hn::GatherIndex(d, rgba + c, p.o[t]);
  if (two) {
    for (int t = 0; t < 4; ++t) next[t] = hn::GatherIndex(d, rgba + c + 1, p.o[t]);
  }
}

HWY_INLINE V bilinear(const TapPlace& p, const V* t) {
  const V top = t[0] + (t[1] - t[0]) * p.fx;
  const V bottom = t[2] + (t[3] - t[2]) * p.fx;
  return top + (bottom - top) * p.fy;
}

// The bilinear tap of a target's first `channels` channels at a vector of places made for its size
// (`shared` when it has that size); a missing or empty target reads zeros.
HWY_INLINE void tap_lanes(const Image* img, const TapPlace& shared, V tu, V tv, int channels, V* out) {
  if (!img || img->w == 0 || img->h == 0) {
    for (int c = 0; c < channels; ++c) out[c] = k(0.0f);
    return;
  }
  const TapPlace p = img->w == shared.w && img->h == shared.h ? shared : place_of(img->w, img->h, tu, tv);
  for (int c = 0; c < channels; c += 2) {
    V one[4], next[4];
    const bool two = c + 1 < channels;
    corners(img->rgba.data(), p, c, two, one, next);
    out[c] = bilinear(p, one);
    if (two) out[c + 1] = bilinear(p, next);
  }
}

// The pixels the field moves, without the occluder (which scales the field pixel by pixel): where
// each lands and the frame's colour there, a vector at a time, the frame's texels gathered as
// 32-bit words (R in the low byte, as the x86 processors this runs on store them). With the
// occluder, warp_pixels takes them one by one.
HWY_NOINLINE void warp_lanes(const FinalInputs& in, const Uniforms& u, const FinalPlan& plan, uint32_t y,
                             RowBuffers& row) {
  if (plan.occluder) {
    warp_pixels(in, u, plan, y, row);
    return;
  }
  const D d;
  const DI di;
  const uint32_t n = uint32_t(hn::Lanes(d));
  const auto [qx, qy, src, exact, dx, dy] = row.warp();
  const int32_t* words = reinterpret_cast<const int32_t*>(in.frame.data());
  const V iw = k(u.size.z), ih = k(u.size.w), py = k(float(y) + 0.5f), level = k(1.0f / 255.0f);
  const auto stride = hn::Set(di, int32_t(in.w)), byte = hn::Set(di, 0xFF);
  auto put = [&](float* at, M m, V v) { hn::StoreU(hn::IfThenElse(m, v, hn::LoadU(d, at)), d, at); };
  for (uint32_t x = row.moved.x0; x < row.moved.x1; x += n) {
    const V ox = hn::LoadU(d, dx + x), oy = hn::LoadU(d, dy + x);
    const M m = hn::And(hn::FirstN(d, row.moved.x1 - x), hn::Not(hn::And(ox == k(0.0f), oy == k(0.0f))));
    if (none(m)) continue;
    const V lx = hn::Iota(d, float(x) + 0.5f) + ox, ly = py + oy;
    hn::Vec<DI> x0, x1, y0, y1;
    V fx, fy;
    axis_lanes(lx * iw, in.w, x0, x1, fx);
    axis_lanes(ly * ih, in.h, y0, y1, fy);
    const auto row0 = y0 * stride, row1 = y1 * stride;
    const auto a = hn::GatherIndex(di, words, row0 + x0), b = hn::GatherIndex(di, words, row0 + x1);
    const auto c = hn::GatherIndex(di, words, row1 + x0), e = hn::GatherIndex(di, words, row1 + x1);
    auto channel = [&](const hn::Vec<DI>& w, int shift) {
      return hn::ConvertTo(d, hn::And(hn::ShiftRightSame(w, shift), byte));
    };
    for (int ch = 0; ch < 3; ++ch) {
      const V ta = channel(a, 8 * ch), tb = channel(b, 8 * ch), tc = channel(c, 8 * ch), te = channel(e, 8 * ch);
      const V top = ta + (tb - ta) * fx;
      const V bottom = tc + (te - tc) * fx;
      put(src[ch] + x, m, (top + (bottom - top) * fy) * level);
    }
    put(qx + x, m, lx);
    put(qy + x, m, ly);
    put(exact + x, m, k(0.0f));
  }
}

// The reads of the pixels the warp moved, where they land (their reads at the pixel centres are
// not): the blurred frame over the columns that read it; in the face columns, for those landing in
// the face box, the canonical map and, where the mesh covers the landing place, the masks and
// bases, those pixels marked for the face stages. Whole vectors at a time, gathered.
HWY_NOINLINE void read_moved(const FinalInputs& in, const Uniforms& u, const FinalPlan& plan, uint32_t y,
                             RowBuffers& row) {
  using F = RowBuffers::Field;
  const D d;
  const uint32_t n = uint32_t(hn::Lanes(d));
  const float* qx = row.at(RowBuffers::kQx);
  const float* qy = row.at(RowBuffers::kQy);
  const float* exact = row.at(RowBuffers::kExact);
  const V iw = k(u.size.z), ih = k(u.size.w);
  // Only the lanes of m change; the others are stored as they were.
  auto put = [&](F first, uint32_t x, M m, const V* v, int channels) {
    for (int c = 0; c < channels; ++c) {
      float* at = row.at(F(first + c)) + x;
      hn::StoreU(hn::IfThenElse(m, v[c], hn::LoadU(d, at)), d, at);
    }
  };
  auto moved_lanes = [&](uint32_t x, uint32_t end) {
    return hn::And(hn::FirstN(d, end - x), hn::LoadU(d, exact + x) == k(0.0f));
  };
  const TapPlace none_shared{};

  const RowBuffers::Columns gc = RowBuffers::g_columns(plan, in.w, y);
  const uint32_t g_end = std::min(gc.x1, row.moved.x1);
  for (uint32_t x = std::max(gc.x0, row.moved.x0); x < g_end; x += n) {
    const M m = moved_lanes(x, g_end);
    if (none(m)) continue;
    const V tu = hn::LoadU(d, qx + x) * iw, tv = hn::LoadU(d, qy + x) * ih;
    // The blurred frame and its Oklab have one size.
    const TapPlace quarter = in.g4 && in.g4->w > 0 && in.g4->h > 0 ? place_of(in.g4->w, in.g4->h, tu, tv) : none_shared;
    V g[3];
    tap_lanes(in.g4_lab, quarter, tu, tv, 3, g);
    put(RowBuffers::kLgL, x, m, g, 3);
    tap_lanes(in.g4, quarter, tu, tv, 3, g);
    put(RowBuffers::kGR, x, m, g, 3);
  }

  const RowBuffers::Columns fc = RowBuffers::face_columns(plan, y);
  const uint32_t f_end = std::min(fc.x1, row.moved.x1);
  const V bx0 = k(u.bbox.x), by0 = k(u.bbox.y), bx1 = k(u.bbox.z), by1 = k(u.bbox.w);
  for (uint32_t x = std::max(fc.x0, row.moved.x0); x < f_end; x += n) {
    const V px = hn::LoadU(d, qx + x), py = hn::LoadU(d, qy + x);
    const M in_box = hn::And(hn::And(px >= bx0, px <= bx1), hn::And(py >= by0, py <= by1));
    const M m = hn::And(moved_lanes(x, f_end), in_box);
    if (none(m)) continue;
    const V tu = px * iw, tv = py * ih;
    const TapPlace half = in.uvm && in.uvm->w > 0 && in.uvm->h > 0 ? place_of(in.uvm->w, in.uvm->h, tu, tv)
                                                                   : none_shared;
    V v[4];
    tap_lanes(in.uvm, half, tu, tv, 4, v);
    put(RowBuffers::kUvX, x, m, v, 4);
    const M meshed = hn::And(m, v[3] != k(0.0f));
    if (none(meshed)) continue;
    const V one = k(1.0f);
    put(RowBuffers::kFace, x, meshed, &one, 1);
    tap_lanes(in.ra, half, tu, tv, 4, v);
    put(RowBuffers::kRaR, x, meshed, v, 4);
    tap_lanes(in.ba, half, tu, tv, 4, v);
    put(RowBuffers::kBaR, x, meshed, v, 4);
    tap_lanes(in.bb, half, tu, tv, 2, v);
    put(RowBuffers::kBbR, x, meshed, v, 2);
    tap_lanes(in.l1, half, tu, tv, 3, v);
    put(RowBuffers::kL1R, x, meshed, v, 3);
    tap_lanes(in.l2, none_shared, tu, tv, 3, v);
    put(RowBuffers::kL2R, x, meshed, v, 3);
  }
}

HWY_NOINLINE void lab_rows_simd(const Image& in, Image& out, uint32_t y0, uint32_t y1) {
  const D d;
  const uint32_t n = uint32_t(hn::Lanes(d));
  const Tables t;
  HWY_ALIGN float tail[4 * hn::MaxLanes(d)] = {};
  for (uint32_t y = y0; y < y1; ++y) {
    const float* src = in.row(y);
    float* dst = out.row(y);
    for (uint32_t x = 0; x < in.w; x += n) {
      const uint32_t lanes = std::min(n, in.w - x);
      const float* from = src + std::size_t(x) * 4;
      if (lanes < n) {
        std::copy(from, from + std::size_t(lanes) * 4, tail);
        from = tail;
      }
      V3 c;
      V alpha;
      hn::LoadInterleaved4(d, from, c.x, c.y, c.z, alpha);
      const V3 lab = t.lab_of(c);
      if (lanes == n) {
        hn::StoreInterleaved4(lab.x, lab.y, lab.z, k(1.0f), d, dst + std::size_t(x) * 4);
      } else {
        hn::StoreInterleaved4(lab.x, lab.y, lab.z, k(1.0f), d, tail);
        std::copy(tail, tail + std::size_t(lanes) * 4, dst + std::size_t(x) * 4);
      }
    }
  }
}

HWY_NOINLINE void final_rows_simd(const FinalInputs& in, const Uniforms& u, uint32_t y0, uint32_t y1, uint8_t* out) {
  const FinalPlan plan = plan_of(in, u);
  const Tables tables;
  // Each worker keeps its rows from band to band (a band is a few rows); the field's spans are
  // this frame's.
  thread_local RowBuffers row;
  row.resize(in.w);
  for (uint32_t y = y0; y < y1; ++y) {
    read_still(in, y, {0, in.w}, row);
    const RowBuffers::Columns moved = moved_columns(in, u, plan, y, row);
    if (moved.x0 < moved.x1) {
      read_centres(in.disp, in, u, y, moved, row, RowBuffers::kDx, 2);
      warp_lanes(in, u, plan, y, row);
    }
    const RowBuffers::Columns fc = RowBuffers::face_columns(plan, y);
    // Only the lightness of the blurred frame outside the face columns, which read all of it.
    const RowBuffers::Columns gc = RowBuffers::g_columns(plan, in.w, y);
    if (fc.x0 < fc.x1) {
      read_centres(in.g4_lab, in, u, y, {gc.x0, std::min(gc.x1, fc.x0)}, row, RowBuffers::kLgL, 1);
      read_centres(in.g4_lab, in, u, y, {std::max(gc.x0, fc.x1), gc.x1}, row, RowBuffers::kLgL, 1);
    } else {
      read_centres(in.g4_lab, in, u, y, gc, row, RowBuffers::kLgL, 1);
    }
    read_centres(in.g4_lab, in, u, y, fc, row, RowBuffers::kLgL, 3);
    read_centres(in.g4, in, u, y, fc, row, RowBuffers::kGR, 3);
    read_centres(in.uvm, in, u, y, fc, row, RowBuffers::kUvX, 4);
    read_centres(in.ra, in, u, y, fc, row, RowBuffers::kRaR, 4);
    read_centres(in.ba, in, u, y, fc, row, RowBuffers::kBaR, 4);
    read_centres(in.bb, in, u, y, fc, row, RowBuffers::kBbR, 2);  // the stages read its first two channels
    read_centres(in.l1, in, u, y, fc, row, RowBuffers::kL1R, 3);
    read_centres(in.l2, in, u, y, fc, row, RowBuffers::kL2R, 3);
    mark_face(u, fc, row);
    read_moved(in, u, plan, y, row);
    gather_face(in, u, plan, y, row);
    final_row(in, u, plan, tables, row, out + std::size_t(y) * in.w * 4);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace vz::graph::cpu
HWY_AFTER_NAMESPACE();

#endif  // VZ_CPU_FINAL_ROWS_INL_H_
