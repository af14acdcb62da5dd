// Remembering views of recognised places: duplicates, dropped places, the cap per place, rounding.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vz/collect/place_views.h"

using namespace vz::collect;

namespace {

std::vector<float> one_hot(std::size_t size, std::size_t at) {
  std::vector<float> v(size, 0.0f);
  v[at] = 1.0f;
  return v;
}

const std::vector<std::string> kPlaces = {"home", "office"};

}  // namespace

TEST(CosineDistance, Table) {
  struct Row {
    std::vector<float> a, b;
    float distance;
  };
  const Row rows[] = {
      {{1, 2, 3}, {1, 2, 3}, 0.0f},  {{1, 0}, {-2, 0}, 2.0f},  {{1, 0}, {0, 1}, 1.0f},
      {{0, 0}, {0, 0}, 1.0f},        {{}, {}, 1.0f},            {{1, 0}, {0, 0}, 1.0f},
      {{1, 1, 9}, {1, 1}, 0.0f},  // over the shorter length
  };
  for (const Row& row : rows) {
    EXPECT_NEAR(cosine_distance(row.a, row.b), row.distance, 1e-6f);
  }
}

TEST(PlaceDoc, AnEmptyDocGainsItsFirstViewRoundedAndTheModelId) {
  Views doc{"older-model", {}};
  const std::vector<float> embedding = {1.23456f, -1.23456f, 0.5f, 0.00004f};
  EXPECT_TRUE(place_doc(doc, "home", embedding, kPlaces));
  EXPECT_EQ(doc.model, "dinov2s-bg-1");
  ASSERT_EQ(doc.views.size(), 1u);
  EXPECT_EQ(doc.views[0].id, "home");
  EXPECT_EQ(doc.views[0].fp, (std::vector<float>{1.2346f, -1.2346f, 0.5f, 0.0f}));
}

TEST(PlaceDoc, NearDuplicatesAreNotAddedAgain) {
  Views doc{"dinov2s-bg-1", {{"home", {1.0f, 0.0f}}, {"office", {0.0f, 1.0f}}}};
  const Views before = doc;
  struct Row {
    const char* name;
    std::vector<float> embedding;
  };
  const Row same[] = {
      {"identical", {1.0f, 0.0f}},
      {"within 0.04", {1.0f, 0.28f}},                 // 1 - 1/sqrt(1.0784) = 0.0370
      {"compared over the view's length", {1.0f, 0.0f, 7.0f}},
  };
  for (const Row& row : same) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(place_doc(doc, "home", row.embedding, kPlaces));
    EXPECT_EQ(doc, before);
  }
  // Just beyond the limit, or near only another place's view: a new view.
  EXPECT_TRUE(place_doc(doc, "home", std::vector<float>{1.0f, 0.3f}, kPlaces));   // 0.0422
  EXPECT_TRUE(place_doc(doc, "home", std::vector<float>{0.0f, 1.0f}, kPlaces));
  EXPECT_EQ(doc.views.size(), 4u);
}

TEST(PlaceDoc, AZeroEmbeddingIsAlwaysAppended) {
  Views doc;
  const std::vector<float> zero(4, 0.0f);
  EXPECT_TRUE(place_doc(doc, "home", zero, kPlaces));
  EXPECT_TRUE(place_doc(doc, "home", zero, kPlaces));
  EXPECT_EQ(doc.views.size(), 2u);
}

TEST(PlaceDoc, EachPlaceKeepsItsLast24Views) {
  Views doc{"dinov2s-bg-1", {{"office", {1.0f}}}};
  for (std::size_t i = 0; i < 30; ++i) EXPECT_TRUE(place_doc(doc, "home", one_hot(30, i), kPlaces));
  ASSERT_EQ(doc.views.size(), 25u);
  EXPECT_EQ(doc.views[0], (View{"office", {1.0f}})) << "another place's views are not counted or moved";
  for (std::size_t i = 0; i < 24; ++i) EXPECT_EQ(doc.views[i + 1], (View{"home", one_hot(30, i + 6)}));
}

TEST(PlaceDoc, ViewsOfRemovedPlacesGoEvenWhenNothingIsAdded) {
  Views doc{"dinov2s-bg-1", {{"gone", {0.0f, 1.0f}}, {"home", {1.0f, 0.0f}}, {"gone", {1.0f, 1.0f}}}};
  EXPECT_TRUE(place_doc(doc, "home", std::vector<float>{1.0f, 0.0f}, kPlaces));
  EXPECT_EQ(doc.views, (std::vector<View>{{"home", {1.0f, 0.0f}}}));
}

TEST(PlaceDoc, AnEmbeddingThatIsNotFiniteIsNotStored) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (const std::vector<float>& embedding : {std::vector<float>{nan, 1.0f}, std::vector<float>{1.0f, inf}}) {
    Views doc{"dinov2s-bg-1", {{"home", {0.0f, 1.0f}}}};
    EXPECT_FALSE(place_doc(doc, "home", embedding, kPlaces));
    EXPECT_EQ(doc.views.size(), 1u);
  }
}
