#include "vz/graph/cpu.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <cmath>
#include <optional>
#include <span>

#include "cpu/bilateral.h"
#include "cpu/displacement.h"
#include "cpu/downsample.h"
#include "cpu/final_pass.h"
#include "cpu/gaussian.h"
#include "cpu/raster.h"
#include "cpu/target.h"
#include "cpu/worker_pool.h"
#include "frame_input_check.h"
#include "vz/graph/face.h"
#include "vz/graph/final_variant.h"
#include "vz/graph/passes.h"

namespace vz::graph {

namespace {

using cpu::Rect;
using enum FrameTarget;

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

// Processor time of the calling thread: a piece's time without the time the system gave others.
int64_t thread_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

struct CpuSink::State {
  CpuOptions options;
  cpu::WorkerPool pool;
  PerTarget<cpu::Target> targets;  // the frame's targets below its own size: "src" and "out" stay empty
  cpu::Target g4_lab;              // the CPU's own: "g4" in Oklab, made with it for the final pass
  cpu::Image occluder;
  std::vector<uint8_t> source;  // the frame as it came in; the output is written over the caller's
  // Per row of the displacement field, the texels that can move a pixel (made with the field).
  std::vector<std::array<int32_t, 2>> disp_spans;
  uint32_t width = 0;
  uint32_t height = 0;
  std::optional<float> last_ms;
  std::vector<Pass> last_passes;
  std::vector<float> last_pass_ms;
  std::optional<std::array<uint32_t, 4>> last_face_area;

  explicit State(const CpuOptions& o) : options(o), pool(o.threads ? o.threads : cpu::default_thread_count()) {
    occluder.resize(kOccluderSide, kOccluderSide);
  }

  cpu::Image& image(FrameTarget t) { return targets[t].image; }

  // The passes that don't depend on each other run as one stage: their pieces go to the threads
  // together, so a frame waits for the slowest piece once per stage, not once per pass.
  struct Task {
    Pass pass = Pass::kFinal;
    uint32_t pieces = 0;
    std::function<void(uint32_t)> piece;
  };
  std::vector<Task> stage;
  PerPass<std::atomic<int64_t>> pass_ns{};  // processor time of each pass's pieces
  PerPass<bool> ran{};

  // Adds rows(y0, y1) over rows [first, first + count) to the stage, in pieces.
  template <typename Rows>
  void add_rows(Pass pass, uint32_t first, uint32_t count, Rows rows, uint32_t piece_rows = 0) {
    ran[pass] = true;
    if (count == 0) return;
    if (piece_rows == 0) piece_rows = std::max(2u, count / (pool.threads() * 3) + 1);
    const uint32_t pieces = (count + piece_rows - 1) / piece_rows;
    stage.push_back({pass, pieces, [=](uint32_t i) {
                       const uint32_t y0 = first + i * piece_rows;
                       rows(y0, std::min(first + count, y0 + piece_rows));
                     }});
  }

  void run_stage() {
    std::vector<uint32_t> ends;
    uint32_t total = 0;
    for (const Task& t : stage) ends.push_back(total += t.pieces);
    // A thread reads its clock when it moves on to another pass's pieces and once when it has no
    // more, not around every piece: the pieces of a pass come one after the other.
    struct Clock {
      std::optional<Pass> pass;
      int64_t since = 0;
    };
    static thread_local Clock clock;
    pool.run(
        total,
        [&](uint32_t i) {
          std::size_t k = 0;
          while (i >= ends[k]) ++k;
          if (stage[k].pass != clock.pass) {
            const int64_t now = thread_cpu_ns();
            if (clock.pass) pass_ns[*clock.pass] += now - clock.since;
            clock = {stage[k].pass, now};
          }
          stage[k].piece(i - (k ? ends[k - 1] : 0));
        },
        [this] {
          if (clock.pass) pass_ns[*clock.pass] += thread_cpu_ns() - clock.since;
          clock.pass.reset();
        });
    stage.clear();
  }

  void ensure_targets(uint32_t w, uint32_t h) {
    width = w;
    height = h;
    for (const TargetRow& row : kTargets) {
      if (row.scale > 1) targets[row.target].ensure(part_of(w, row.scale), part_of(h, row.scale));
    }
    g4_lab.ensure(part_of(w, 4), part_of(h, 4));
  }

