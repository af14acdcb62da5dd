#pragma once
// Recognising the place (room) the camera shows: the embedding of the current picture against the
// service's place centroids first, then against the views the device stored itself. Pure
// computation over its arguments: no file, no lock, and no allocation but the matched id's copy.
#include <optional>
#include <span>
#include <string>

#include "vz/collect/cloud/coverage.h"
#include "vz/collect/places/place_views.h"

namespace vz::collect {

struct NearestCentroid {
  const Centroid* centroid = nullptr;  // points into the list given
  float distance = 1.0f;
};

// Of the centroids whose `vec` has the embedding's length, the one at the smallest cosine
// distance; of equal distances the one whose id sorts first (bytes). A distance that is not a
// number loses to every other. None when no centroid has the embedding's length.
std::optional<NearestCentroid> nearest_centroid(std::span<const float> embedding, std::span<const Centroid> centroids);

struct ViewMatch {
  std::optional<std::string> id;  // the recognised place
  float distance = 1.0f;          // of the match; without one, to the nearest centroid (1: none)
  bool from_view = false;         // the match came from a stored view
  bool operator==(const ViewMatch&) const = default;
};

// The nearest centroid when it lies within its radius; otherwise the nearest stored view (the
// earlier of equal ones) among those of the embedding's length whose place has a centroid, when it
// lies within that centroid's radius (the first centroid of that id). A NaN distance never matches.
ViewMatch match_view(std::span<const View> views, std::span<const float> embedding,
                     std::span<const Centroid> centroids);

}  // namespace vz::collect
