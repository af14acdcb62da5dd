#include "vz/app/state/shots.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "vz/app/state/language.h"
#include "vz/core/fluent.h"

namespace vz::app {
namespace {

using Names = std::vector<std::string>;

TEST(Shots, FullRunIsTheElevenOrdinaryShots) {
  EXPECT_EQ(all_shot_names(), (Names{"still", "neutral_talk", "expressions", "head_turns_slow", "head_fast",
                                     "hands_head", "look_down", "distance", "objects", "free_talk", "light_backlit"}));
  ASSERT_EQ(shots_table().size(), 14u);
  const Shot* eyes = find_shot("fill_eyes");
  ASSERT_NE(eyes, nullptr);
  EXPECT_TRUE(eyes->local);
  EXPECT_TRUE(eyes->bins.empty());
  EXPECT_EQ(find_shot("Still"), nullptr);
  EXPECT_EQ(&shots_table(), &shots_table());  // parsed once
}

TEST(Shots, BinsChooseOrdinaryShotsOnly) {
  struct Row {
    Names bins;
    Names shots;
  };
  const Row rows[] = {
      {{}, {}},
      {{"turns"}, {"head_turns_slow", "head_fast"}},  // never fill_turns
      {{"hands"}, {"hands_head", "objects"}},
      {{"talking"}, {"still", "neutral_talk", "expressions", "free_talk", "light_backlit"}},
      {{"backlight", "lean"}, {"distance", "light_backlit"}},
      {{"fast"}, {"head_fast"}},
      {{"lookdown"}, {"look_down"}},
      {{"fast", "turns"}, {"head_turns_slow", "head_fast"}},  // listed once
      {{"Turns"}, {}},
      {{"x"}, {}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(shots_for_bins(row.bins), row.shots) << ::testing::PrintToString(row.bins);
  }
  EXPECT_TRUE(is_fill_shot("fill_"));
  EXPECT_FALSE(is_fill_shot("fill"));
  EXPECT_FALSE(is_fill_shot(""));
}

TEST(Shots, MissingKeysFollowTheRecordRules) {
  const std::string base = R"({"name":"a","seconds":1,"frontal":false,"bins":[],"instruction":"i","cues":[[0.5,"c"]])";
  auto ok = parse_shots("[" + base + "}]");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE((*ok)[0].cells.empty());
  EXPECT_TRUE((*ok)[0].check.is_null());
  EXPECT_FALSE((*ok)[0].local);
  EXPECT_EQ((*ok)[0].cues, (std::vector<std::pair<double, std::string>>{{0.5, "c"}}));
  auto extra = parse_shots("[" + base + R"(,"move":"m","coach":{"x":1},"check":{"min":{"face":0.5}}}])");
  ASSERT_TRUE(extra);
  EXPECT_EQ((*extra)[0].check.dump(), R"({"min":{"face":0.5}})");
  for (const char* key : {"name", "seconds", "frontal", "bins", "instruction", "cues"}) {
    auto doc = vz::core::parse_json("[" + base + "}]");
    (*doc)[0].erase(key);
    EXPECT_FALSE(parse_shots(doc->dump())) << key;
  }
  EXPECT_FALSE(parse_shots(R"({"name":"a"})"));
}

TEST(Shots, TextsEqualTheEnglishCatalogue) {
  auto english = build_catalog("en");
  for (const Shot& shot : shots_table()) {
    EXPECT_EQ(english->format("shot-" + shot.name + "-instruction"), shot.instruction) << shot.name;
    for (std::size_t n = 0; n < shot.cues.size(); ++n) {
      const std::string id = "shot-" + shot.name + "-cue-" + std::to_string(n);
      EXPECT_EQ(english->format(id), shot.cues[n].second) << id;
    }
  }
}

TEST(Shots, EmbeddedCopyIsThePageFile) {
  std::ifstream file(VZ_SHOTS_JSON, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  ASSERT_FALSE(bytes.str().empty());
  EXPECT_EQ(shots_document(), bytes.str());
}

}  // namespace
}  // namespace vz::app
