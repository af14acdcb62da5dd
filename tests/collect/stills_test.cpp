// The still store's list and skipped names: what loading keeps, and the file saving writes.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vz/collect/upload/stills.h"
#include "vz/core/json.h"
#include "vz/test/temp_dir.h"

#include <algorithm>
#include <functional>
#include <thread>

using namespace vz::collect;
using vz::test::write_text;
namespace fs = std::filesystem;

namespace {

class StillsTest : public ::testing::Test {
 protected:
  fs::path root() const { return dir_.path(); }
  void picture(const std::string& name) { write_text(root() / "stills" / (name + ".jpg"), "jpeg"); }
  std::vector<std::string> loaded_names() const {
    std::vector<std::string> names;
    for (const Still& still : Stills::load(root())) names.push_back(still.name);
    return names;
  }
  vz::test::TempDir dir_;
};

TEST_F(StillsTest, LoadKeepsTheNewestFirstAndOnlyStillsWithAPictureThatArentSkipped) {
  for (const char* name : {"z", "a", "skipped"}) picture(name);
  fs::create_directories(root() / "stills" / "folder.jpg");
  fs::create_symlink(root() / "stills" / "a.jpg", root() / "stills" / "linked.jpg");
  write_text(root() / "stills" / "stills.json",
             R"([{"name":"z","light":"even","at":1,"unknown":true},{"name":"nopicture","light":"even","at":2},)"
             R"({"name":"a","cells":["front","up"],"light":"behind","place":"den","at":3,"framed":true},)"
             R"({"name":"skipped","light":"even","at":4},{"name":"folder","light":"even","at":5},)"
             R"({"name":"linked","light":"even","place":null,"at":6},{"name":"../stills/a","light":"even","at":7}])");
  write_text(root() / "stills" / "skipped.json", R"(["skipped","other"])");
  const auto stills = Stills::load(root());
  ASSERT_EQ(stills.size(), 3u);
  EXPECT_EQ(stills[0], (Still{"linked", {}, "even", std::nullopt, 6, false}));
  EXPECT_EQ(stills[1], (Still{"a", {"front", "up"}, "behind", "den", 3, true}));
  EXPECT_EQ(stills[2], (Still{"z", {}, "even", std::nullopt, 1, false}));
}

TEST_F(StillsTest, AnyFaultInTheListGivesAnEmptyList) {
  picture("a");
  const std::string rows[] = {
      "",
      "{}",
      R"([{"name":"a","light":"even","at":1}] x)",
      R"([{"name":"a","light":"even"}])",  // at is required
      R"([{"light":"even","at":1}])",      // so is name
      R"([{"name":"a","at":1}])",          // and light
      R"([{"name":"a","light":"even","at":-1}])",
      R"([{"name":"a","light":"even","at":1.5}])",
      R"([{"name":"a","light":"even","at":1,"at":2}])",
      R"([{"name":"a","light":"even","at":1,"cells":null}])",
      R"([{"name":"a","light":"even","at":1}, 5])",
  };
  EXPECT_TRUE(Stills::load(root()).empty());  // no file
  for (const std::string& text : rows) {
    SCOPED_TRACE(text);
    write_text(root() / "stills" / "stills.json", text);
    EXPECT_TRUE(loaded_names().empty());
  }
}

TEST_F(StillsTest, SaveWritesThePrettyListThatLoadReadsBack) {
  const std::vector<Still> stills = {{"s1", {"front"}, "even", "den", 17, true},
                                     {"s2", {}, "dark_room", std::nullopt, 0, false}};
  const auto text = Stills::save(stills);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "[\n  {\n    \"name\": \"s1\",\n    \"cells\": [\n      \"front\"\n    ],\n    \"light\": \"even\",\n"
            "    \"place\": \"den\",\n    \"at\": 17,\n    \"framed\": true\n  },\n  {\n    \"name\": \"s2\",\n"
            "    \"cells\": [],\n    \"light\": \"dark_room\",\n    \"at\": 0,\n    \"framed\": false\n  }\n]");
  EXPECT_EQ(Stills::save({}).value(), "[]");
  EXPECT_FALSE(Stills::save(std::vector<Still>{{"bad\xff", {}, "even", std::nullopt, 0, false}}));

  write_text(root() / "stills" / "stills.json", *text);
  picture("s1");
  picture("s2");
  EXPECT_EQ(Stills::load(root()), stills);
}

TEST_F(StillsTest, SkippedNamesOrNothing) {
  EXPECT_TRUE(load_skipped(root()).empty());
  const std::pair<std::string, std::vector<std::string>> rows[] = {
      {R"(["b","a"])", {"b", "a"}}, {"[]", {}}, {R"(["a",1])", {}}, {R"({"a":1})", {}}, {"[", {}},
  };
  for (const auto& [text, names] : rows) {
    SCOPED_TRACE(text);
    write_text(root() / "stills" / "skipped.json", text);
    EXPECT_EQ(load_skipped(root()), names);
  }
}

}  // namespace

