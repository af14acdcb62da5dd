#include "vz/app/state/approve_store.h"

#include <gtest/gtest.h>

#include <fstream>

#include "fakes/cmd_fakes.h"
#include "vz/core/fluent.h"
#include "vz/test/temp_dir.h"

namespace vz::app {
namespace {

namespace fs = std::filesystem;
using vz::core::t;

void put(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

Set sample_set() {
  Set set;
  set.pick = "r1_2.png";
  set.seq = 7;
  Still still;
  still.name = "20260101_1";
  still.cells = {"front", "left"};
  still.light = "even";
  still.at = 42;
  still.framed = true;
  set.items.push_back(Item{still, "b0_1.jpg", "a0_3.png", std::nullopt});
  set.items.push_back(Item{std::nullopt, "b1_1.jpg", std::nullopt, "It didn't come."});
  set.swapped = {"20251231_9"};
  return set;
}

TEST(ApproveStore, FileBytesAreFixed) {
  EXPECT_EQ(approve_json(sample_set()), R"({
  "pick": "r1_2.png",
  "seq": 7,
  "items": [
    {
      "still": {
        "name": "20260101_1",
        "cells": [
          "front",
          "left"
        ],
        "light": "even",
        "at": 42,
        "framed": true
      },
      "before": "b0_1.jpg",
      "after": "a0_3.png",
      "error": null
    },
    {
      "still": null,
      "before": "b1_1.jpg",
      "after": null,
      "error": "It didn't come."
    }
  ],
  "swapped": [
    "20251231_9"
  ]
})");
  EXPECT_EQ(parse_approve(approve_json(sample_set())), sample_set());
  Set placed = sample_set();
  placed.items[0].still->place = "home";
  EXPECT_EQ(parse_approve(approve_json(placed)), placed);
}

TEST(ApproveStore, ReadingRules) {
  struct Row {
    const char* what;
    const char* text;
    bool readable;
  };
  const Row rows[] = {
      {"no swapped", R"({"pick":"p","seq":1,"items":[]})", true},
      {"no seq", R"({"pick":"p","items":[]})", false},
      {"no pick", R"({"seq":1,"items":[]})", false},
      {"no items", R"({"pick":"p","seq":1})", false},
      {"item without before", R"({"pick":"p","seq":1,"items":[{"after":"a"}]})", false},
      {"bare item", R"({"pick":"p","seq":1,"items":[{"before":"b","x":1}]})", true},
      {"still without light", R"({"pick":"p","seq":1,"items":[{"before":"b","still":{"name":"n","at":1}}]})", false},
      {"still with only the required members",
       R"({"pick":"p","seq":1,"items":[{"before":"b","still":{"name":"n","light":"l","at":1}}]})", true},
      {"seq past 32 bits", R"({"pick":"p","seq":4294967296,"items":[]})", false},
      {"not json", "{", false},
  };
  for (const Row& row : rows) {
    auto set = parse_approve(row.text);
    EXPECT_EQ(set.has_value(), row.readable) << row.what;
  }
  auto bare = parse_approve(R"({"pick":"p","seq":1,"items":[{"before":"b","still":{"name":"n","light":"l","at":1}}]})");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->swapped.empty());
  EXPECT_TRUE(bare->items[0].still->cells.empty());
  EXPECT_FALSE(bare->items[0].still->framed);
  EXPECT_FALSE(bare->items[0].still->place);
  EXPECT_FALSE(bare->items[0].after);
}

TEST(ApproveStore, SavesAtomicallyAndReportsAFailure) {
  vz::test::TempDir dir;
  const fs::path approve = dir.path() / "chats" / "L1" / "approve";
  write_approve(approve, sample_set());
  EXPECT_EQ(read_approve(approve), sample_set());
  EXPECT_FALSE(fs::exists(approve / "approve.json.tmp"));
  EXPECT_EQ(read_approve(dir.path() / "nowhere"), Set{});

  put(dir.path() / "blocker", "x");
  ::testing::internal::CaptureStderr();
  write_approve(dir.path() / "blocker" / "approve", sample_set());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Vesmor: couldn't keep the approval screen's pictures\n");
  EXPECT_FALSE(fs::exists(dir.path() / "blocker" / "approve"));
}

struct ApproveSourceTest : ::testing::Test {
  vz::test::TempDir dir;
  ChatStore store{dir.path(), test::fake_describe};
  fs::path folder = store.chat_dir("L1");

