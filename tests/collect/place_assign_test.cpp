// Place assignment over the tracks' place blocks: which blocks count, the match against the
// centroids' radii, and what an assignment without a place holds.
#include <gtest/gtest.h>

#include "vz/collect/places/place_match.h"
#include "vz/collect/places/place_samples.h"
#include "vz/collect/select/coverage_targets.h"

namespace vz::collect {
namespace {

std::vector<float> axis(std::size_t k, float value = 1.0f, std::size_t size = 384) {
  std::vector<float> v(size, 0.0f);
  v[k] = value;
  return v;
}

Track with_block(std::string model, std::uint64_t dim, std::vector<std::vector<float>> fps) {
  Track t;
  t.place = PlaceBlock{std::move(model), dim, {}};
  for (auto& fp : fps) t.place->samples.push_back(PlaceSample{0, std::move(fp), std::nullopt, std::nullopt});
  return t;
}

TEST(PlaceAssign, WhichBlocksCount) {
  struct Row {
    const char* what;
    Track track;
    bool counts;
  };
  const Row rows[] = {
      {"the place model", with_block("dinov2s-bg-1", 384, {axis(0)}), true},
      {"another model", with_block("dinov2s-bg-2", 384, {axis(0)}), false},
      {"dim 768", with_block("dinov2s-bg-1", 768, {axis(0)}), false},
      {"only a 383-long sample", with_block("dinov2s-bg-1", 384, {axis(0, 1, 383)}), false},
      {"a zero sum", with_block("dinov2s-bg-1", 384, {axis(0), axis(0, -1)}), false},
  };
  Coverage coverage;
  coverage.place_centroids = std::vector<Centroid>{{"den", axis(0), 0.3f}};
  for (const Row& row : rows) {
    EXPECT_EQ(place_block_centroid(*row.track.place).has_value(), row.counts) << row.what;
    const Track* tracks[] = {&row.track};
    EXPECT_EQ(assign_places(tracks, coverage, false).has_value(), row.counts) << row.what;
  }
  // 384 and 383 together: the 383-long sample is left out of the mean.
  const Track mixed = with_block("dinov2s-bg-1", 384, {axis(1), axis(0, 1, 383)});
  EXPECT_EQ(place_block_centroid(*mixed.place), axis(1));
  // Two tracks pointing opposite ways cancel out.
  const Track a = with_block("dinov2s-bg-1", 384, {axis(0)}), b = with_block("dinov2s-bg-1", 384, {axis(0, -1)});
  const Track* opposite[] = {&a, &b};
  EXPECT_FALSE(assign_places(opposite, coverage, false));
}

TEST(PlaceAssign, TheRadiusDecidesAndNoCentroidsIsNoAssignment) {
  const Track track = with_block("dinov2s-bg-1", 384, {axis(0)});
  const Track* tracks[] = {&track};
  std::vector<float> near = axis(0, 0.75f);
  near[1] = 0.6614378f;
  const std::vector<Centroid> probe{{"den", near, 1.0f}};
  const float distance = nearest_centroid(axis(0), probe)->distance;
  Coverage coverage;
  coverage.place_centroids = std::vector<Centroid>{{"den", near, distance}};
  EXPECT_EQ(assign_places(tracks, coverage, false)->place, "den");
  coverage.place_centroids = std::vector<Centroid>{{"den", near, distance - 0.0001f}};
  const auto unplaced = assign_places(tracks, coverage, false);
  ASSERT_TRUE(unplaced);
  EXPECT_FALSE(unplaced->place);
  EXPECT_EQ(unplaced->lights.at("even").at("front"), (CellNeed{0, 8}));
  EXPECT_EQ(unplaced->regions.size(), 6u);

  coverage.place_centroids = std::vector<Centroid>{};
  ASSERT_TRUE(assign_places(tracks, coverage, false));
  EXPECT_FALSE(assign_places(tracks, coverage, false)->place);
  coverage.place_centroids.reset();
  EXPECT_FALSE(assign_places(tracks, coverage, false));
}

TEST(NearestCentroid, TiesGoToTheSmallerIdAndAZeroEmbeddingIsAtOne) {
  const std::vector<Centroid> tied{{"b7", axis(0), 0.3f}, {"a3", axis(0), 0.3f}};
  EXPECT_EQ(nearest_centroid(axis(0), tied)->centroid->id, "a3");
  const auto zero = nearest_centroid(std::vector<float>(384, 0.0f), tied);
  EXPECT_EQ(zero->centroid->id, "a3");
  EXPECT_EQ(zero->distance, 1.0f);
}

}  // namespace
}  // namespace vz::collect
