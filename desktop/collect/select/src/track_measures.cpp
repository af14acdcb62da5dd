#include "vz/collect/select/track_measures.h"

#include <algorithm>
#include <cmath>

namespace vz::collect {

double percentile_or_zero(std::span<const double> values, double p) {
  if (values.empty()) return 0;
  std::vector<double> sorted(values.begin(), values.end());
  std::stable_sort(sorted.begin(), sorted.end());
  const double at = std::round(p * static_cast<double>(sorted.size() - 1) / 100.0);
  const auto index = static_cast<std::size_t>(std::clamp(at, 0.0, static_cast<double>(sorted.size() - 1)));
  return sorted[index];
}

PoseBaseline pose_cells(const Track& track) {
  const TrackCols& c = track.cols;
  std::vector<double> pitches, frontal, widths;
  for (std::size_t i = 0; i < track.n; ++i) {
    if (c.head[i]) widths.push_back((*c.head[i])[2] - (*c.head[i])[0]);
    if (!c.face[i] || !c.pitch[i]) continue;
    pitches.push_back(*c.pitch[i]);
    if (c.yaw[i] && std::abs(*c.yaw[i]) <= 20) frontal.push_back(*c.pitch[i]);
  }
  PoseBaseline out;
  out.base_pitch = percentile_or_zero(pitches, 50);
  out.head_w = percentile_or_zero(widths, 50);
  out.front_pitch = frontal.empty() ? out.base_pitch : percentile_or_zero(frontal, 50);
  return out;
}

std::optional<std::size_t> steady_start(const Track& track, std::size_t i, double base) {
  const TrackCols& c = track.cols;
  if (i + 3 > track.n) return std::nullopt;
  if (!c.face[i] || !c.head[i] || (*c.head[i])[1] < 0.01) return std::nullopt;
  if (!c.yaw[i] || !c.pitch[i] || !c.face_luma[i]) return std::nullopt;
  if (std::abs(*c.yaw[i]) > 25 || std::abs(*c.pitch[i] - base) > 15) return std::nullopt;
  if (c.face_h[i] < 0.15 || *c.face_luma[i] < 0.12) return std::nullopt;
  for (std::size_t k = i; k < i + 3; ++k) {
    if (c.motion[k] > 0.5 || !c.yaw[k] || std::abs(*c.yaw[k]) > 25) return std::nullopt;
  }
  return i;
}

std::vector<SegmentSpan> segment_spans(const core::Json& segments, bool only_calls) {
  std::vector<SegmentSpan> spans;
  if (!segments.is_array()) return spans;
  for (const core::Json& segment : segments) {
    if (!segment.is_object()) continue;
    if (only_calls) {
      const auto name = segment.find("name");
      if (name == segment.end() || !name->is_string() || name->get_ref<const std::string&>() != "call") continue;
    }
    const auto start = segment.find("start");
    const auto end = segment.find("end");
    if (start == segment.end() || end == segment.end() || !start->is_number() || !end->is_number()) continue;
    SegmentSpan span{start->get<double>(), end->get<double>(), {}};
    if (const auto bins = segment.find("bins"); bins != segment.end() && bins->is_array()) {
      for (const core::Json& bin : *bins) {
        if (bin.is_string()) span.bins.push_back(bin.get<std::string>());
      }
    }
    spans.push_back(std::move(span));
  }
  return spans;
}

void push_unique(std::vector<std::string>& words, std::string_view word) {
  if (std::find(words.begin(), words.end(), word) == words.end()) words.emplace_back(word);
}

}  // namespace vz::collect
