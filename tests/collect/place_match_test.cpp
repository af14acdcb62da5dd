// Recognising a place from an embedding: the centroids first, then the stored views, each place
// within its own radius.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vz/collect/places/place_match.h"

using namespace vz::collect;

namespace {

const float kInf = std::numeric_limits<float>::infinity();
const float kBelowOne = std::nextafter(1.0f, 0.0f);

struct Row {
  const char* name;
  std::vector<View> views;
  std::vector<float> embedding;
  std::vector<Centroid> centroids;
  ViewMatch match;
};

TEST(MatchView, Table) {
  const Row rows[] = {
      {"a centroid exactly at its radius", {}, {1, 0}, {{"den", {0, 1}, 1.0f}}, {"den", 1.0f, false}},
      {"just beyond it: the views are tried",
       {{"den", {1, 0.1f}}},
       {1, 0},
       {{"den", {0, 1}, kBelowOne}},
       {"den", 1.0f - 1.0f / std::sqrt(1.01f), true}},
      {"the centroid wins over a nearer view",
       {{"hall", {1, 0}}},
       {1, 0},
       {{"den", {1, 1}, 0.3f}, {"hall", {0, 1}, 0.3f}},
       {"den", 1.0f - 1.0f / std::sqrt(2.0f), false}},
      {"equal centroids: the id that sorts first",
       {},
       {1, 0},
       {{"b", {1, 0}, 0.3f}, {"a", {2, 0}, 0.3f}},
       {"a", 0.0f, false}},
      {"equal views: the earlier one",
       {{"b", {0, 1}}, {"a", {0, 2}}},
       {0, 1},
       {{"a", {1, 0}, 0.3f}, {"b", {1, 0}, 0.3f}},
       {"b", 0.0f, true}},
      {"a view's radius is its place's first centroid",
       {{"a", {1, 0.5f}}},
       {1, 0},
       {{"a", {0, 1}, 0.1f}, {"a", {0, 1}, 0.5f}},
       {std::nullopt, 1.0f, false}},
      {"a view without a centroid or of another length",
       {{"gone", {1, 0}}, {"den", {1, 0, 0}}},
       {1, 0},
       {{"den", {0, 1}, 0.5f}},
       {std::nullopt, 1.0f, false}},
      {"no centroids: distance 1 even with views", {{"den", {1, 0}}}, {1, 0}, {}, {std::nullopt, 1.0f, false}},
      {"a view's centroid may have another length",
       {{"den", {1, 0}}},
       {1, 0},
       {{"den", {1, 0, 0}, 0.5f}},
       {"den", 0.0f, true}},
      {"no views: the nearest centroid's distance",
       {},
       {1, 0},
       {{"far", {-1, 0}, 0.5f}, {"near", {0, 1}, 0.5f}},
       {std::nullopt, 1.0f, false}},
      {"an all-zero embedding: radius 1 matches",
       {},
       {0, 0},
       {{"b", {1, 0}, kBelowOne}, {"a", {0, 1}, 1.0f}},
       {"a", 1.0f, false}},
      {"an all-zero embedding: the nearest by id is below 1",
       {},
       {0, 0},
       {{"b", {1, 0}, 1.0f}, {"a", {0, 1}, kBelowOne}},
       {std::nullopt, 1.0f, false}},
      {"NaN never matches", {{"den", {1, 0}}}, {kInf, 0}, {{"den", {1, 0}, 2.0f}}, {std::nullopt, NAN, false}},
      {"a NaN view doesn't hide a later one",
       {{"den", {kInf, 0}}, {"den", {1, 0}}},
       {1, 0},
       {{"den", {-1, 0}, 0.5f}},
       {"den", 0.0f, true}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ViewMatch match = match_view(row.views, row.embedding, row.centroids);
    EXPECT_EQ(match.id, row.match.id);
    EXPECT_EQ(match.from_view, row.match.from_view);
    if (std::isnan(row.match.distance)) {
      EXPECT_TRUE(std::isnan(match.distance)) << match.distance;
    } else {
      EXPECT_FLOAT_EQ(match.distance, row.match.distance);
    }
  }
}

TEST(NearestCentroid, OnlyCentroidsOfTheEmbeddingsLength) {
  const std::vector<Centroid> centroids = {
      {"long", {1, 0, 0}, 0.3f}, {"nan", {kInf, 0}, 0.3f}, {"right", {0, 1}, 0.3f}};
  const std::vector<float> embedding = {1, 0};
  const auto nearest = nearest_centroid(embedding, centroids);
  ASSERT_TRUE(nearest);
  EXPECT_EQ(nearest->centroid, &centroids[2]);  // a NaN distance loses to any number
  EXPECT_FLOAT_EQ(nearest->distance, 1.0f);
  EXPECT_FALSE(nearest_centroid(std::vector<float>{1, 0, 0, 0}, centroids));
}

}  // namespace
