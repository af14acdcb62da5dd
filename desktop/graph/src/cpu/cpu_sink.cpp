#include "vz/graph/cpu.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "cpu/bilateral.h"
#include "cpu/displacement.h"
#include "cpu/downsample.h"
#include "cpu/final_pass.h"
#include "cpu/gaussian.h"
#include "cpu/raster.h"
#include "cpu/target.h"
#include "cpu/worker_pool.h"
#include "vz/graph/face.h"
#include "vz/graph/final_variant.h"

namespace vz::graph {

namespace {

using cpu::Rect;

// The frame targets with the Vulkan renderer's labels; the frame itself and the output are the
// caller's pixels and a copy of them.
enum Tgt { kDispA, kDispB, kDisp, kUvm, kRa, kRb, kTa, kTb, kBa, kBb, kS2, kL1, kS4, kL2, kG4a, kG4, kTgtCount };
constexpr std::array<const char*, kTgtCount> kTgtLabels = {"disp a", "disp b", "disp", "uvm", "ra", "rb",
                                                           "ta",     "tb",     "ba",   "bb",  "s2", "l1",
                                                           "s4",     "l2",     "g4a",  "g4"};
constexpr uint32_t kOccluderSide = 256;
// Rows of the final pass each worker takes at a time: the face's rows cost far more than the rest.
constexpr uint32_t kFinalBandRows = 8;

uint32_t part_of(uint32_t v, uint32_t d) { return std::max(1u, (v + d - 1) / d); }

Rect whole(uint32_t w, uint32_t h) { return {0, 0, w, h}; }

// The smallest rectangle holding a and b.
Rect join(const Rect& a, const Rect& b) {
  if (cpu::is_empty(a)) return b;
  if (cpu::is_empty(b)) return a;
  const uint32_t x0 = std::min(a[0], b[0]), y0 = std::min(a[1], b[1]);
  const uint32_t x1 = std::max(a[0] + a[2], b[0] + b[2]), y1 = std::max(a[1] + a[3], b[1] + b[3]);
  return {x0, y0, x1 - x0, y1 - y0};
}

// r grown by `by` texels on each side, within w x h.
Rect grown(const Rect& r, double by, uint32_t w, uint32_t h) {
  if (cpu::is_empty(r)) return r;
  const double m = std::isfinite(by) ? std::min(std::ceil(std::abs(by)), double(w + h)) : double(w + h);
  const double x0 = std::max(0.0, r[0] - m), y0 = std::max(0.0, r[1] - m);
  const double x1 = std::min(double(w), r[0] + r[2] + m), y1 = std::min(double(h), r[1] + r[3] + m);
  return {uint32_t(x0), uint32_t(y0), uint32_t(x1 - x0), uint32_t(y1 - y0)};
}

// The texels of a w x h target at twice the size of a rect's target whose samples reach the rect.
Rect doubled(const Rect& r, uint32_t w, uint32_t h) {
  if (cpu::is_empty(r)) return r;
  return grown({2 * r[0], 2 * r[1], 2 * r[2], 2 * r[3]}, 1, w, h);
}

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

struct CpuSink::State {
  CpuOptions options;
  cpu::WorkerPool pool;
  std::array<cpu::Target, kTgtCount> targets;
  cpu::Image occluder;
  std::vector<uint8_t> source;   // the frame as it came in; the output is written over the caller's
  uint32_t width = 0;
  uint32_t height = 0;
  std::optional<float> last_ms;
  std::vector<int> last_passes;
  std::vector<float> last_pass_ms;
  std::optional<std::array<uint32_t, 4>> last_face_area;

  explicit State(const CpuOptions& o) : options(o), pool(o.threads ? o.threads : cpu::default_thread_count()) {
    occluder.resize(kOccluderSide, kOccluderSide);
  }

  cpu::Image& image(Tgt t) { return targets[t].image; }

  // Calls rows(y0, y1) over rows [first, first + count) in pieces spread over the threads.
  template <typename Rows>
  void split_rows(uint32_t first, uint32_t count, Rows&& rows, uint32_t piece_rows = 0) {
    if (count == 0) return;
    if (piece_rows == 0) piece_rows = std::max(2u, count / (pool.threads() * 3) + 1);
    const uint32_t pieces = (count + piece_rows - 1) / piece_rows;
    pool.run(pieces, [&](uint32_t i) {
      const uint32_t y0 = first + i * piece_rows;
      rows(y0, std::min(first + count, y0 + piece_rows));
    });
  }