namespace {

std::vector<std::uint8_t> jpeg_of(std::string_view text) { return {text.begin(), text.end()}; }

Still still(std::string name, std::uint64_t at, std::vector<std::string> cells = {"front"},
            std::string light = "even") {
  return Still{std::move(name), std::move(cells), std::move(light), std::nullopt, at, true};
}

TEST_F(StillsTest, AddingCreatesTheStoreAndReplacesByName) {
  EXPECT_TRUE(Stills::load(root()).empty());
  EXPECT_TRUE(load_skipped(root()).empty());
  ASSERT_TRUE(add_still(root(), still("20260317-a-c01_f000000", 5), jpeg_of("one")));
  EXPECT_EQ(vz::test::read_text(root() / "stills" / "20260317-a-c01_f000000.jpg"), "one");
  EXPECT_EQ(Stills::load(root()), (std::vector{still("20260317-a-c01_f000000", 5)}));
  ASSERT_TRUE(add_still(root(), still("20260317-a-c01_f000000", 6, {"up"}), jpeg_of("two")));
  EXPECT_EQ(Stills::load(root()), (std::vector{still("20260317-a-c01_f000000", 6, {"up"})}));
  EXPECT_EQ(vz::test::read_text(root() / "stills" / "20260317-a-c01_f000000.jpg"), "two");
  // A name that would leave the folder is refused; nothing is written.
  EXPECT_FALSE(add_still(root(), still("../x", 7), jpeg_of("x")));
  EXPECT_FALSE(add_still(root(), still("..", 7), jpeg_of("x")));
  EXPECT_FALSE(fs::exists(root() / "x.jpg"));
}

TEST_F(StillsTest, ThinningSpreadsOverCellLightAndDay) {
  struct Row {
    const char* what;
    std::function<Still(int)> make;  // still i of 49, i = 48 added last
    std::vector<int> gone;
  };
  const auto name = [](int i) { return fmt::format("20260317-{:02}", i); };
  const Row rows[] = {
      {"one group: the oldest goes", [&](int i) { return still(name(i), 100 + i); }, {0}},
      {"25 + 24: the larger group loses its oldest",
       [&](int i) { return still(name(i), 100 + i, {i % 2 == 0 ? "front" : "left"}); },
       {0}},
      {"49 groups: the group that sorts last goes, though it was just added",
       [&](int i) { return still(fmt::format("2026{:04}-x", i), 100 + i); },
       {48}},
      {"no cells and short names: one group, which loses its older still",
       [&](int i) {
         return i < 2 ? still(fmt::format("s{}", i), 100 + i, {}) : still(fmt::format("2026{:04}-x", i), 100 + i);
       },
       {0}},
  };
  for (const Row& row : rows) {
    fs::remove_all(root() / "stills");
    std::vector<std::string> all;
    for (int i = 0; i < 49; ++i) {
      const Still s = row.make(i);
      all.push_back(s.name);
      ASSERT_TRUE(add_still(root(), s, jpeg_of("p"))) << row.what;
    }
    std::vector<std::string> want;
    for (int i = 48; i >= 0; --i) {
      if (std::ranges::find(row.gone, i) == row.gone.end()) want.push_back(all[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(loaded_names(), want) << row.what;
    for (const int i : row.gone)
      EXPECT_FALSE(fs::exists(root() / "stills" / (all[static_cast<std::size_t>(i)] + ".jpg"))) << row.what;
  }
}

TEST_F(StillsTest, SkippedNamesAreKeptOnceAndAtMostTwoThousand) {
  std::vector<std::string> names;
  for (int i = 0; i < 2000; ++i) names.push_back("n" + std::to_string(i));
  write_text(root() / "stills" / "skipped.json", vz::core::to_compact_json(vz::core::Json(names)));
  ASSERT_TRUE(save_skipped(root(), "n5"));
  EXPECT_EQ(load_skipped(root()), names);  // already there: unchanged
  ASSERT_TRUE(save_skipped(root(), "new"));
  const auto now = load_skipped(root());
  ASSERT_EQ(now.size(), 2000u);
  EXPECT_EQ(now.front(), "n1");
  EXPECT_EQ(now.back(), "new");
  EXPECT_EQ(vz::test::read_text(root() / "stills" / "skipped.json").find(' '), std::string::npos);
  fs::remove_all(root() / "stills");
  ASSERT_TRUE(save_skipped(root(), "first"));  // creates the folder
  EXPECT_EQ(load_skipped(root()), std::vector<std::string>{"first"});
}

TEST_F(StillsTest, ANameThatLeavesTheFolderIsNeverDeletedThroughTheStore) {
  write_text(root() / "outside.jpg", "keep");
  picture("a");
  write_text(root() / "stills" / "stills.json",
             R"([{"name":"../outside","light":"even","at":9},{"name":"a","light":"even","at":1}])");
  EXPECT_EQ(loaded_names(), std::vector<std::string>{"a"});
  for (int i = 0; i < 49; ++i)
    ASSERT_TRUE(add_still(root(), still(fmt::format("2026{:04}-x", i), 100 + i), jpeg_of("p")));
  EXPECT_EQ(vz::test::read_text(root() / "outside.jpg"), "keep");
}

TEST_F(StillsTest, WritersAtTheSameTimeLoseNoEntry) {
  std::vector<std::jthread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([this, t] {
      for (int i = 0; i < 5; ++i) {
        const std::string name = fmt::format("t{}-{}", t, i);
        if (i % 2 == 0) {
          EXPECT_TRUE(add_still(root(), still(name, 1), jpeg_of("p")));
        } else {
          EXPECT_TRUE(save_skipped(root(), name));
        }
      }
    });
  }
  writers.clear();
  EXPECT_EQ(Stills::load(root()).size(), 24u);  // 8 threads x 3 stills
  EXPECT_EQ(load_skipped(root()).size(), 16u);
}

// ---- the picture ----

// The width and height of a baseline JPEG's frame header.
std::pair<int, int> jpeg_size(const std::vector<std::uint8_t>& jpeg) {
  for (std::size_t i = 0; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) return {jpeg[i + 7] << 8 | jpeg[i + 8], jpeg[i + 5] << 8 | jpeg[i + 6]};
  }
  return {0, 0};
}

// A frame whose red value is the column's index divided by five.
std::vector<std::uint8_t> ramp(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3, 0);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) rgb[(std::size_t{y} * w + x) * 3] = static_cast<std::uint8_t>(x / 5);
  }
  return rgb;
}

