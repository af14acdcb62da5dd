#include "vz/collect/place_views.h"

#include <algorithm>
#include <cmath>

namespace vz::collect {

namespace {

constexpr float kSameView = 0.04f;
constexpr std::size_t kViewsPerPlace = 24;

float round4(float value) { return std::round(value * 10000.0f) / 10000.0f; }

}  // namespace

float cosine_distance(std::span<const float> a, std::span<const float> b) {
  const std::size_t n = std::min(a.size(), b.size());
  float dot = 0.0f;
  float aa = 0.0f;
  float bb = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    dot += a[i] * b[i];
    aa += a[i] * a[i];
    bb += b[i] * b[i];
  }
  if (!(aa > 0.0f) || !(bb > 0.0f)) return 1.0f;
  return 1.0f - dot / (std::sqrt(aa) * std::sqrt(bb));
}

bool place_doc(Views& doc, std::string_view place_id, std::span<const float> embedding,
               std::span<const std::string> places) {
  doc.model = std::string(kPlaceModelId);
  const auto gone = std::ranges::remove_if(doc.views, [&](const View& view) {
    return std::ranges::find(places, view.id) == places.end();
  });
  const bool dropped = !gone.empty();
  doc.views.erase(gone.begin(), gone.end());

  for (const View& view : doc.views) {
    // A zero norm on either side gives 1, so a zero embedding is never a duplicate.
    if (view.id == place_id && cosine_distance(embedding, view.fp) <= kSameView) return dropped;
  }
  // Stored, a NaN or infinity would be written as null and spoil the whole file for the reader.
  if (!std::ranges::all_of(embedding, [](float v) { return std::isfinite(v); })) return dropped;

  View added{std::string(place_id), {}};
  added.fp.reserve(embedding.size());
  for (float v : embedding) added.fp.push_back(round4(v));
  doc.views.push_back(std::move(added));

  const auto of_place = [&](const View& view) { return view.id == place_id; };
  if (static_cast<std::size_t>(std::ranges::count_if(doc.views, of_place)) > kViewsPerPlace) {
    doc.views.erase(std::ranges::find_if(doc.views, of_place));
  }
  return true;
}

}  // namespace vz::collect
