#include "cpu/final_rows.h"

#include <algorithm>
#include <cmath>

#include "cpu/final_sample.h"
#include "vz/graph/final_variant.h"

namespace vz::graph::cpu {
namespace {

bool zero(const Vec4& v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f && v.w == 0.0f; }

// The shader's srgb_of (Oklab to sRGB) for the make-up shades, once per band.
std::array<float, 3> srgb_of(float L, float a, float b) {
  const double l_ = L + 0.3963377774 * a + 0.2158037573 * b;
  const double m_ = L - 0.1055613458 * a - 0.0638541728 * b;
  const double s_ = L - 0.0894841775 * a - 1.2914855480 * b;
  const double l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
  auto enc = [](double c) {
    const double x = std::clamp(c, 0.0, 1.0);
    return float(x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055);
  };
  return {enc(4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s),
          enc(-1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s),
          enc(-0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s)};
}

}  // namespace

FinalPlan plan_of(const FinalInputs& in, const Uniforms& u) {
  FinalPlan p;
  p.stages = in.stages;
  p.warp = p.on(kStageWarp) && u.face.y > 0.5f;
  p.occluder = p.on(kStageOccluder) && u.occ2.x > 0.5f;
  p.finish = p.on(kStageFinish) && !(zero(u.retouch1) && zero(u.retouch2));
  const auto [fx, fy, fw, fh] = in.face_area;
  p.ax0 = std::min(fx, in.w), p.ay0 = std::min(fy, in.h);
  p.ax1 = uint32_t(std::min<uint64_t>(uint64_t(fx) + fw, in.w));
  p.ay1 = uint32_t(std::min<uint64_t>(uint64_t(fy) + fh, in.h));
  p.face = p.on(kStageFace) && u.face.z > 0.5f && u.face.w > 0.5f && p.ax1 > p.ax0 && p.ay1 > p.ay0;
  p.contact = p.face && p.on(kStageEyes) && (u.gaze[0].w > 0.0f || u.gaze[4].w > 0.0f);
  p.lab_g_outside = p.finish && (p.on(kStageShadow) || (p.on(kStageStructure) && u.retouch2.z > 0.0f));

  const float bw = u.blush.w;
  p.shade[kShadeBlush] = srgb_of(u.blush.x + (0.66f - u.blush.x) * 0.6f, u.blush.y * (1.2f + 0.5f * bw * bw),
                                 u.blush.z * (1.2f + 0.5f * bw * bw));
  p.shade[kShadeLiner] = srgb_of(u.liner_c.x, u.liner_c.y, u.liner_c.z);
  p.shade[kShadeLash] = srgb_of(u.lash_c.x, u.lash_c.y, u.lash_c.z);
  p.shade[kShadeBrows] = srgb_of(u.brows.x, u.brows.y, u.brows.z);
  p.shade[kShadeLens] = srgb_of(u.lens.x, u.lens.y, u.lens.z);
  p.shade[kShadeLips] = srgb_of(u.lips.x, u.lips.y, u.lips.z);
  return p;
}

void RowBuffers::resize(uint32_t w) {
  const uint32_t wanted = (w + kPad + 15) / 16 * 16;
  if (wanted != stride) {
    stride = wanted;
    data.assign(std::size_t(stride) * kFieldCount, 0.0f);
  }
  disp_span.clear();
}

namespace {

constexpr int32_t kNotFound = -2;  // a row not looked at yet

// The texels of [x0, x1) of displacement row j that can move a pixel ({w, -1}: none).
std::array<int32_t, 2> moving_span(const Image& disp, uint32_t j, uint32_t x0, uint32_t x1) {
  const float* t = disp.row(j);
  int32_t first = int32_t(disp.w), last = -1;
  for (uint32_t i = x0; i < x1; ++i) {
    if (t[4 * i] != 0.0f || t[4 * i + 1] != 0.0f) {
      first = std::min(first, int32_t(i));
      last = int32_t(i);
    }
  }
  return {first, last};
}

// The texels of displacement row j that can move a pixel: the renderer's, or found on first use.
std::array<int32_t, 2> moving_texels(const FinalInputs& in, uint32_t j, RowBuffers& row) {
  const Image& disp = *in.disp;
  if (in.disp_spans.size() == disp.h) return in.disp_spans[j];
  if (row.disp_span.size() != disp.h) row.disp_span.assign(disp.h, {0, kNotFound});
  std::array<int32_t, 2>& span = row.disp_span[j];
  if (span[1] == kNotFound) span = moving_span(disp, j, 0, disp.w);
  return span;
}

}  // namespace

void moving_spans(const Image& disp, uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1,
                  std::span<std::array<int32_t, 2>> spans) {
  x1 = std::min(x1, disp.w);
  y1 = std::min({y1, disp.h, uint32_t(spans.size())});
  for (uint32_t j = y0; j < y1; ++j) spans[j] = moving_span(disp, j, std::min(x0, x1), x1);
}

RowBuffers::Columns moved_columns(const FinalInputs& in, const Uniforms& u, const FinalPlan& plan, uint32_t y,
                                  RowBuffers& row) {
  row.moved = {in.w, in.w};
  const bool field = plan.warp && in.disp && in.disp->w > 0 && in.disp->h > 0;
  if (!field) return row.moved;
  // The displacement texels this row reads that can be other than zero, [lo, hi].
  const detail::Axis disp_y = detail::axis((float(y) + 0.5f) * u.size.w, in.disp->h);
  const auto a = moving_texels(in, disp_y.i0, row), b = moving_texels(in, disp_y.i1, row);
  const int32_t lo = std::min(a[0], b[0]), hi = std::max(a[1], b[1]);
  if (lo > hi) return row.moved;
  // Pixels that can read those texels (with one to spare each side); the rest stay where they are.
  const double scale = double(in.w) / in.disp->w;
  const uint32_t mx0 = uint32_t(std::clamp(std::floor((lo - 0.5) * scale) - 1.0, 0.0, double(in.w)));
  const uint32_t mx1 = uint32_t(std::clamp(std::ceil((hi + 1.5) * scale) + 2.0, double(mx0), double(in.w)));
  row.moved = {mx0, mx1};
  return row.moved;
}

void warp_pixels(const FinalInputs& in, const Uniforms& u, const FinalPlan& plan, uint32_t y, RowBuffers& row) {
  const Frame frame{in.frame, in.w, in.h};
  const float iw = u.size.z, ih = u.size.w;
  const float py = float(y) + 0.5f;
  const auto [qx, qy, src, exact, dx, dy] = row.warp();
  for (uint32_t x = row.moved.x0; x < row.moved.x1; ++x) {
    float ox = dx[x], oy = dy[x];
    if (ox == 0.0f && oy == 0.0f) continue;
    const float px = float(x) + 0.5f;
    if (plan.occluder) {
      const float k1 = 1.0f - occ_at(in.occm, u, px, py)[1];
      ox *= k1, oy *= k1;
      const float k2 = 1.0f - occ_at(in.occm, u, px + ox, py + oy)[1];
      ox *= k2, oy *= k2;
      if (ox == 0.0f && oy == 0.0f) continue;
    }
    qx[x] = px + ox;
    qy[x] = py + oy;
    const Rgba c = frame.tap(qx[x] * iw, qy[x] * ih);
    src[0][x] = c.r, src[1][x] = c.g, src[2][x] = c.b;
    exact[x] = 0.0f;
  }
}

RowBuffers::Columns RowBuffers::g_columns(const FinalPlan& plan, uint32_t w, uint32_t y) {
  if (plan.lab_g_outside) return {0, w};
  if (plan.face && y >= plan.ay0 && y < plan.ay1) return {plan.ax0, plan.ax1};
  return {0, 0};
}

RowBuffers::Columns RowBuffers::face_columns(const FinalPlan& plan, uint32_t y) {
  if (plan.face && y >= plan.ay0 && y < plan.ay1) return {plan.ax0, plan.ax1};
  return {0, 0};
}

void tap_centres(const Image* img, const Uniforms& u, uint32_t y, RowBuffers::Columns cols, RowBuffers& row,
                 RowBuffers::Field first, int channels) {
  const float py = float(y) + 0.5f;
  for (uint32_t x = cols.x0; x < cols.x1; ++x) {
    const Rgba v = tap(img, (float(x) + 0.5f) * u.size.z, py * u.size.w);
    const float vals[4] = {v.r, v.g, v.b, v.a};
    for (int k = 0; k < channels; ++k) row.at(RowBuffers::Field(first + k))[x] = vals[k];
  }
}

void gather_face(const FinalInputs& in, const Uniforms& u, const FinalPlan& plan, uint32_t y, RowBuffers& row) {
  using F = RowBuffers::Field;
  const Frame frame{in.frame, in.w, in.h};
  const float* qx = row.at(RowBuffers::kQx);
  const float* qy = row.at(RowBuffers::kQy);
  const float* exact = row.at(RowBuffers::kExact);

  row.any_face = false;
  const RowBuffers::Columns fc = RowBuffers::face_columns(plan, y);
  if (fc.x0 >= fc.x1) return;
  float* face = row.at(RowBuffers::kFace);
  for (int k = 0; k < 3; ++k) {
    std::copy(row.at(F(RowBuffers::kSrcR + k)) + fc.x0, row.at(F(RowBuffers::kSrcR + k)) + fc.x1,
              row.at(F(RowBuffers::kCR + k)) + fc.x0);
  }
  uint32_t x0 = fc.x0, x1 = fc.x1;
  while (x0 < x1 && face[x0] == 0.0f) ++x0;
  while (x1 > x0 && face[x1 - 1] == 0.0f) --x1;
  if (x0 >= x1) return;
  row.any_face = true;
  row.face_x0 = x0, row.face_x1 = x1;

  if (plan.occluder) {
    for (uint32_t x = x0; x < x1; ++x) {
      if (face[x] == 0.0f) continue;
      const std::array<float, 2> o = occ_at(in.occm, u, qx[x], qy[x]);
      row.at(RowBuffers::kOccR)[x] = o[0];
      row.at(RowBuffers::kOccG)[x] = o[1];
    }
  }
  if (plan.contact) {
    // Only pixels near an eye: the columns within reach of either for this row, and those moved.
    const float py = float(y) + 0.5f;
    auto redraw = [&](uint32_t x) {
      if (face[x] == 0.0f || !near_an_eye(u, qx[x], qy[x])) return;
      float c[3] = {row.at(RowBuffers::kSrcR)[x], row.at(RowBuffers::kSrcG)[x], row.at(RowBuffers::kSrcB)[x]};
      eye_contact(frame, in.ra, u, qx[x], qy[x], row.at(RowBuffers::kRaA)[x], c);
      for (int k = 0; k < 3; ++k) row.at(F(RowBuffers::kCR + k))[x] = c[k];
    };
    for (uint32_t x = std::max(x0, row.moved.x0); x < std::min(x1, row.moved.x1); ++x) {
      if (exact[x] == 0.0f) redraw(x);
    }
    for (int e = 0; e < 2; ++e) {
      const Vec4& g = u.gaze[4 * e];
      const double reach = 4.0 * double(g.z) + 2.0;
      if (!(g.w > 0.0f) || !std::isfinite(g.x) || !(std::abs(py - double(g.y)) <= reach)) continue;
      const double from = std::clamp(std::floor(double(g.x) - reach), double(x0), double(x1));
      const double to = std::clamp(std::ceil(double(g.x) + reach) + 1.0, from, double(x1));
      for (uint32_t x = uint32_t(from); x < uint32_t(to); ++x) redraw(x);  // from the frame again: twice is harmless
    }
  }
}

}  // namespace vz::graph::cpu
