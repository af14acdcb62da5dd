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
      lab_g = t.lab_of(g);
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
      f.occ[0] = hn::LoadU(d, row.at(RowBuffers::kOccR) + x);
      f.occ[1] = hn::LoadU(d, row.at(RowBuffers::kOccG) + x);
      const FaceResult r = face_stages(plan, u, t, f);
      c = select3(face_lanes, r.c, c);
      lab = select3(face_lanes, r.lab, lab);
      fw = hn::IfThenElse(face_lanes, k(0.5f) + k(0.5f) * r.skin, fw);
    }
    if (plan.finish) c = finish(plan, u, t, lab, lab_g.x, fw);
    store_rgba8(c, out_row + std::size_t(x) * 4, lanes);
  }
}

HWY_NOINLINE void final_rows_simd(const FinalInputs& in, const Uniforms& u, uint32_t y0, uint32_t y1, uint8_t* out) {
  const FinalPlan plan = plan_of(in, u);
  const Tables tables;
  RowBuffers row;
  row.resize(in.w);
  for (uint32_t y = y0; y < y1; ++y) {
    gather_row(in, u, plan, y, row);
    final_row(in, u, plan, tables, row, out + std::size_t(y) * in.w * 4);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace vz::graph::cpu
HWY_AFTER_NAMESPACE();

#endif  // VZ_CPU_FINAL_ROWS_INL_H_