  template <typename Pass>
  void timed(int number, Pass&& pass) {
    const double t0 = now_ms();
    pass();
    last_passes.push_back(number);
    last_pass_ms.push_back(float(now_ms() - t0));
  }

  void ensure_targets(uint32_t w, uint32_t h) {
    width = w;
    height = h;
    const uint32_t hw = part_of(w, 2), hh = part_of(h, 2), qw = part_of(w, 4), qh = part_of(h, 4);
    for (int i = 0; i < kTgtCount; ++i) {
      const bool quarter = i == kS4 || i == kL2 || i == kG4a || i == kG4;
      targets[i].ensure(quarter ? qw : hw, quarter ? qh : hh);
    }
  }

  std::optional<std::string> input_error(std::size_t len, uint32_t w, uint32_t h, const RenderInput& in) const {
    const uint64_t expected_len = uint64_t(w) * uint64_t(h) * 4;
    if (len != expected_len) {
      return "frame is " + std::to_string(len) + " bytes, " + std::to_string(w) + "x" + std::to_string(h) +
             " RGBA8 is " + std::to_string(expected_len);
    }
    if (w == 0 || h == 0) return "CPU: a frame of " + std::to_string(w) + "x" + std::to_string(h) + " has no pixels";
    if (w > kMaxSide || h > kMaxSide) {
      return "CPU: a frame of " + std::to_string(w) + "x" + std::to_string(h) + " exceeds the renderer's largest side " +
             std::to_string(kMaxSide);
    }
    if (in.occluder_pixels) {
      const uint64_t side = in.occluder_side;
      if (side == 0 || side > kMaxSide || in.occluder_pixels->size() != side * side * 4) {
        return "CPU: occluder square of side " + std::to_string(side) + " has " +
               std::to_string(in.occluder_pixels->size()) + " bytes, expected side x side x 4 with a side of 1 to " +
               std::to_string(kMaxSide);
      }
    }
    for (const auto* mesh : {&in.warp_mesh, &in.uv_mesh}) {
      if (*mesh && (*mesh)->size() > kGraphPointCount) {
        return "CPU: a mesh of " + std::to_string((*mesh)->size()) + " vertices exceeds the " +
               std::to_string(kGraphPointCount) + " of the face graph";
      }
    }
    return std::nullopt;
  }

  void upload_occluder(const RenderInput& in) {
    const uint32_t side = in.occluder_side;
    if (occluder.w != side) occluder.resize(side, side);
    const uint8_t* px = in.occluder_pixels->data();
    float* dst = occluder.rgba.data();
    for (std::size_t i = 0, n = std::size_t(side) * side * 4; i < n; ++i) dst[i] = px[i] * (1.0f / 255);
  }

  // Draws a mesh pass into one target (or the two region masks).
  void mesh_pass(const cpu::Mesh& mesh, Tgt first, bool regions) {
    cpu::Image& out = image(first);
    const Rect covered = cpu::mesh_texels(mesh, out.w, out.h);
    targets[first].begin(covered, false);
    if (regions) targets[first + 1].begin(covered, false);
    split_rows(covered[1], covered[3], [&](uint32_t y0, uint32_t y1) {
      if (regions) {
        cpu::draw_region_rows(mesh, out, image(Tgt(first + 1)), y0, y1);
      } else {
        cpu::draw_attribute_rows(mesh, out, y0, y1);
      }
    });
  }

  void blur_pass(Tgt from, Tgt to, const cpu::GaussTaps& taps, cpu::BlurAxis axis, const Rect& rect, bool unit) {
    targets[to].begin(rect);
    split_rows(rect[1], rect[3], [&](uint32_t y0, uint32_t y1) {
      cpu::gaussian_rows(image(from), image(to), taps, axis, rect, y0, y1, unit);
    });
  }

  void bilateral_pass(Tgt from, Tgt to, const Rect& rect, const std::array<float, 2>& params) {
    targets[to].begin(rect);
    cpu::BilateralPass pass;
    pass.prepare(image(from), rect, params[0], params[1]);
    split_rows(rect[1], rect[3], [&](uint32_t y0, uint32_t y1) { pass.output_rows(image(to), y0, y1); });
  }

