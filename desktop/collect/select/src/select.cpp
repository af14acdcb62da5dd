#include "vz/collect/select/select.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fmt/format.h>

#include "vz/collect/select/track_measures.h"

namespace vz::collect {
namespace {

constexpr double kMinFps = 29, kMaxFps = 31;
constexpr std::size_t kMinHeadBoxes = 115;
constexpr std::size_t kMaxHeadGap = 11;
constexpr std::array<std::string_view, 6> kHandRegions{"forehead", "temple", "eyes", "nose", "mouth", "cheek"};

// Every column holds n entries (hand n or none); a track that doesn't is treated as none, so
// nothing here reads past a column.
bool columns_complete(const Track& t) {
  const TrackCols& c = t.cols;
  const std::size_t n = t.n;
  const std::array sizes{c.pts_ms.size(), c.head.size(), c.head_p.size(),    c.crop_x.size(),  c.fade.size(),
                         c.face.size(),   c.yaw.size(),  c.pitch.size(),     c.roll.size(),    c.face_h.size(),
                         c.cx.size(),     c.cy.size(),   c.face_luma.size(), c.bg_luma.size(), c.motion.size()};
  return std::all_of(sizes.begin(), sizes.end(), [n](std::size_t s) { return s == n; }) &&
         (c.hand.empty() || c.hand.size() == n);
}

double clamp_round(double value) { return round_to(std::clamp(value, 0.0, 1.0), 4); }

std::vector<std::string> hand_regions(const TrackCols& c, std::size_t start) {
  if (c.hand.empty()) return {};
  std::size_t present = 0;
  std::vector<std::uint8_t> nonzero;
  for (std::size_t i = start; i < start + kWindowFrames; ++i) {
    if (!c.hand[i]) continue;
    ++present;
    if (*c.hand[i] != 0) nonzero.push_back(*c.hand[i]);
  }
  if (nonzero.size() < 2 || static_cast<double>(nonzero.size()) < 0.2 * static_cast<double>(present)) return {};
  std::array<int, kHandRegions.size()> counts{};
  for (const std::uint8_t value : nonzero) {
    for (std::size_t bit = 0; bit < kHandRegions.size(); ++bit) counts[bit] += (value >> bit) & 1;
  }
  std::vector<std::string> out;
  for (std::size_t bit = 0; bit < kHandRegions.size(); ++bit) {
    if (counts[bit] >= 2) out.emplace_back(kHandRegions[bit]);
  }
  if (out.empty()) {
    for (std::size_t bit = kHandRegions.size(); bit-- > 0;) {
      if (counts[bit] == 1) return {std::string(kHandRegions[bit])};
    }
  }
  return out;
}

struct PartScan {
  const Track& track;
  PoseBaseline base;
  std::vector<SegmentSpan> spans;
  std::vector<bool> usable;
  std::vector<bool> seen_full;
};

// The reason a stretch fails, or none; `segment` is set to the span that contains it.
std::optional<std::string_view> failed_test(const PartScan& scan, std::size_t start, bool steady,
                                            const SegmentSpan*& segment) {
  const TrackCols& c = scan.track.cols;
  const std::size_t end = start + kWindowFrames;
  for (std::size_t i = start; i < end; ++i) {
    if (!scan.usable[i]) return "untracked";
  }
  const double t0 = c.pts_ms[start] / 1000, t1 = c.pts_ms[end - 1] / 1000;
  segment = nullptr;
  for (const SegmentSpan& span : scan.spans) {
    if (span.start - 0.001 <= t0 && t1 <= span.end + 0.001) {
      segment = &span;
      break;
    }
  }
  if (!segment) return "segment";
  std::size_t boxes = 0, gap = 0, longest = 0;
  for (std::size_t i = start; i < end; ++i) {
    if (c.head[i]) {
      ++boxes;
      gap = 0;
    } else {
      longest = std::max(longest, ++gap);
    }
  }
  if (boxes < kMinHeadBoxes || longest >= kMaxHeadGap) return "head_lost";
  if (!steady) return "edit_frame";
  return std::nullopt;
}

Candidate measure(const PartScan& scan, RecordingKind kind, std::size_t start, const SegmentSpan& segment) {
  const TrackCols& c = scan.track.cols;
  const std::size_t end = start + kWindowFrames;
  const double frames = static_cast<double>(kWindowFrames);
  const double base = scan.base.base_pitch, front_p = scan.base.front_pitch;

  std::vector<double> motion, bg, face_luma, yaws, pitches, face_h, ratios, widths;
  std::size_t frontal_yaw = 0, turned = 0, looking_down = 0, boxes_without_face = 0;
  std::size_t front = 0, left = 0, right = 0, up = 0, down = 0;
  bool faded = false;
  for (std::size_t i = start; i < end; ++i) {
    motion.push_back(c.motion[i]);
    bg.push_back(c.bg_luma[i]);
    if (c.head[i]) {
      widths.push_back((*c.head[i])[2] - (*c.head[i])[0]);
      if (!c.face[i]) ++boxes_without_face;
    }
    if (c.yaw[i] && std::abs(*c.yaw[i]) >= 30) ++turned;
    if (c.pitch[i] && *c.pitch[i] <= base - 15) ++looking_down;
    if (scan.seen_full[i] && c.fade[i] && *c.fade[i] < 1.0) faded = true;
    if (!c.face[i]) continue;
    const auto& yaw = c.yaw[i];
    const auto& pitch = c.pitch[i];
    if (yaw && std::abs(*yaw) <= 20) ++frontal_yaw;
    if (c.face_luma[i]) {
      face_luma.push_back(*c.face_luma[i]);
      if (*c.face_luma[i] > 0) ratios.push_back(c.bg_luma[i] / *c.face_luma[i]);
    }
    if (yaw) yaws.push_back(*yaw);
    if (pitch) pitches.push_back(*pitch);
    face_h.push_back(c.face_h[i]);
    if (yaw && std::abs(*yaw) <= 20 && pitch && std::abs(*pitch - front_p) <= 15) ++front;
    if (yaw && *yaw >= 30) ++left;
    if (yaw && *yaw <= -30) ++right;
    if (pitch && *pitch >= front_p + 15) ++up;
    if (pitch && *pitch <= front_p - 15) ++down;
  }
  const auto share = [frames](std::size_t count) { return static_cast<double>(count) / frames; };
  const double m90 = percentile_or_zero(motion, 90);
  const double backlight = percentile_or_zero(ratios, 50);

  Candidate out;
  out.hand_at = hand_regions(c, start);
  if (m90 <= 0.6 && share(frontal_yaw) >= 0.8) push_unique(out.bins, "talking");
  if (share(turned) >= 0.15) push_unique(out.bins, "turns");
  if (m90 >= 1.2) push_unique(out.bins, "fast");
  if (share(looking_down) >= 0.15) push_unique(out.bins, "lookdown");
  if (scan.base.head_w > 0 && !widths.empty()) {
    const auto [lo, hi] = std::minmax_element(widths.begin(), widths.end());
    if (*hi / scan.base.head_w >= 1.3 || *lo / scan.base.head_w <= 0.75) push_unique(out.bins, "lean");
  }
  if (faded || boxes_without_face >= 5) push_unique(out.bins, "lost");
  if (backlight >= 2.0) push_unique(out.bins, "backlight");
  if (kind != RecordingKind::kCollect) {
    for (const std::string& word : segment.bins) push_unique(out.bins, word);
  }
  if (!out.hand_at.empty()) push_unique(out.bins, "hands");

  out.cond = {clamp_round(percentile_or_zero(face_luma, 50)),
              clamp_round(percentile_or_zero(bg, 50)),
              clamp_round(backlight * 0.25),
              clamp_round((percentile_or_zero(yaws, 10) + 90) / 180),
              clamp_round((percentile_or_zero(yaws, 90) + 90) / 180),
              clamp_round((percentile_or_zero(pitches, 50) + 45) / 90),
              clamp_round(percentile_or_zero(face_h, 50) / 0.6)};
  const double light = out.cond[2] * 4;
  out.light = light < 0.6 ? "dark_room" : light >= 2.0 ? "behind" : "even";

  const auto holds = [&out](std::string_view word) {
    return std::find(out.bins.begin(), out.bins.end(), word) != out.bins.end();
  };
  if (share(front) >= 0.6) out.cells.emplace_back("front");
  if (share(left) >= 0.15) out.cells.emplace_back("left");
  if (share(right) >= 0.15) out.cells.emplace_back("right");
  if (share(up) >= 0.15) out.cells.emplace_back("up");
  if (share(down) >= 0.15 || holds("lookdown")) out.cells.emplace_back("down");
  if (holds("hands")) out.cells.emplace_back("hands");
  out.lost = holds("lost");
  out.start = start;
  return out;
}

}  // namespace

Screening find_candidates(std::string_view recording, RecordingKind kind, std::span<const SelectPart> parts) {
  Screening out;
  SelectTallies& tallies = out.tallies;
  bool fps_set = false;
  for (std::size_t index = 0; index < parts.size(); ++index) {
    const SelectPart& part = parts[index];
    tallies.seconds += part.seconds;
    if (!part.track || !columns_complete(*part.track)) {
      tallies.rejected["untracked"] += part.seconds;
      continue;
    }
    const Track& track = *part.track;
    if (!(track.fps >= kMinFps && track.fps <= kMaxFps)) {
      std::fprintf(stderr, "%s\n",
                   fmt::format("vz-collect select: {} part {} is at {:.2f} fps, not {}-{}: nothing selected from it",
                               recording, part.number, track.fps, kMinFps, kMaxFps)
                       .c_str());
      tallies.rejected["fps"] += part.seconds;
      continue;
    }
    if (!fps_set) {
      tallies.fps = track.fps;
      fps_set = true;
    }
    const std::size_t n = track.n;
    PartScan scan{track, pose_cells(track), {}, std::vector<bool>(n), std::vector<bool>(n)};
    const auto segments = part.doc.is_object() ? part.doc.find("segments") : part.doc.end();
    if (part.doc.is_object() && segments != part.doc.end()) {
      scan.spans = segment_spans(*segments, kind == RecordingKind::kCollect);
    }
    // Tracked seconds are those with the face followed: a frame can carry a row, even a head box,
    // without a face in it.
    std::size_t faced = 0;
    bool full = false;
    for (std::size_t i = 0; i < n; ++i) {
      scan.usable[i] = track.usable_at(i);
      faced += track.cols.face[i];
      full = full || (track.cols.fade[i] && *track.cols.fade[i] >= 1.0);
      scan.seen_full[i] = full;
    }
    tallies.tracked_s += static_cast<double>(faced) / track.fps;
    if (n < kWindowFrames) continue;

    const double step_seconds = static_cast<double>(kWindowStep) / track.fps;
    for (std::size_t s0 = 0; s0 + kWindowFrames <= n; s0 += kWindowStep) {
      std::size_t start = s0;
      bool steady = false;
      for (std::size_t i = s0; i <= std::min(s0 + kWindowStep - 1, n - kWindowFrames); ++i) {
        if (steady_start(track, i, scan.base.base_pitch)) {
          start = i;
          steady = true;
          break;
        }
      }
      const SegmentSpan* segment = nullptr;
      if (const auto reason = failed_test(scan, start, steady, segment)) {
        tallies.rejected[std::string(*reason)] += step_seconds;
        continue;
      }
      Candidate candidate = measure(scan, kind, start, *segment);
      candidate.part = part.number;
      candidate.index = index;
      out.candidates.push_back(std::move(candidate));
    }
  }
  return out;
}

}  // namespace vz::collect
