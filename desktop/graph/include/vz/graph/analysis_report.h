#pragma once
// The face analysis report: metrics with their gauges, proposals and overlays, the slider presets
// and the trait phrases, and its JSON form.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vz/core/json.h"
#include "vz/graph/analysis.h"

namespace vz::graph {

// A drawing over the picture; points are overlay coordinates (mirrored x, normalised).
struct Overlay {
  enum class Kind { kTrace, kMeasure, kTag };
  Kind kind = Kind::kTrace;
  std::vector<Vec2> pts;                // trace
  bool closed = false, smooth = false;  // trace
  Vec2 a, b;                            // measure
  std::optional<std::string> label;     // measure
  Vec2 point, pos;                      // tag
  std::string text;                     // tag
};

using SliderProposals = std::map<std::string, int32_t, std::less<>>;

struct Metric {
  std::string id, group;
  float value = 0;
  std::string display, target, status;
  float pos = 0, target_lo = 0, target_hi = 0;
  SliderProposals sliders;
  std::vector<std::string> controls;
  std::optional<std::string> describe;
  std::vector<Overlay> overlays;
};

// One overlay list per tab of the analysis panel, by tab name.
using TabOverlays = std::map<std::string, std::vector<Overlay>, std::less<>>;

struct FaceReport {
  std::string anchor_id;
  uint8_t profile = 0;
  float yaw_deg = 0, pitch_deg = 0, roll_deg = 0;
  bool frontal_ok = false, profile_ok = false, too_close = false;
  std::string view;
  float crop_x = 0, crop_y = 0, crop_side = 0;
  TabOverlays tab_overlays;
  std::vector<Metric> metrics;
  std::map<std::string, SliderProposals, std::less<>> presets;
  std::vector<std::string> traits;
};

// "neutral", "feminine" or "masculine".
std::string_view profile_word(uint8_t profile);

// The slider value a metric lists for key: the current value moved by amount when wanted (changes
// of 3 or less are not proposed), bounded by lo..hi and the face caps; absent when it comes to 0.
std::optional<int32_t> propose_slider(const LookParams& look, std::string_view key, bool wanted, int32_t lo, int32_t hi,
                                      float amount);

// The four presets and the trait phrases of a measured face.
std::map<std::string, SliderProposals, std::less<>> build_presets(const FaceMeasurements& f);
std::vector<std::string> build_traits(const FaceMeasures& m);

// The whole analysis of one still; never fails.
FaceReport face_analysis(std::span<const uint8_t> picture, uint32_t width, uint32_t height, const Landmarks& landmarks,
                         const LookParams& look, uint8_t profile);

// The report's JSON form, written as one value into out.
void write_face_report(core::JsonStream& out, const FaceReport& report);

}  // namespace vz::graph