  void upload_occluder(const RenderInput& in) {
    const uint32_t side = in.occluder_side;
    if (occluder.w != side) occluder.resize(side, side);
    const uint8_t* px = in.occluder_pixels->data();
    float* dst = occluder.rgba.data();
    for (std::size_t i = 0, n = std::size_t(side) * side * 4; i < n; ++i) dst[i] = px[i] * (1.0f / 255);
  }

  // A mesh pass into its target, or into the two region masks. The mesh must outlive the stage. The
  // triangles cover only part of their box: each piece zeroes its rows of it before drawing them.
  void mesh_pass(Pass pass, const cpu::Mesh& mesh) {
    const std::span<const FrameTarget> outputs = pass_row(pass).targets();
    cpu::Target& out = targets[outputs[0]];
    const Rect covered = cpu::mesh_texels(mesh, out.image.w, out.image.h);
    out.begin(covered);
    cpu::Target* second = outputs.size() > 1 ? &targets[outputs[1]] : nullptr;
    if (second) second->begin(covered);
    add_rows(pass, covered[1], covered[3], [&mesh, &out, second](uint32_t y0, uint32_t y1) {
      out.clear_rows(y0, y1);
      if (second) {
        second->clear_rows(y0, y1);
        cpu::draw_region_rows(mesh, out.image, second->image, y0, y1);
      } else {
        cpu::draw_attribute_rows(mesh, out.image, y0, y1);
      }
    });
  }

  // One direction of a gaussian; taps must outlive the stage.
  void blur_pass(Pass pass, FrameTarget from, FrameTarget to, const cpu::GaussTaps& taps, cpu::BlurAxis axis,
                 const Rect& rect, bool unit) {
    targets[to].begin(rect);
    add_rows(pass, rect[1], rect[3], [this, from, to, &taps, axis, rect, unit](uint32_t y0, uint32_t y1) {
      cpu::gaussian_rows(image(from), image(to), taps, axis, rect, y0, y1, unit);
    });
  }

  // The bilateral filter; bilateral must outlive the stage.
  void bilateral_pass(Pass pass, cpu::BilateralPass& bilateral, FrameTarget from, FrameTarget to, const Rect& rect,
                      const std::array<float, 2>& params) {
    targets[to].begin(rect);
    bilateral.prepare(image(from), rect, params[0], params[1]);
    cpu::Image& out = image(to);
    add_rows(pass, rect[1], rect[3],
             [&bilateral, &out](uint32_t y0, uint32_t y1) { bilateral.output_rows(out, y0, y1); });
  }

  // The frame at half size over s2 and at a quarter over s4 (s2 holds what s4 reads). Where the
  // quarter is exactly half the half size, in one stage: each piece of s2's rows, cut at even rows,
  // also makes the rows of s4 whose two half-size rows it has just made. Otherwise s4 waits for a
  // stage of its own. Each pass keeps its own time.
  void downsample_passes(const Rect& s2, const Rect& s4) {
    targets[kS2].begin(s2);
    targets[kS4].begin(s4);
    ran[Pass::kHalfFrame] = ran[Pass::kQuarterFrame] = true;
    const cpu::Image &half = image(kS2), &quarter = image(kS4);
    if (half.w != 2 * quarter.w || half.h != 2 * quarter.h) {
      add_rows(Pass::kHalfFrame, s2[1], s2[3], [this, s2](uint32_t y0, uint32_t y1) {
        cpu::downsample_rows(source, width, height, image(kS2), s2, y0, y1);
      });
      run_stage();
      add_rows(Pass::kQuarterFrame, s4[1], s4[3],
               [this, s4](uint32_t y0, uint32_t y1) { cpu::downsample_rows(image(kS2), image(kS4), s4, y0, y1); });
      return;
    }
    if (cpu::is_empty(s2)) return;
    const uint32_t top = s2[1] & ~1u, end = s2[1] + s2[3];
    const uint32_t piece_rows = std::max(2u, (end - top) / (pool.threads() * 3) + 2) & ~1u;
    const uint32_t pieces = (end - top + piece_rows - 1) / piece_rows;
    stage.push_back({Pass::kHalfFrame, pieces, [this, s2, s4, top, end, piece_rows](uint32_t i) {
                       const uint32_t y0 = std::max(s2[1], top + i * piece_rows);
                       const uint32_t y1 = std::min(end, top + (i + 1) * piece_rows);
                       cpu::downsample_rows(source, width, height, image(kS2), s2, y0, y1);
                       // Quarter rows j with 2j and 2j + 1 in [y0, y1).
                       const uint32_t j0 = std::max(s4[1], (y0 + 1) / 2), j1 = std::min(s4[1] + s4[3], y1 / 2);
                       if (j1 <= j0) return;
                       const int64_t t0 = thread_cpu_ns();
                       cpu::downsample_rows(image(kS2), image(kS4), s4, j0, j1);
                       const int64_t spent = thread_cpu_ns() - t0;
                       pass_ns[Pass::kQuarterFrame] += spent;
                       pass_ns[Pass::kHalfFrame] -= spent;
                     }});
  }