  void with_chat(std::vector<Transform> transforms, std::optional<std::uint64_t> kept) {
    store.edit_chat("L1", [&](Chat& chat) {
      chat.transforms = std::move(transforms);
      chat.current.kept = kept;
      chat.current.pics = {std::string("p1.png"), std::nullopt, std::string("p3.png")};
      chat.current.crop = "crop.jpg";
      chat.current.desc = {"first", "second"};
    });
  }
};

TEST_F(ApproveSourceTest, MaterialOfTheKeptVariation) {
  put(folder / "p1.png", "one");
  put(folder / "p3.png", "three");
  put(folder / "crop.jpg", "photo");
  with_chat({{"a.x", 1, "A", "jaw"}, {"b.y", 2, "B", "chin"}, {"c.z", 3, "", "jaw"}}, 1);
  auto source = approve_source(store, "L1");
  ASSERT_TRUE(source) << source.error();
  EXPECT_EQ(source->pick, "p1.png");
  EXPECT_EQ(source->material.words, "A; B; ");
  EXPECT_EQ(source->material.regions, (std::vector<std::string>{"jaw", "chin"}));
  EXPECT_EQ(std::string(source->material.picture.begin(), source->material.picture.end()), "one");
  EXPECT_EQ(std::string(source->material.photo.begin(), source->material.photo.end()), "photo");
  EXPECT_EQ(source->material.desc, "first");

  with_chat({{"a.x", 1, "A", "jaw"}}, 3);
  source = approve_source(store, "L1");
  ASSERT_TRUE(source);
  EXPECT_EQ(source->material.words, "A");
  EXPECT_EQ(source->material.desc, "");  // only the first two variations carry one
}

TEST_F(ApproveSourceTest, Refusals) {
  put(folder / "p1.png", "one");
  put(folder / "crop.jpg", "photo");
  struct Row {
    std::vector<Transform> transforms;
    std::optional<std::uint64_t> kept;
    const char* error;
  };
  const Row rows[] = {
      {{}, 1, "chat-nothing-to-make"},
      {{{"a.x", 1, "A", "jaw"}}, std::nullopt, "chat-keep-first"},
      {{{"a.x", 1, "A", "jaw"}}, 0, "chat-keep-first"},
      {{{"a.x", 1, "A", "jaw"}}, 2, "chat-picture-gone-again"},  // no file name there
      {{{"a.x", 1, "A", "jaw"}}, 4, "chat-picture-gone-again"},
      {{{"a.x", 1, "A", "jaw"}}, 3, "chat-picture-gone-again"},  // the file is missing
  };
  for (const Row& row : rows) {
    with_chat(row.transforms, row.kept);
    auto source = approve_source(store, "L1");
    ASSERT_FALSE(source);
    EXPECT_EQ(source.error(), t(row.error));
  }
}

TEST_F(ApproveSourceTest, ViewShowsOnlyPlainNamesOfTheApprovalFolder) {
  const fs::path approve = approve_dir(store, "L1");
  put(approve / "b0.jpg", "b");
  put(approve / "a0.png", "a");
  put(folder / "chat.json", "{}");
  Set set = sample_set();
  set.items[0].before = "b0.jpg";
  set.items[0].after = "a0.png";
  set.items[1].before = "../chat.json";
  set.items[1].after = "../chat.json";
  EXPECT_EQ(
      approve_view(store, "L1", approve, set.items),
      R"({"look":"L1","items":[{"before":{"tile":"t-b0.jpg","frame":"f-b0.jpg"},"after":{"tile":"t-a0.png","frame":"f-a0.png"},"error":null,"cells":["front","left"],"light":"even"},{"before":null,"after":null,"error":"It didn't come.","cells":[],"light":""}]})");
}

}  // namespace
}  // namespace vz::app
