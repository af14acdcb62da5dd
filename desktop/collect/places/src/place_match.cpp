#include "vz/collect/places/place_match.h"

#include <cmath>

namespace vz::collect {
namespace {

const Centroid* first_with_id(std::span<const Centroid> centroids, const std::string& id) {
  for (const Centroid& centroid : centroids) {
    if (centroid.id == id) return &centroid;
  }
  return nullptr;
}

}  // namespace

std::optional<NearestCentroid> nearest_centroid(std::span<const float> embedding, std::span<const Centroid> centroids) {
  std::optional<NearestCentroid> best;
  for (const Centroid& centroid : centroids) {
    if (centroid.vec.size() != embedding.size()) continue;
    const float distance = cosine_distance(embedding, centroid.vec);
    const bool better = !best || (std::isnan(best->distance) && !std::isnan(distance)) || distance < best->distance ||
                        (distance == best->distance && centroid.id < best->centroid->id);
    if (better) best = NearestCentroid{&centroid, distance};
  }
  return best;
}

ViewMatch match_view(std::span<const View> views, std::span<const float> embedding,
                     std::span<const Centroid> centroids) {
  const auto nearest = nearest_centroid(embedding, centroids);
  if (nearest && nearest->distance <= nearest->centroid->radius) {
    return ViewMatch{nearest->centroid->id, nearest->distance, false};
  }

  const View* best = nullptr;
  const Centroid* best_place = nullptr;
  float best_distance = 0.0f;
  for (const View& view : views) {
    if (view.fp.size() != embedding.size()) continue;
    const float distance = cosine_distance(embedding, view.fp);
    // Only a strictly nearer view replaces the best, so the earlier of equal ones stays; NaN never wins.
    if (std::isnan(distance) || (best && !(distance < best_distance))) continue;
    // Looked up only for a view that would be the new best: a view whose place has no centroid
    // takes no part.
    const Centroid* place = first_with_id(centroids, view.id);
    if (!place) continue;
    best = &view;
    best_place = place;
    best_distance = distance;
  }
  if (best && best_distance <= best_place->radius) return ViewMatch{best->id, best_distance, true};
  return ViewMatch{std::nullopt, nearest ? nearest->distance : 1.0f, false};
}

}  // namespace vz::collect