  std::expected<void, std::string> frame(std::span<uint8_t> pixels, uint32_t w, uint32_t h, const RenderInput& in);
};

std::expected<void, std::string> CpuSink::State::frame(std::span<uint8_t> pixels, uint32_t w, uint32_t h,
                                                       const RenderInput& in) {
  if (auto fits = frame_input_error(pixels.size(), w, h, &in, kMaxSide, "CPU", "the renderer's largest side"); !fits) {
    return std::unexpected(std::move(fits.error().message));
  }
  const double start = now_ms();
  ensure_targets(w, h);
  source.assign(pixels.begin(), pixels.end());
  if (in.occluder_pixels) upload_occluder(in);
  ran.fill(false);
  for (auto& ns : pass_ns) ns = 0;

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

  // Where each pass can change what the final pass reads.
  Rect support = whole(hw, hh), mesh_field{};
  const cpu::GaussTaps disp_taps = cpu::gaussian_taps(in.displacement_sigma);
  if (warp) {
    // The field is zero outside its support, which the blur and displacement passes leave alone;
    // the mesh field matters where the row blur reads it.
    if (exact_supports) {
      if (auto rect = displacement_support(in, hw, hh)) support = *rect;
    }
    const Rect read = grown(support, disp_taps.reach, hw, hh);
    mesh_field = {read[0], support[1], read[2], support[3]};
  }
  const cpu::Mesh warp_mesh{warp ? *in.warp_mesh : std::span<const Vertex>{}, triangles, to_half_x, to_half_y,
                            mesh_field};
  const cpu::Mesh uv_mesh{uv ? *in.uv_mesh : std::span<const Vertex>{}, triangles, to_half_x, to_half_y, std::nullopt};
  const cpu::Mesh region_mesh{in.region_vertices, {}, to_half_x, to_half_y, std::nullopt};
  // The masks are zero away from the region triangles, and so are their blurs.
  const Rect feather = exact_supports ? intersect_rect(half_sc, region_support(in, hw, hh)) : half_sc;
  const cpu::GaussTaps region_taps = cpu::gaussian_taps(in.region_sigma);
  // The smoothing bases, where the final pass's stages can read them.
  Rect l1_rect{}, l2_rect{};
  if (uv) {
    SmoothingSupport bases;
    if (exact_supports) bases = smoothing_support(in, stages, hw, hh, qw, qh);
    l1_rect = bases.half ? intersect_rect(half_sc, *bases.half) : half_sc;
    l2_rect = bases.quarter ? intersect_rect(quarter_sc, *bases.quarter) : quarter_sc;
  }
  // The downsampled frames are read only by the bases and the blurred frame: they are made where
  // those read them.
  Rect s4_rect = whole(qw, qh), s2_rect = whole(hw, hh);
  if (exact_supports && !gauss) {
    s4_rect = grown(l2_rect, 4 * in.quarter_bilateral[0] + 1, qw, qh);
    s2_rect = join(grown(l1_rect, 4 * in.half_bilateral[0] + 1, hw, hh), doubled(s4_rect, hw, hh));
  }
  const cpu::GaussTaps frame_taps = cpu::gaussian_taps(in.whole_frame_sigma);
  cpu::BilateralPass half_bilateral, quarter_bilateral;

  // Stage 1: the meshes and both downsamples.
  if (uv) {
    mesh_pass(Pass::kRegions, region_mesh);
    mesh_pass(Pass::kUvMesh, uv_mesh);
  }
  if (warp) mesh_pass(Pass::kWarpMesh, warp_mesh);
  if (uv || gauss) downsample_passes(s2_rect, s4_rect);
  run_stage();
  // Stage 2: what reads them.
  if (uv) {
    bilateral_pass(Pass::kSmoothHalf, half_bilateral, kS2, kL1, l1_rect, in.half_bilateral);
    bilateral_pass(Pass::kSmoothQuarter, quarter_bilateral, kS4, kL2, l2_rect, in.quarter_bilateral);
    blur_pass(Pass::kFeatherX, kRa, kTa, region_taps, cpu::BlurAxis::kRows, feather, true);
    blur_pass(Pass::kFeatherX, kRb, kTb, region_taps, cpu::BlurAxis::kRows, feather, true);
  }
  if (warp) blur_pass(Pass::kWarpBlurX, kDispA, kDispB, disp_taps, cpu::BlurAxis::kRows, support, false);
  if (gauss) blur_pass(Pass::kFrameBlurX, kS4, kG4a, frame_taps, cpu::BlurAxis::kRows, whole(qw, qh), false);
  run_stage();
  // Stage 3.
  if (uv) {
    blur_pass(Pass::kFeatherY, kTa, kBa, region_taps, cpu::BlurAxis::kColumns, feather, true);
    blur_pass(Pass::kFeatherY, kTb, kBb, region_taps, cpu::BlurAxis::kColumns, feather, true);
  }
  const std::span<const Op> ops = in.ops.first(std::min(in.ops.size(), kMaxGpuOps));
  if (warp) {
    targets[kDisp].begin(support);
    // The rows outside the support stay zero; each piece finds the moving texels of its own rows.
    disp_spans.assign(hh, {int32_t(hw), -1});
    add_rows(Pass::kDisplacement, support[1], support[3], [&](uint32_t y0, uint32_t y1) {
      cpu::displacement_rows(image(kDispB), image(kDisp), disp_taps, ops, u.size.x, u.size.y, support, y0, y1);
      cpu::moving_spans(image(kDisp), support[0], support[0] + support[2], y0, y1, disp_spans);
    });
  }
  if (gauss) {
    // Each piece converts the rows it blurred.
    const Rect all = whole(qw, qh);
    targets[kG4].begin(all);
    g4_lab.begin(all);
    add_rows(Pass::kFrameBlurY, 0, qh, [this, &frame_taps, all](uint32_t y0, uint32_t y1) {
      cpu::gaussian_rows(image(kG4a), image(kG4), frame_taps, cpu::BlurAxis::kColumns, all, y0, y1, false);
      cpu::lab_rows(image(kG4), g4_lab.image, y0, y1);
    });
  }
  run_stage();

  cpu::FinalInputs fin;
  fin.frame = source;
  fin.w = w;
  fin.h = h;
  fin.disp = &image(kDisp);
  fin.l1 = &image(kL1);
  fin.l2 = &image(kL2);
  fin.g4 = &image(kG4);
  fin.g4_lab = &g4_lab.image;
  fin.uvm = &image(kUvm);
  fin.ra = &image(kRa);
  fin.ba = &image(kBa);
  fin.bb = &image(kBb);
  fin.occm = &occluder;
  fin.stages = stages;
  fin.face_area = last_face_area.value_or(std::array<uint32_t, 4>{0, 0, 0, 0});
  if (warp) fin.disp_spans = disp_spans;
  add_rows(
      Pass::kFinal, 0, h, [&](uint32_t y0, uint32_t y1) { cpu::final_rows(fin, u, y0, y1, pixels); }, kFinalBandRows);
  run_stage();

  last_passes.clear();
  last_pass_ms.clear();
  for (const PassRow& row : kPasses) {
    if (!ran[row.pass]) continue;
    last_passes.push_back(row.pass);
    last_pass_ms.push_back(float(double(pass_ns[row.pass].load()) / 1e6));
  }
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
  for (const TargetRow& row : kTargets) {
    if (label == row.label && row.scale > 1 && s_->width > 0) img = &s_->targets[row.target].image;
  }
  if (label == "g4 lab" && s_->width > 0) img = &s_->g4_lab.image;
  if (!img) return std::unexpected("no target named " + std::string(label));
  return RenderTarget{img->w, img->h, img->rgba};
}

std::vector<Pass> CpuSink::last_passes() const { return s_->last_passes; }
std::vector<float> CpuSink::last_pass_ms() const { return s_->last_pass_ms; }
std::optional<std::array<uint32_t, 4>> CpuSink::last_face_area() const { return s_->last_face_area; }
unsigned CpuSink::threads() const { return s_->pool.threads(); }

}  // namespace vz::graph
