#pragma once
// Choosing what of a recording to upload: every part is screened and stepped through in stretches
// of 121 frames (kWindowFrames); the stretches that pass become candidates with their measures,
// which are scored against what the service and the recording's place still want and picked,
// a fifth at random (seeded from the recording's name) and the rest by score, without overlap.
// Pure computation: the only side effect is one line on standard error per part refused for its
// frame rate.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vz/collect/cloud/coverage.h"
#include "vz/collect/recorder/track.h"
#include "vz/collect/select/coverage_targets.h"
#include "vz/collect/select/windows.h"
#include "vz/core/json.h"

namespace vz::collect {

inline constexpr std::uint64_t kWindowFrames = 121;
inline constexpr std::uint64_t kWindowStep = 15;
inline constexpr std::string_view kSelectorTag = "mac-select-1";

// One recorded part as the caller hands it in.
struct SelectPart {
  core::Json doc;            // the part's segments.json; only "segments" is read
  std::uint64_t number = 0;  // the part number
  std::optional<Track> track;
  double seconds = 0;  // the part's length as the caller measured it
};

// A stretch of frames start .. start + 120 that passed every test, with its measures.
struct Candidate {
  std::vector<std::string> bins;
  std::vector<double> cond;  // seven values in 0..1, four decimals
  std::vector<std::string> cells;
  std::vector<std::string> hand_at;
  std::string light;  // "dark_room", "even" or "behind"
  std::uint64_t part = 0;
  std::uint64_t index = 0;  // the part's position among the parts
  std::uint64_t start = 0;
  bool lost = false;
  bool operator==(const Candidate&) const = default;
};

// What the screening counts over all parts.
struct SelectTallies {
  std::map<std::string, double> rejected{{"edit_frame", 0}, {"head_lost", 0}, {"segment", 0}, {"untracked", 0}};
  double seconds = 0;
  double tracked_s = 0;
  double fps = 30;  // of the first part whose frame rate is accepted
};

struct Screening {
  std::vector<Candidate> candidates;  // parts in order, stretches by start
  SelectTallies tallies;
};
// The first stage: screening, stepping and the candidates' measures.
Screening find_candidates(std::string_view recording, RecordingKind kind, std::span<const SelectPart> parts);

// What the picks are scored against; the picks so far change the needs.
struct PickState {
  std::vector<std::size_t> picked;         // candidate indices, in pick order
  std::map<std::string, double> targets;   // windows wanted per bin word
  std::map<std::string, double> have;      // windows the service has per bin word
  std::vector<std::vector<double>> conds;  // condition numbers the service has
  bool full = false;
  std::vector<std::string> hands_wanted;
  std::map<std::string, std::map<std::string, CellNeed>> place_needs;  // light -> cell -> need
  double fps = 30;
  double cell_factor = 2;
};
PickState pick_state(RecordingKind kind, const std::optional<Core>& core, const std::optional<CoverageTargets>& place,
                     double fps);

struct WindowScore {
  double value = 0;    // the five need terms
  double score = 0;    // value plus the time spread
  double newness = 0;  // distance of the condition numbers to the nearest known ones
};
WindowScore score_window(const PickState& state, std::span<const Candidate> candidates, const Candidate& candidate);

struct Pick {
  std::string how;  // "random" or "score"
  std::size_t candidate = 0;
  double score = 0;
  double newness = 0;
  bool operator==(const Pick&) const = default;
};
// The random draws for a kind and candidate list: a fifth of the non-overlapping chain, capped.
std::size_t random_pick_count(RecordingKind kind, std::span<const Candidate> candidates);
std::vector<Pick> pick_windows(std::string_view recording, RecordingKind kind, std::span<const Candidate> candidates,
                               PickState& state);

// The selection of a recording: screening, picking and the assembled document.
Windows select_windows(std::string_view recording, RecordingKind kind, std::span<const SelectPart> parts,
                       const std::optional<Core>& core, const std::optional<CoverageTargets>& place);

}  // namespace vz::collect
