#include "vz/app/onboard/approve_open.h"

#include <gtest/gtest.h>

#include <fstream>

#include "fakes/cmd_fakes.h"
#include "vz/core/fluent.h"

namespace vz::app {
namespace {

namespace fs = std::filesystem;
using vz::core::Json;
using vz::core::t;
using Names = std::vector<std::string>;

Still still(std::string name, std::string cell, std::string light, std::uint64_t at = 0,
            std::optional<std::string> place = std::nullopt) {
  Still s;
  s.name = std::move(name);
  if (!cell.empty()) s.cells = {std::move(cell)};
  s.light = std::move(light);
  s.at = at;
  s.place = std::move(place);
  return s;
}

Names names(const std::vector<Still>& stills) {
  Names out;
  for (const Still& s : stills) out.push_back(s.name);
  return out;
}

TEST(PickStills, VarietyFirstThenLoadOrder) {
  std::vector<Still> alike;
  for (int i = 0; i < 10; ++i) alike.push_back(still("20260101_" + std::to_string(i), "front", "even"));
  EXPECT_EQ(names(pick_stills(alike)),
            (Names{"20260101_0", "20260101_1", "20260101_2", "20260101_3", "20260101_4", "20260101_5"}));

  const std::vector<Still> abc = {still("20260101_a", "front", "even"), still("20260101_b", "front", "even"),
                                  still("20260102_c", "left", "behind")};
  EXPECT_EQ(still_score({abc[0]}, abc[2]), 9);
  EXPECT_EQ(still_score({abc[0]}, abc[1]), 0);
  EXPECT_EQ(names(pick_stills(abc)), (Names{"20260101_a", "20260102_c", "20260101_b"}));
  EXPECT_EQ(pick_stills({abc[0], abc[0]}).size(), 1u);  // one name counts once
}

TEST(PickStills, DayKeys) {
  struct Row {
    const char* name;
    std::optional<std::string_view> key;
  };
  const Row rows[] = {
      {"20260101", "20260101"},           {"20260101_x", "20260101"},
      {"2026010", std::nullopt},          {"1234567\xC3\xA9", std::nullopt},  // the 8th byte opens a character...
      {"12345678\xC3\xA9", "12345678"},                                       // ...the 9th opening one is fine
      {"1234567\xC3\xA9x", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(day_key(row.name), row.key) << row.name;
  // Names without a day key are one day.
  EXPECT_EQ(distinct_days({still("a", "", ""), still("b", "", ""), still("20260101", "", "")}), 2u);
  EXPECT_EQ(still_score({still("a", "x", "l")}, still("b", "y", "m")), 4 + 2);
  EXPECT_EQ(distinct_days({}), 0u);
}

struct ApproveOpen : test::CmdFixture {
  fs::path chat;
  fs::path approve;
  void SetUp() override {
    CmdFixture::SetUp();
    chat = handle->app->chats->chat_dir("L1");
    approve = chat / "approve";
    fs::create_directories(chat);
    std::ofstream(chat / "p1.png") << "kept";
    std::ofstream(chat / "crop.jpg") << "photo";
    handle->app->chats->edit_chat("L1", [](Chat& c) {
      c.transforms = {{"a.x", 1, "A", "jaw"}};
      c.current.pics = {std::string("p1.png")};
      c.current.kept = 1;
      c.current.crop = "crop.jpg";
    });
  }
  void add_stills(const std::vector<Still>& stills) {
    for (const Still& s : stills) {
      backend->stills.push_back(s);
      backend->still_pictures[s.name] = {'j', 'p', 'g'};
    }
  }
  Set saved() { return read_approve(approve); }
  Json ok_swap(std::uint64_t k) {
    Answer a = run("approve_swap", {{"look", "L1"}, {"k", k}});
    EXPECT_TRUE(a.ok) << a.body;
    return a.ok ? *vz::core::parse_json(a.body) : Json();
  }
  Json open() {
    Answer a = run("approve_open", {{"look", "L1"}});
    EXPECT_TRUE(a.ok) << a.body;
    return a.ok ? *vz::core::parse_json(a.body) : Json();
  }
};

TEST_F(ApproveOpen, BuildsTheSetAndFetchesMomentsOnlyForFewDays) {
  EXPECT_EQ(run("approve_open", {{"look", "default"}}).body, t("chat-default-fixed"));
  add_stills({still("20260101_a", "front", "even"), still("20260102_b", "left", "behind")});
  bool fetched = false;
  backend->moments_answer = [&](std::uint32_t n) -> std::expected<std::uint32_t, std::string> {
    EXPECT_EQ(n, 8u);
    fetched = true;
    add_stills({still("20260103_c", "up", "dark_room")});
    return 1;
  };
  Json view = open();
  EXPECT_TRUE(fetched);
  ASSERT_EQ(view["items"].size(), 3u);
  EXPECT_EQ(view["look"], "L1");
  EXPECT_EQ(view["items"][0]["before"]["tile"], "t-b0.jpg");
  EXPECT_EQ(view["items"][1]["cells"], Json(Names{"left"}));
  EXPECT_EQ(saved().pick, "p1.png");
  EXPECT_TRUE(fs::exists(approve / "b2.jpg"));

  fetched = false;
  open();  // three days now: no fetch, and the set stays
  EXPECT_FALSE(fetched);
  EXPECT_EQ(saved().items.size(), 3u);
}

TEST_F(ApproveOpen, RebuildsForMoreDaysUnlessSwapped) {
  add_stills({still("20260101_a", "front", "even"), still("20260101_b", "left", "even")});
  open();
  Set set = saved();
  set.seq = 4;
  set.items[0].after = "a0_4.png";
  std::ofstream(approve / "a0_4.png") << "drawn";
  write_approve(approve, set);
  add_stills({still("20260102_c", "front", "even"), still("20260103_d", "front", "even")});

  Set swapped = set;
  swapped.swapped = {"x"};
  write_approve(approve, swapped);
  open();
  EXPECT_EQ(saved().seq, 4u);  // kept once swapped

  write_approve(approve, set);
  open();
  EXPECT_EQ(saved().seq, 0u);  // rebuilt: more days to be had
  EXPECT_FALSE(fs::exists(approve / "a0_4.png"));
  EXPECT_EQ(saved().items.size(), 4u);
}

TEST_F(ApproveOpen, GoneStillsAreReplacedFromTheLastIndex) {
  add_stills({still("20260101_a", "front", "even"), still("20260102_b", "left", "behind"),
              still("20260103_c", "up", "dark_room")});
  open();
  Set set = saved();
  ASSERT_EQ(set.items.size(), 3u);
  set.seq = 4;
  set.swapped = {"20251231_z"};  // swapped once: the set is kept, not rebuilt for more days
  write_approve(approve, set);
  add_stills({still("20260104_d", "down", "even"), still("20260105_e", "hands", "behind")});
  backend->skipped = {"20260102_b", "20260103_c"};
  open();
  Set after = saved();
  ASSERT_EQ(after.items.size(), 3u);
  EXPECT_EQ(after.seq, 6u);
  EXPECT_EQ(after.items[2].before, "b2_5.jpg");  // the higher index first
  EXPECT_EQ(after.items[2].still->name, "20260104_d");
  EXPECT_EQ(after.items[1].before, "b1_6.jpg");  // never the still just taken
  EXPECT_EQ(after.items[1].still->name, "20260105_e");
  EXPECT_FALSE(fs::exists(approve / "b1.jpg"));
  EXPECT_FALSE(fs::exists(approve / "b2.jpg"));

  // Nothing left to replace with: the items go, and the later ones move down.
  backend->skipped.push_back("20260101_a");
  backend->skipped.push_back("20260104_d");
  open();
  ASSERT_EQ(saved().items.size(), 1u);
  EXPECT_EQ(saved().items[0].before, "b1_6.jpg");
  EXPECT_FALSE(fs::exists(approve / "b0.jpg"));
}

TEST_F(ApproveOpen, ADamagedFileIsKeptAsideBeforeTheFolderIsCleared) {
  add_stills({still("20260101_a", "front", "even")});
  fs::create_directories(approve);
  const std::string damaged = R"({"pick":"p1.png","seq":1,"items":[{"before":)";
  std::ofstream(approve / "approve.json") << damaged;
  std::ofstream(approve / "b7.jpg") << "old";
  testing::internal::CaptureStderr();
  Json view = open();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(view["items"].size(), 1u);
  EXPECT_EQ(vz::test::read_text(approve / "approve.json.rejected"), damaged);
  EXPECT_FALSE(fs::exists(approve / "b7.jpg"));
  EXPECT_EQ(saved().items.size(), 1u);
  EXPECT_NE(log.find("approve.json, it doesn't parse; kept as approve.json.rejected"), std::string::npos) << log;
  // A later rebuild (a set made for another pick) keeps the copy too.
  Set other = saved();
  other.pick = "p0.png";
  write_approve(approve, other);
  open();
  EXPECT_EQ(saved().pick, "p1.png");
  EXPECT_EQ(vz::test::read_text(approve / "approve.json.rejected"), damaged);
}

TEST_F(ApproveOpen, AnAfterOutsideTheFolderIsNeverDeleted) {
  add_stills({still("20260101_a", "front", "even")});
  open();
  Set set = saved();
  set.items[0].after = "../chat.json";
  write_approve(approve, set);
  std::ofstream(chat / "chat.json") << "{}";
  backend->skipped = {"20260101_a"};
  Json view = open();
  EXPECT_TRUE(view["items"].empty());
  EXPECT_TRUE(fs::exists(chat / "chat.json"));
}

}  // namespace
}  // namespace vz::app

namespace vz::app {
namespace {

TEST_F(ApproveOpen, SwapOffersOnlyUnusedStills) {
  add_stills({still("20260101_a", "front", "even"), still("20260102_b", "left", "behind"),
              still("20260103_c", "up", "dark_room")});
  open();
  Set set = saved();
  set.seq = 4;
  set.items[1].after = "a1_4.png";
  std::ofstream(approve / "a1_4.png") << "drawn";
  write_approve(approve, set);
  add_stills({still("20260104_d", "front", "even"), still("20260105_e", "hands", "behind")});
  backend->still_pictures.erase("20260105_e");  // the best one has no picture: the next is taken

  Json view = ok_swap(1);
  Set after = saved();
  EXPECT_EQ(after.items[1].before, "b1_5.jpg");
  EXPECT_EQ(after.items[1].still->name, "20260104_d");
  EXPECT_FALSE(after.items[1].after);
  EXPECT_EQ(after.swapped, (Names{"20260102_b"}));
  EXPECT_EQ(after.seq, 5u);
  EXPECT_FALSE(fs::exists(approve / "a1_4.png"));
  EXPECT_TRUE(view["items"][1]["after"].is_null());

  // Nothing left: more moments are asked for once, then the refusal stands.
  int asked = 0;
  backend->moments_answer = [&](std::uint32_t) -> std::expected<std::uint32_t, std::string> {
    ++asked;
    return 0;
  };
  EXPECT_EQ(run("approve_swap", {{"look", "L1"}, {"k", 1}}).body, t("chat-no-other-moments"));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(saved(), after);
  EXPECT_EQ(run("approve_swap", {{"look", "L1"}, {"k", 3}}).body, t("chat-that-one-gone"));

  // A different kept picture: the set is stale.
  handle->app->chats->edit_chat("L1", [](Chat& c) { c.current.pics = {std::string("p2.png")}; });
  std::ofstream(chat / "p2.png") << "other";
  EXPECT_EQ(run("approve_swap", {{"look", "L1"}, {"k", 0}}).body, t("chat-look-changed"));
}

}  // namespace
}  // namespace vz::app
