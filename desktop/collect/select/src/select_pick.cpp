// The second stage of the selection: scoring the candidates against what is still wanted, picking
// them and assembling the document.
#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>

#include "vz/collect/select/select.h"
#include "vz/core/hash.h"
#include "vz/core/splitmix64.h"

namespace vz::collect {
namespace {

constexpr std::size_t kCollectCap = 6, kOtherCap = 70;

const std::map<std::string, double>& default_bin_targets() {
  static const std::map<std::string, double> targets{{"talking", 24}, {"turns", 12}, {"fast", 8},  {"hands", 8},
                                                     {"lookdown", 8}, {"lean", 6},   {"lost", 10}, {"backlight", 4}};
  return targets;
}

bool holds(const std::vector<std::string>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Euclidean distance over the positions both lists have; 0 when they share none.
double cond_distance(std::span<const double> a, std::span<const double> b) {
  double sum = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  return std::sqrt(sum);
}

// The nearest of the service's condition numbers; none when it has none. Computed once per
// candidate: the picks only ever add distances to compare with.
std::optional<double> service_distance(const PickState& state, const Candidate& candidate) {
  std::optional<double> best;
  for (const auto& cond : state.conds) {
    const double d = cond_distance(candidate.cond, cond);
    if (!best || d < *best) best = d;
  }
  return best;
}

bool overlaps(const Candidate& a, const Candidate& b) {
  const std::uint64_t gap = a.start > b.start ? a.start - b.start : b.start - a.start;
  return a.index == b.index && gap < kWindowFrames;
}

WindowScore score_with(const PickState& state, std::span<const Candidate> all, const Candidate& c,
                       std::optional<double> nearest) {
  double value = 0;
  if (!state.full) {
    for (const std::string& bin : c.bins) {
      const auto target = state.targets.find(bin);
      if (target == state.targets.end() || !(target->second > 0)) continue;
      const auto had = state.have.find(bin);
      const double h = had == state.have.end() ? 0 : had->second;
      const auto k = std::count_if(state.picked.begin(), state.picked.end(),
                                   [&](std::size_t p) { return holds(all[p].bins, bin); });
      value += std::max(target->second - h - static_cast<double>(k), 0.0) / target->second;
    }
  }
  if (const auto light = state.place_needs.find(c.light); light != state.place_needs.end()) {
    for (const std::string& cell : c.cells) {
      const auto need = light->second.find(cell);
      if (need == light->second.end() || !(need->second.want > 0)) continue;
      const auto k = std::count_if(state.picked.begin(), state.picked.end(),
                                   [&](std::size_t p) { return all[p].light == c.light && holds(all[p].cells, cell); });
      value += state.cell_factor * std::max(need->second.want - need->second.have - static_cast<double>(k), 0.0) /
               need->second.want;
    }
  }
  if (!state.hands_wanted.empty()) {
    for (const std::string& region : c.hand_at) {
      if (!holds(state.hands_wanted, region)) continue;
      const bool taken = std::any_of(state.picked.begin(), state.picked.end(),
                                     [&](std::size_t p) { return holds(all[p].hand_at, region); });
      if (!taken) value += 0.5;
    }
  }
  for (const std::size_t p : state.picked) {
    const double d = cond_distance(c.cond, all[p].cond);
    if (!nearest || d < *nearest) nearest = d;
  }
  const double d = nearest.value_or(1.0);
  if (d >= 0.1) value += 0.5 * std::min(d / 0.2, 1.0);
  if (c.lost) value += 0.5;

  std::optional<double> gap;
  for (const std::size_t p : state.picked) {
    if (all[p].index != c.index) continue;
    const double apart = std::abs(static_cast<double>(c.start) - static_cast<double>(all[p].start));
    const double g = std::max(apart - static_cast<double>(kWindowFrames), 0.0) / state.fps;
    if (!gap || g < *gap) gap = g;
  }
  const double spread = gap ? 0.05 * std::min(*gap / 30, 1.0) : 0.05;
  return {value, value + spread, d};
}

std::uint64_t name_seed(std::string_view recording) {
  core::Sha256 digest;
  digest.update(recording);
  const auto bytes = digest.final();
  std::uint64_t seed = 0;
  for (int i = 7; i >= 0; --i) seed = (seed << 8) | bytes[static_cast<std::size_t>(i)];
  return seed;
}

// The element-wise sum of the 384-long vectors, as a unit vector with four decimals.
std::optional<std::vector<float>> unit_sum(const std::vector<const std::vector<float>*>& vectors) {
  if (vectors.empty()) return std::nullopt;
  std::vector<float> sum(kPlaceDim, 0.0f);
  for (const auto* v : vectors) {
    for (std::size_t k = 0; k < kPlaceDim; ++k) sum[k] += (*v)[k];
  }
  float squares = 0;
  for (const float x : sum) squares += x * x;
  const float norm = std::sqrt(squares);
  if (!(norm > 1e-12f) || !std::isfinite(norm)) return std::nullopt;
  for (float& x : sum) x = static_cast<float>(round_to(x / norm, 4));
  return sum;
}

bool current_block(const Track& track) {
  return track.place && track.place->model == kPlaceModel && track.place->dim == kPlaceDim;
}

void add_embeddings(Window& window, const Track& track) {
  if (!current_block(track)) return;
  const double middle = static_cast<double>(window.start) + 60.5;
  const double reach = 30 * std::max(track.fps, 1.0);
  std::vector<const std::vector<float>*> fps, persons;
  std::array<double, 6> rgb{};
  std::size_t rgbs = 0;
  for (const PlaceSample& sample : track.place->samples) {
    if (std::abs(static_cast<double>(sample.frame) - middle) > reach) continue;
    if (sample.fp.size() == kPlaceDim) fps.push_back(&sample.fp);
    if (sample.person && sample.person->size() == kPlaceDim) persons.push_back(&*sample.person);
    if (sample.rgb && sample.rgb->size() == 6) {
      for (std::size_t k = 0; k < 6; ++k) rgb[k] += (*sample.rgb)[k];
      ++rgbs;
    }
  }
  window.fp = unit_sum(fps);
  window.person = unit_sum(persons);
  if (rgbs > 0) {
    window.rgb.emplace();
    for (const double total : rgb)
      window.rgb->push_back(static_cast<float>(round_to(total / static_cast<double>(rgbs), 3)));
  }
}

bool has_place_samples(const Track& track) {
  return current_block(track) && std::any_of(track.place->samples.begin(), track.place->samples.end(),
                                             [](const PlaceSample& s) { return s.fp.size() == kPlaceDim; });
}

}  // namespace

PickState pick_state(RecordingKind kind, const std::optional<Core>& core, const std::optional<CoverageTargets>& place,
                     double fps) {
  PickState state;
  state.targets = core && !core->targets.empty() ? core->targets : default_bin_targets();
  if (core) {
    state.have = core->have;
    state.conds = core->conds;
    state.full = core->full;
  }
  if (place) {
    state.hands_wanted = place->regions;
    state.place_needs = place->lights;
  }
  state.fps = fps;
  state.cell_factor = kind == RecordingKind::kCollect ? 1 : 2;
  return state;
}

WindowScore score_window(const PickState& state, std::span<const Candidate> candidates, const Candidate& candidate) {
  return score_with(state, candidates, candidate, service_distance(state, candidate));
}

std::size_t random_pick_count(RecordingKind kind, std::span<const Candidate> candidates) {
  const std::size_t cap = kind == RecordingKind::kCollect ? kCollectCap : kOtherCap;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> starts;
  for (const Candidate& c : candidates) starts.emplace_back(c.index, c.start);
  std::sort(starts.begin(), starts.end());
  std::size_t chain = 0;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> last;
  for (const auto& at : starts) {
    if (!last || at.first != last->first || at.second >= last->second + kWindowFrames) {
      ++chain;
      last = at;
    }
  }
  return static_cast<std::size_t>(std::round(0.2 * static_cast<double>(std::min(cap, chain))));
}

std::vector<Pick> pick_windows(std::string_view recording, RecordingKind kind, std::span<const Candidate> candidates,
                               PickState& state) {
  const std::size_t cap = kind == RecordingKind::kCollect ? kCollectCap : kOtherCap;
  const std::size_t randoms = random_pick_count(kind, candidates);
  std::vector<std::optional<double>> nearest(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) nearest[i] = service_distance(state, candidates[i]);
  std::vector<bool> blocked(candidates.size(), false);
  std::vector<Pick> picks;
  const auto take = [&](std::string how, std::size_t i, const WindowScore& score) {
    picks.push_back(Pick{std::move(how), i, score.score, score.newness});
    state.picked.push_back(i);
    for (std::size_t j = 0; j < candidates.size(); ++j)
      blocked[j] = blocked[j] || overlaps(candidates[i], candidates[j]);
  };

  core::SplitMix64 random(name_seed(recording));
  while (picks.size() < randoms) {
    std::vector<std::size_t> eligible;
    std::vector<WindowScore> scores;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (blocked[i]) continue;
      const WindowScore score = score_with(state, candidates, candidates[i], nearest[i]);
      if (kind == RecordingKind::kCollect && !(score.value > 0)) continue;
      eligible.push_back(i);
      scores.push_back(score);
    }
    if (eligible.empty()) break;
    const std::size_t at = random.next() % eligible.size();
    take("random", eligible[at], scores[at]);
  }
  while (picks.size() < cap) {
    std::optional<std::size_t> best;
    WindowScore best_score;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (blocked[i]) continue;
      const WindowScore score = score_with(state, candidates, candidates[i], nearest[i]);
      if (!(score.value > 0)) continue;
      if (!best || score.score > best_score.score) {
        best = i;
        best_score = score;
      }
    }
    if (!best) break;
    take("score", *best, best_score);
  }
  return picks;
}