  std::expected<void, std::string> frame(std::span<uint8_t> pixels, uint32_t w, uint32_t h, const RenderInput& in);
};

std::expected<void, std::string> CpuSink::State::frame(std::span<uint8_t> pixels, uint32_t w, uint32_t h,
                                                       const RenderInput& in) {
  if (auto bad = input_error(pixels.size(), w, h, in)) return std::unexpected(*bad);
  const double start = now_ms();
  ensure_targets(w, h);
  source.assign(pixels.begin(), pixels.end());
  if (in.occluder_pixels) upload_occluder(in);
  last_passes.clear();
  last_pass_ms.clear();

  const bool exact_supports = !options.whole_targets;
  const uint32_t hw = part_of(w, 2), hh = part_of(h, 2), qw = part_of(w, 4), qh = part_of(h, 4);
  const Uniforms& u = in.uniforms;
  const uint32_t stages = exact_supports ? final_stages(u) : kAllFinalStages;
  const float reach = warp_reach(in);
  last_face_area.reset();
  if (!exact_supports) {
    last_face_area = std::array<uint32_t, 4>{0, 0, w, h};
  } else if (stages & (1u << kStageFace)) {
    last_face_area = face_area(u, reach, w, h);
  }
  const Rect half_sc = face_scissor(in.face_rect, 2, hw, hh);
  const Rect quarter_sc = face_scissor(in.face_rect, 4, qw, qh);
  const bool warp = in.warp_mesh.has_value();
  const bool uv = in.uv_mesh.has_value();
  const bool gauss = in.whole_frame_wanted;
  const CanonicalFace& face = canonical_face();
  const std::span<const uint32_t> triangles(face.triangles);
  const float to_half_x = float(hw) / u.size.x, to_half_y = float(hh) / u.size.y;

  if (warp) {
    Rect support = whole(hw, hh);
    if (exact_supports) {
      if (auto rect = displacement_support(in, hw, hh)) support = *rect;
    }
    const cpu::GaussTaps taps = cpu::gaussian_taps(in.displacement_sigma);
    // The mesh field matters where the row blur reads it: the support's rows, its columns and the
    // blur's reach.
    const Rect read = grown(support, taps.reach, hw, hh);
    const Rect drawn{read[0], support[1], read[2], support[3]};
    timed(1, [&] { mesh_pass({*in.warp_mesh, triangles, to_half_x, to_half_y, drawn}, kDispA, false); });
    timed(2, [&] { blur_pass(kDispA, kDispB, taps, cpu::BlurAxis::kRows, support, false); });
    timed(3, [&] {
      targets[kDisp].begin(support);
      const std::span<const Op> ops = in.ops.first(std::min(in.ops.size(), kMaxGpuOps));
      split_rows(support[1], support[3], [&](uint32_t y0, uint32_t y1) {
        cpu::displacement_rows(image(kDispB), image(kDisp), taps, ops, u.size.x, u.size.y, support, y0, y1);
      });
    });
  }
  if (uv) {
    timed(4, [&] { mesh_pass({*in.uv_mesh, triangles, to_half_x, to_half_y}, kUvm, false); });
    timed(5, [&] { mesh_pass({in.region_vertices, {}, to_half_x, to_half_y}, kRa, true); });
    // The masks are zero away from the region triangles, and so are their blurs.
    const Rect feather = exact_supports ? intersect_rect(half_sc, region_support(in, hw, hh)) : half_sc;
    const cpu::GaussTaps taps = cpu::gaussian_taps(in.region_sigma);
    timed(6, [&] {
      blur_pass(kRa, kTa, taps, cpu::BlurAxis::kRows, feather, true);
      blur_pass(kRb, kTb, taps, cpu::BlurAxis::kRows, feather, true);
    });
    timed(7, [&] {
      blur_pass(kTa, kBa, taps, cpu::BlurAxis::kColumns, feather, true);
      blur_pass(kTb, kBb, taps, cpu::BlurAxis::kColumns, feather, true);
    });
  }
  // The smoothing bases, where the final pass's stages can read them.
  Rect l1_rect{}, l2_rect{};
  if (uv) {
    SmoothingSupport bases;
    if (exact_supports) bases = smoothing_support(in, stages, hw, hh, qw, qh);
    l1_rect = bases.half ? intersect_rect(half_sc, *bases.half) : half_sc;
    l2_rect = bases.quarter ? intersect_rect(quarter_sc, *bases.quarter) : quarter_sc;
  }
  if (uv || gauss) {
    // The downsampled frames are read only by the bases and the blurred frame: they are made
    // where those read them.
    Rect s4_rect = whole(qw, qh), s2_rect = whole(hw, hh);
    if (exact_supports && !gauss) {
      s4_rect = grown(l2_rect, 4 * in.quarter_bilateral[0] + 1, qw, qh);
      s2_rect = join(grown(l1_rect, 4 * in.half_bilateral[0] + 1, hw, hh), doubled(s4_rect, hw, hh));
    }
    timed(8, [&] {
      targets[kS2].begin(s2_rect);
      split_rows(s2_rect[1], s2_rect[3],
                 [&](uint32_t y0, uint32_t y1) { cpu::downsample_rows(source, w, h, image(kS2), s2_rect, y0, y1); });
    });
    timed(9, [&] {
      targets[kS4].begin(s4_rect);
      split_rows(s4_rect[1], s4_rect[3],
                 [&](uint32_t y0, uint32_t y1) { cpu::downsample_rows(image(kS2), image(kS4), s4_rect, y0, y1); });
    });
  }
  if (uv) {
    timed(10, [&] { bilateral_pass(kS2, kL1, l1_rect, in.half_bilateral); });
    timed(11, [&] { bilateral_pass(kS4, kL2, l2_rect, in.quarter_bilateral); });
  }
  if (gauss) {
    const cpu::GaussTaps taps = cpu::gaussian_taps(in.whole_frame_sigma);
    timed(12, [&] { blur_pass(kS4, kG4a, taps, cpu::BlurAxis::kRows, whole(qw, qh), false); });
    timed(13, [&] { blur_pass(kG4a, kG4, taps, cpu::BlurAxis::kColumns, whole(qw, qh), false); });
  }
  timed(14, [&] {
    cpu::FinalInputs fin;
    fin.frame = source;
    fin.w = w;
    fin.h = h;
    fin.disp = &image(kDisp);
    fin.l1 = &image(kL1);
    fin.l2 = &image(kL2);
    fin.g4 = &image(kG4);
    fin.uvm = &image(kUvm);
    fin.ra = &image(kRa);
    fin.ba = &image(kBa);
    fin.bb = &image(kBb);
    fin.occm = &occluder;
    fin.stages = stages;
    fin.face_area = last_face_area.value_or(std::array<uint32_t, 4>{0, 0, 0, 0});
    split_rows(0, h, [&](uint32_t y0, uint32_t y1) { cpu::final_rows(fin, u, y0, y1, pixels); }, kFinalBandRows);
  });
  last_ms = float(now_ms() - start);
  return {};
}

CpuSink::CpuSink(const CpuOptions& options) : s_(std::make_unique<State>(options)) {}
CpuSink::~CpuSink() = default;

std::expected<void, std::string> CpuSink::render_frame(std::span<uint8_t> pixels, uint32_t w, uint32_t h,
                                                       const RenderInput& input) {
  return s_->frame(pixels, w, h, input);
}

std::optional<float> CpuSink::last_gpu_ms() const { return s_->last_ms; }

std::expected<RenderTarget, std::string> CpuSink::read_target(std::string_view label) const {
  const cpu::Image* img = nullptr;
  if (label == "occluder") img = &s_->occluder;
  for (int i = 0; i < kTgtCount; ++i) {
    if (label == kTgtLabels[i] && s_->width > 0) img = &s_->targets[i].image;
  }
  if (!img) return std::unexpected("no target named " + std::string(label));
  return RenderTarget{img->w, img->h, img->rgba};
}

std::vector<int> CpuSink::last_passes() const { return s_->last_passes; }
std::vector<float> CpuSink::last_pass_ms() const { return s_->last_pass_ms; }
std::optional<std::array<uint32_t, 4>> CpuSink::last_face_area() const { return s_->last_face_area; }
unsigned CpuSink::threads() const { return s_->pool.threads(); }

}  // namespace vz::graph
