// The selection's targets: the matched place's plan, else the generic table.
#include "vz/collect/select/coverage_targets.h"

#include <gtest/gtest.h>

#include "vz/collect/places/place_embed.h"

namespace {

using namespace vz::collect;

std::vector<float> axis(std::size_t k) {
  std::vector<float> v(kPlaceDim, 0.0f);
  v[k] = 1.0f;
  return v;
}

Track sampled(std::vector<float> fp) {
  Track t;
  t.place = PlaceBlock{"dinov2s-bg-1", 384, {PlaceSample{0, std::move(fp), std::nullopt, std::nullopt}}};
  return t;
}

std::map<std::string, CellNeed> poses(double front, double left, double right, double up, double down, double hands) {
  return {{"front", {0, front}}, {"left", {0, left}}, {"right", {0, right}},
          {"up", {0, up}},       {"down", {0, down}}, {"hands", {0, hands}}};
}

const std::vector<std::string> kRegions{"forehead", "temple", "eyes", "nose", "mouth", "cheek"};

TEST(CoverageTargets, TheGenericTable) {
  const auto defaults = poses(8, 5, 5, 3, 4, 4);
  const CoverageTargets generic{
      kRegions, std::nullopt, {{"behind", defaults}, {"dark_room", defaults}, {"even", defaults}}};
  EXPECT_EQ(coverage_targets({}, std::nullopt), generic);
  EXPECT_EQ(coverage_targets({}, Coverage{}), generic) << "no core";

  Coverage core_only;
  core_only.core = Core{.targets = {{"front", 12}, {"tilt", 9}}};
  const auto front = poses(12, 0, 0, 0, 0, 0);
  EXPECT_EQ(coverage_targets({}, core_only),
            (CoverageTargets{kRegions, std::nullopt, {{"behind", front}, {"dark_room", front}, {"even", front}}}));

  // A usable block but no centroids, or centroids but no usable block: generic with no place.
  const Track block = sampled(axis(0));
  const Track* tracks[] = {&block, nullptr};
  EXPECT_EQ(coverage_targets(tracks, core_only).place, std::nullopt);
  Coverage centroids = core_only;
  centroids.place_centroids = std::vector<Centroid>{{"den", axis(0), 0.3f}};
  const Track other = sampled(std::vector<float>(383, 1.0f));
  const Track* unusable[] = {&other};
  EXPECT_EQ(coverage_targets(unusable, centroids).lights.at("even"), front);
}

TEST(CoverageTargets, TheMatchedPlacesPlan) {
  Coverage coverage;
  coverage.core = Core{.targets = {{"front", 12}}, .cell_targets = {{"front", 20}}};
  coverage.place_centroids = std::vector<Centroid>{{"den", axis(0), 0.3f}, {"hall", axis(1), 0.3f}};
  PlaceInfo den;
  den.id = "den";
  den.lights = {PlaceLight{.light = "even", .cells = {{"left", PlaceCell{.have = 12, .want = 15, .raw = 30}}}}};
  den.hands = PlaceHands{.missing = {"nose"}};
  coverage.places = std::vector<PlaceInfo>{den};
  const Track block = sampled(axis(0));
  const Track* tracks[] = {&block};

  const CoverageTargets plan = coverage_targets(tracks, coverage);
  EXPECT_EQ(plan.place, "den");
  EXPECT_EQ(plan.regions, std::vector<std::string>{"nose"});
  EXPECT_EQ(plan.lights.at("even").at("left"), (CellNeed{12, 15}));
  EXPECT_EQ(plan.lights.at("even").at("front"), (CellNeed{0, 20})) << "cell_targets, not targets";
  EXPECT_EQ(plan.lights.at("even").at("right"), (CellNeed{0, 0}));
  EXPECT_EQ(plan.lights.at("dark_room").at("left"), (CellNeed{0, 0}));
  EXPECT_EQ(assign_places(tracks, coverage, true)->lights.at("even").at("left"), (CellNeed{30, 15}));

  // Outside every radius: a plan without a place.
  const Track far = sampled(axis(7));
  const Track* away[] = {&far};
  const auto unplaced = assign_places(away, coverage, false);
  ASSERT_TRUE(unplaced);
  EXPECT_EQ(unplaced->place, std::nullopt);
  EXPECT_EQ(unplaced->regions, kRegions);
}

}  // namespace