Windows select_windows(std::string_view recording, RecordingKind kind, std::span<const SelectPart> parts,
                       const std::optional<Core>& core, const std::optional<CoverageTargets>& place) {
  Screening screening = find_candidates(recording, kind, parts);
  const std::vector<Candidate>& candidates = screening.candidates;
  PickState state = pick_state(kind, core, place, screening.tallies.fps);
  const std::vector<Pick> picks = pick_windows(recording, kind, candidates, state);

  Windows out;
  out.version = 1;
  out.recording = std::string(recording);
  out.kind = kind;
  out.fps = screening.tallies.fps;
  out.select = std::string(kSelectorTag);
  out.seconds = round_to(screening.tallies.seconds, 1);
  out.tracked_s = round_to(screening.tallies.tracked_s, 1);
  for (const auto& [reason, s] : screening.tallies.rejected) out.rejected[reason] = round_to(s, 1);
  for (const Pick& pick : picks) {
    const Candidate& c = candidates[pick.candidate];
    Window window;
    window.id = fmt::format("{}/{}/{}", recording, c.part, c.start);
    window.part = c.part;
    window.start = c.start;
    window.frames = kWindowFrames;
    window.bins = c.bins;
    window.cond = c.cond;
    window.cells = c.cells;
    window.hand_at = c.hand_at;
    window.pick = pick.how;
    window.score = round_to(pick.score, 3);
    window.newness = round_to(pick.newness, 3);
    add_embeddings(window, *parts[c.index].track);
    out.windows.push_back(std::move(window));
  }
  std::stable_sort(out.windows.begin(), out.windows.end(), [](const Window& a, const Window& b) {
    return std::tie(a.part, a.start) < std::tie(b.part, b.start);
  });
  if (kind == RecordingKind::kCollect) {
    for (std::size_t i = 0; i < out.windows.size(); ++i) out.windows[i].clip = fmt::format("clips/{:02}.mp4", i + 1);
  }
  const bool sampled = std::any_of(parts.begin(), parts.end(),
                                   [](const SelectPart& p) { return p.track && has_place_samples(*p.track); });
  if (sampled) {
    PlaceDoc doc{std::string(kPlaceModel), kPlaceDim, std::nullopt, std::nullopt, std::nullopt};
    if (place) doc.match = place->place;
    if (std::any_of(out.windows.begin(), out.windows.end(), [](const Window& w) { return w.person.has_value(); })) {
      doc.person_model = std::string(kPersonModel);
    }
    out.place = std::move(doc);
  }
  return out;
}

}  // namespace vz::collect
