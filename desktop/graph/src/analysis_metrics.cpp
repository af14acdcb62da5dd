// Grading, gauge, text and overlay helpers shared by the analysis metrics, and the metric list.
#include <cmath>
#include <cstdio>

#include "vz/graph/analysis_metrics.h"

namespace vz::graph {

std::string_view status_word(float e, float first_limit, float second_limit) {
  const float a = std::fabs(e);
  if (a <= first_limit) return "in_range";
  if (a <= second_limit) return "near";
  return "adjust";
}

float gauge_pos(float x, float a, float b) { return aclamp((x - a) / amax(b - a, 0.0001f), 0.04f, 0.96f); }
float gauge_band(float x, float a, float b) { return aclamp((x - a) / amax(b - a, 0.0001f), 0.05f, 0.95f); }

std::string fixed(float x, int decimals, bool with_sign) {
  // The float widened to double keeps its exact value, which printf rounds half to even.
  char buffer[64];
  const char* format = with_sign ? "%+.*f" : "%.*f";
  const int n = std::snprintf(buffer, sizeof buffer, format, decimals, static_cast<double>(x));
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof buffer) {
    std::string big(static_cast<std::size_t>(n > 0 ? n : 0) + 1, '\0');
    std::snprintf(big.data(), big.size(), format, decimals, static_cast<double>(x));
    big.pop_back();
    return big;
  }
  return std::string(buffer, static_cast<std::size_t>(n));
}

void propose(Metric& metric, const LookParams& look, std::string_view key, bool wanted, int32_t lo, int32_t hi,
             float amount) {
  if (auto value = propose_slider(look, key, wanted, lo, hi, amount)) metric.sliders[std::string(key)] = *value;
}

Overlay trace(std::vector<Vec2> pts, bool closed, bool smooth) {
  Overlay o;
  o.kind = Overlay::Kind::kTrace;
  o.pts = std::move(pts);
  o.closed = closed;
  o.smooth = smooth;
  return o;
}

Overlay measure(Vec2 a, Vec2 b, std::optional<std::string> label) {
  Overlay o;
  o.kind = Overlay::Kind::kMeasure;
  o.a = a;
  o.b = b;
  o.label = std::move(label);
  return o;
}

Overlay tag(Vec2 point, Vec2 pos, std::string text) {
  Overlay o;
  o.kind = Overlay::Kind::kTag;
  o.point = point;
  o.pos = pos;
  o.text = std::move(text);
  return o;
}

std::vector<Vec2> ov_points(const FaceMeasurements& f, std::initializer_list<std::size_t> points) {
  std::vector<Vec2> out;
  for (std::size_t i : points) out.push_back(f.overlay_point(f.p(i)));
  return out;
}

Metric metric_record(std::string_view id, std::string_view group, std::initializer_list<std::string_view> controls) {
  Metric m;
  m.id = std::string(id);
  m.group = std::string(group);
  m.controls.reserve(controls.size());
  for (std::string_view c : controls) m.controls.emplace_back(c);
  return m;
}

std::vector<Metric> analysis_metrics(const FaceMeasurements& f, const LookParams& look, RetainedGuides& guides) {
  std::vector<Metric> out;
  out.reserve(26);
  proportion_metrics(f, look, out, guides.thirds);
  feature_metrics(f, look, out, guides.tilt);
  brow_and_contour_metrics(f, look, out, guides.ogee, guides.jaw_line);
  harmony_metrics(f, look, out, guides.symmetry);
  return out;
}

}  // namespace vz::graph
