#include "vz/collect/places/current_place.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <thread>

#include "vz/collect/media/frame_reader.h"
#include "vz/collect/places/place_match.h"
#include "vz/collect/places/place_views.h"
#include "vz/core/log.h"

namespace vz::collect {
namespace {

constexpr int kStills = 3;

// The room vector of one still, or the error that ends the lookup.
std::expected<std::vector<float>, std::string> embed_still(const PlaceModel& model, const StillFrame& still,
                                                           const std::optional<PlaceBox>& face) {
  if (still.channels < 3) {
    return std::unexpected("a still of " + std::to_string(still.channels) + " bytes a pixel has no colour");
  }
  if (still.width == 0 || still.height == 0 ||
      still.pixels.size() < std::uint64_t{still.width} * still.height * still.channels) {
    return std::unexpected("a " + std::to_string(still.width) + " x " + std::to_string(still.height) + " still of " +
                           std::to_string(still.pixels.size()) + " bytes");
  }
  const std::vector<std::uint8_t> picture = area_average(still.pixels.data(), still.width, still.height,
                                                         std::size_t{still.width} * still.channels, still.channels, 320,
                                                         180);
  return model.check(PlaceFrame{picture, 320, 180}, face);
}

void remember(const std::filesystem::path& file, const std::string& place, std::span<const float> embedding,
              const std::vector<Centroid>& centroids) {
  std::vector<std::string> places;
  places.reserve(centroids.size());
  for (const Centroid& centroid : centroids) places.push_back(centroid.id);
  std::lock_guard lock(place_views_lock());
  Views views = Views::load(file);
  if (!place_doc(views, place, embedding, places)) return;
  if (auto saved = views.save(file); !saved) core::log_line(core::kAppLog, "place views: " + saved.error().message());
}

}  // namespace

std::expected<std::optional<std::string>, std::string> current_place(const CurrentPlaceSources& sources) {
  if (!sources.model) return std::unexpected(std::string(kNoPlaceModel));
  std::vector<Centroid> centroids;
  if (auto coverage = sources.coverage(); coverage && coverage->place_centroids) {
    centroids = std::move(*coverage->place_centroids);
  }
  if (centroids.empty()) return std::unexpected(std::string(kNoPlacesYet));

  std::vector<std::vector<float>> vectors;
  for (int attempt = 0; attempt < kStills; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(sources.gap);
    auto still = sources.grab();
    if (!still) break;
    auto room = embed_still(*sources.model, *still, sources.face());
    if (!room) return std::unexpected(std::move(room.error()));
    vectors.push_back(std::move(*room));
  }
  if (vectors.empty()) return std::unexpected(sources.camera_off);
  std::size_t length = vectors.front().size();
  for (const auto& v : vectors) length = std::min(length, v.size());
  std::vector<float> sum(length, 0.0f);
  for (const auto& v : vectors) {
    for (std::size_t i = 0; i < length; ++i) sum[i] += v[i];
  }
  const auto mean = l2_normalize(sum);
  if (!mean) return std::unexpected(sources.camera_off);

  std::vector<View> views;
  {
    std::lock_guard lock(place_views_lock());
    views = Views::load(sources.views_file).views;
  }
  const ViewMatch match = match_view(views, *mean, centroids);
  char distance[32];
  // Rounding can leave the distance of identical directions a hair below zero.
  std::snprintf(distance, sizeof distance, "%.3f", static_cast<double>(std::max(match.distance, 0.0f)));
  core::log_line(core::kAppLog, "place: " + match.id.value_or("new") + " at " + distance +
                                    (match.from_view ? " (a view seen before)" : ""));
  if (match.id) remember(sources.views_file, *match.id, *mean, centroids);
  return match.id;
}

}  // namespace vz::collect
