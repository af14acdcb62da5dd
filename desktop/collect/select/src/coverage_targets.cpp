#include "vz/collect/select/coverage_targets.h"

#include <array>
#include <string_view>

#include "vz/collect/places/place_match.h"
#include "vz/collect/places/place_samples.h"

namespace vz::collect {
namespace {

constexpr std::array<std::string_view, 3> kLights{"dark_room", "even", "behind"};
constexpr std::array<std::string_view, 6> kPoses{"front", "left", "right", "up", "down", "hands"};
constexpr std::array<std::string_view, 6> kRegions{"forehead", "temple", "eyes", "nose", "mouth", "cheek"};

const NameMap<double>& default_targets() {
  static const NameMap<double> targets{{"front", 8}, {"left", 5}, {"right", 5}, {"up", 3}, {"down", 4}, {"hands", 4}};
  return targets;
}

double target_of(const NameMap<double>& targets, std::string_view pose) {
  const auto it = targets.find(std::string(pose));
  return it == targets.end() ? 0.0 : it->second;
}

std::vector<std::string> default_regions() { return {kRegions.begin(), kRegions.end()}; }

}  // namespace

std::optional<CoverageTargets> assign_places(std::span<const Track* const> tracks,
                                             const std::optional<Coverage>& coverage, bool count_raw) {
  if (!coverage || !coverage->place_centroids) return std::nullopt;
  std::vector<float> sum;
  bool any = false;
  for (const Track* track : tracks) {
    if (!track || !track->place) continue;
    const auto centroid = place_block_centroid(*track->place);
    if (!centroid) continue;
    if (!any) {
      sum = *centroid;
      any = true;
    } else {
      for (std::size_t i = 0; i < std::min(sum.size(), centroid->size()); ++i) sum[i] += (*centroid)[i];
    }
  }
  if (!any) return std::nullopt;
  const auto unit = l2_normalize(sum);
  if (!unit) return std::nullopt;

  CoverageTargets out;
  const auto nearest = nearest_centroid(*unit, *coverage->place_centroids);
  if (nearest && nearest->distance <= nearest->centroid->radius) out.place = nearest->centroid->id;
  const PlaceInfo* record = nullptr;
  if (out.place && coverage->places) {
    for (const PlaceInfo& place : *coverage->places) {
      if (place.id == *out.place) {
        record = &place;
        break;
      }
    }
  }
  const NameMap<double>& targets =
      coverage->core && !coverage->core->cell_targets.empty() ? coverage->core->cell_targets : default_targets();
  const bool by_light = record && (coverage->lights || !record->lights.empty());
  for (const std::string_view light : kLights) {
    const NameMap<PlaceCell>* cells = nullptr;
    if (record && !by_light) cells = &record->cells;
    if (by_light) {
      for (const PlaceLight& entry : record->lights) {
        if (entry.light == light) {
          cells = &entry.cells;
          break;
        }
      }
    }
    auto& poses = out.lights[std::string(light)];
    for (const std::string_view pose : kPoses) {
      CellNeed need{0, target_of(targets, pose)};
      if (cells) {
        if (const auto it = cells->find(std::string(pose)); it != cells->end()) {
          need = {count_raw ? std::max(it->second.have, it->second.raw) : it->second.have, it->second.want};
        }
      }
      poses[std::string(pose)] = need;
    }
  }
  out.regions = record && record->hands ? record->hands->missing : default_regions();
  return out;
}

CoverageTargets coverage_targets(std::span<const Track* const> tracks, const std::optional<Coverage>& coverage) {
  if (auto assigned = assign_places(tracks, coverage, false)) return std::move(*assigned);
  CoverageTargets out;
  const NameMap<double>& targets =
      coverage && coverage->core && !coverage->core->targets.empty() ? coverage->core->targets : default_targets();
  std::map<std::string, CellNeed> poses;
  for (const std::string_view pose : kPoses) poses[std::string(pose)] = CellNeed{0, target_of(targets, pose)};
  for (const std::string_view light : kLights) out.lights[std::string(light)] = poses;
  out.regions = default_regions();
  return out;
}

}  // namespace vz::collect
