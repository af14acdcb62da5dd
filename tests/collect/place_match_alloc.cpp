// Matching an embedding allocates nothing but the copy of the matched id.
#include <gtest/gtest.h>

#include "counting_malloc.h"
#include "vz/collect/places/place_match.h"

using namespace vz::collect;

namespace {

TEST(MatchView, AllocatesOnlyTheMatchedId) {
  const std::string long_id = "a place id longer than any short string";
  std::vector<Centroid> centroids;
  std::vector<View> views;
  for (int i = 0; i < 8; ++i) {
    std::vector<float> vec(384, 0.0f);
    vec[i] = 1.0f;
    const std::string id = (i == 7 ? long_id : "p") + std::to_string(i);
    centroids.push_back({id, vec, 0.3f});
    vec[i + 100] = 0.5f;
    views.push_back({id, vec});
  }
  std::vector<float> none(384, 0.0f);
  none[300] = 1.0f;
  std::vector<float> near_view = views[7].fp;  // beyond its centroid's radius, on its view
  near_view[7] = 0.3f;
  int allocations = 0;
  ViewMatch missed, short_id, matched;
  {
    vz::test::AllocationCount count;
    missed = match_view(views, none, centroids);
    short_id = match_view(views, centroids[2].vec, centroids);
    allocations = count.allocations();
  }
  EXPECT_EQ(allocations, 0);
  EXPECT_FALSE(missed.id);
  EXPECT_EQ(short_id.id, "p2");
  {
    vz::test::AllocationCount count;
    matched = match_view(views, near_view, centroids);
    allocations = count.allocations();
  }
  EXPECT_EQ(allocations, 1);
  EXPECT_EQ(matched.id, long_id + "7");
  EXPECT_TRUE(matched.from_view);
}

}  // namespace