TEST(StillPicture, TheSquareFollowsTheHead) {
  const auto frame = ramp(1280, 720);
  const auto red_at = [](const std::vector<std::uint8_t>& square, std::size_t x) { return square[x * 3]; };
  // Head centred at 0.6 of 1280 = 768: the square's left edge is 768 - 360 = 408.
  const auto followed = still_square(frame, 1280, 720, HeadBox{0.5, 0.2, 0.7, 0.6});
  EXPECT_NEAR(red_at(followed, 0), 408 / 5, 1);
  EXPECT_NEAR(red_at(followed, 1023), 1127 / 5, 1);
  // Near the right edge it stops at 1280 - 720 = 560.
  EXPECT_NEAR(red_at(still_square(frame, 1280, 720, HeadBox{0.9, 0.2, 1.0, 0.6}), 0), 560 / 5, 1);
  // At x = 0.1 the square stops at the left edge; without a head it is centred.
  EXPECT_NEAR(red_at(still_square(frame, 1280, 720, HeadBox{0.05, 0.2, 0.15, 0.6}), 0), 0, 1);
  EXPECT_NEAR(red_at(still_square(frame, 1280, 720, std::nullopt), 0), 280 / 5, 1);
  // 1024 x 1024 is taken as it is.
  const auto exact = ramp(1024, 1024);
  EXPECT_EQ(still_square(exact, 1024, 1024, std::nullopt), exact);
  // A uniform colour stays uniform.
  std::vector<std::uint8_t> grey(640 * 480 * 3, 77);
  const auto square = still_square(grey, 640, 480, HeadBox{0.3, 0.1, 0.5, 0.5});
  EXPECT_TRUE(std::ranges::all_of(square, [](std::uint8_t v) { return v == 77; }));
  // Zero sides: black.
  const auto black = still_square({}, 0, 720, std::nullopt);
  EXPECT_EQ(black.size(), 1024u * 1024 * 3);
  EXPECT_TRUE(std::ranges::all_of(black, [](std::uint8_t v) { return v == 0; }));
}

TEST(StillPicture, EncodesA1024SquareJpeg) {
  const auto jpeg = encode_still(ramp(1280, 720), 1280, 720, HeadBox{0.4, 0.2, 0.6, 0.6});
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg_size(*jpeg), (std::pair{1024, 1024}));
  EXPECT_EQ(encode_still(std::vector<std::uint8_t>(100), 1280, 720, std::nullopt).error(),
            "the frame's size doesn't match");
  EXPECT_TRUE(encode_still({}, 0, 0, std::nullopt));
}

TEST(Framing, TheHeadMustLieInsideTheMargins) {
  EXPECT_FALSE(passes_framing(std::nullopt));
  EXPECT_TRUE(passes_framing(HeadBox{0.01, 0.01, 0.99, 0.95}));
  EXPECT_FALSE(passes_framing(HeadBox{0.009, 0.1, 0.5, 0.5}));
  EXPECT_FALSE(passes_framing(HeadBox{0.1, 0.009, 0.5, 0.5}));
  EXPECT_FALSE(passes_framing(HeadBox{0.1, 0.1, 0.991, 0.5}));
  EXPECT_FALSE(passes_framing(HeadBox{0.2, 0.1, 0.6, 0.97}));
}

}  // namespace
