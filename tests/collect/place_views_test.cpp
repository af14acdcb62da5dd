// Remembering views of recognised places: duplicates, dropped places, the cap per place, rounding.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vz/collect/places/place_views.h"
#include "vz/test/temp_dir.h"

using namespace vz::collect;
using vz::test::read_text;
using vz::test::write_text;
namespace fs = std::filesystem;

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
      {{1, 2, 3}, {1, 2, 3}, 0.0f}, {{1, 0}, {-2, 0}, 2.0f}, {{1, 0}, {0, 1}, 1.0f},
      {{0, 0}, {0, 0}, 1.0f},       {{}, {}, 1.0f},          {{1, 0}, {0, 0}, 1.0f},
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
      {"within 0.04", {1.0f, 0.28f}},  // 1 - 1/sqrt(1.0784) = 0.0370
      {"compared over the view's length", {1.0f, 0.0f, 7.0f}},
  };
  for (const Row& row : same) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(place_doc(doc, "home", row.embedding, kPlaces));
    EXPECT_EQ(doc, before);
  }
  // Just beyond the limit, or near only another place's view: a new view.
  EXPECT_TRUE(place_doc(doc, "home", std::vector<float>{1.0f, 0.3f}, kPlaces));  // 0.0422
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

TEST(ViewsFile, SavesCompactWithShortestFloatsAndReadsBack) {
  vz::test::TempDir dir;
  const fs::path file = dir.path() / "place_views.json";
  ASSERT_TRUE((Views{"dinov2s-bg-1", {}}).save(file));
  EXPECT_EQ(read_text(file), R"({"model":"dinov2s-bg-1","views":[]})");

  const Views doc{"dinov2s-bg-1", {{"den \"1\"", {0.5f, 1.0f, 0.1234f, -3e-7f}}, {"hall", {}}}};
  ASSERT_TRUE(doc.save(file));
  EXPECT_EQ(
      read_text(file),
      R"({"model":"dinov2s-bg-1","views":[{"id":"den \"1\"","fp":[0.5,1.0,0.1234,-3e-7]},{"id":"hall","fp":[]}]})");
  EXPECT_EQ(Views::load(file), doc);
  EXPECT_FALSE(fs::exists(dir.path() / "place_views.tmp"));
}

TEST(ViewsFile, AnythingWrongOrAnotherModelLoadsAsEmpty) {
  vz::test::TempDir dir;
  const fs::path file = dir.path() / "place_views.json";
  EXPECT_EQ(Views::load(file), Views{});  // missing
  const std::pair<std::string, bool> rows[] = {
      {R"(["dinov2s-bg-1",[["den",[1,2]]]])", true},  // the array forms
      {R"({"model":"dinov2s-bg-1","views":[{"id":"den","fp":[1,2],"seen":3}],"extra":{}})", true},
      {R"({"model":"dinov2s-bg-2","views":[{"id":"den","fp":[1,2]}]})", false},
      {R"({"views":[{"id":"den","fp":[1,2]}]})", false},
      {R"({"model":"dinov2s-bg-1","views":[{"id":"den","fp":[1,null]}]})", false},
      {R"({"model":"dinov2s-bg-1","views":[{"id":"den"}]})", false},
      {R"({"model":"dinov2s-bg-1","views":[{"fp":[1,2]}]})", false},
      {R"({"model":"dinov2s-bg-1","views":[{"id":"den","id":"den","fp":[1,2]}]})", false},
      {R"({"model":"dinov2s-bg-1","views":[{"id":5,"fp":[1,2]}]})", false},
      {R"({"model":"dinov2s-bg-1","views":null})", false},
      {R"({"model":"dinov2s-bg-1","views":[]} trailing)", false},
      {R"(["dinov2s-bg-1",[],3])", false},
      {"", false},
  };
  for (const auto& [text, read] : rows) {
    SCOPED_TRACE(text);
    write_text(file, text);
    const Views expected = read ? Views{"dinov2s-bg-1", {{"den", {1.0f, 2.0f}}}} : Views{};
    EXPECT_EQ(Views::load(file), expected);
  }
}

TEST(ViewsFile, AFailedSaveIsReportedAndKeepsTheOldFile) {
  vz::test::TempDir dir;
  const Views doc{"dinov2s-bg-1", {{"den", {1.0f}}}};
  EXPECT_FALSE(doc.save(dir.path() / "missing" / "place_views.json"));

  // A folder where the file should be: the rename fails and the .tmp file stays.
  const fs::path file = dir.path() / "place_views.json";
  write_text(file / "inside", "x");
  const auto saved = doc.save(file);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(fs::is_directory(file));
  EXPECT_EQ(read_text(dir.path() / "place_views.tmp"), R"({"model":"dinov2s-bg-1","views":[{"id":"den","fp":[1.0]}]})");
}
