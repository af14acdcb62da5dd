#pragma once
// The views of places the device remembers (place_views.json): one room embedding per earlier
// recognition, kept besides the service's centroids so that a room is recognised again from the
// angles it was actually seen from.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vz::collect {

// The id of the embedding model whose vectors the views hold.
inline constexpr std::string_view kPlaceModelId = "dinov2s-bg-1";

struct View {
  std::string id;          // the place
  std::vector<float> fp;   // its room embedding, each value rounded to 4 decimals
  bool operator==(const View&) const = default;
};

struct Views {
  std::string model;         // kPlaceModelId, or the views are not used
  std::vector<View> views;   // oldest first
  bool operator==(const Views&) const = default;
};

// 1 - a.b / (|a| |b|), summed in f32 in index order over the first min(|a|, |b|) values; 1 when
// either sum of squares is 0 or less. Near 0: the same room.
float cosine_distance(std::span<const float> a, std::span<const float> b);

// Remembers `embedding` as a view of the place `place_id` after it was recognised: views of
// places not in `places` are dropped; the embedding is added (rounded to 4 decimals) unless a view
// of that place lies within cosine distance 0.04 of it; each place keeps its 24 newest views. An
// embedding with a value that isn't finite is not stored. True when the document changed and
// must be saved.
bool place_doc(Views& doc, std::string_view place_id, std::span<const float> embedding,
               std::span<const std::string> places);

}  // namespace vz::collect
