#include "vz/collect/select/windows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vz/test/temp_dir.h"

namespace vz::collect {
namespace {

namespace fs = std::filesystem;

Windows sample() {
  Windows w;
  w.recording = "20260317-091500_auto";
  w.kind = RecordingKind::kCollect;
  w.fps = 30;
  w.select = "mac-select-1";
  w.seconds = 300.5;
  w.tracked_s = 290;
  w.rejected = {{"untracked", 1.5}, {"segment", 0}, {"head_lost", 2}, {"edit_frame", 0}, {"fps", 0.5}};
  Window a;
  a.id = "20260317-091500_auto/0/15";
  a.part = 0;
  a.start = 15;
  a.frames = 121;
  a.clip = "clips/01.mp4";
  a.bins = {"talking", "lost"};
  a.cond = {0.5, 0.4, 0.2, 0.5, 0.5, 0.5, 0.1};
  a.score = 1.25;
  a.pick = "random";
  a.newness = 1;
  a.cells = {"front"};
  a.hand_at = {"temple"};
  a.rgb = std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
  Window b = a;
  b.id = "20260317-091500_auto/1/0";
  b.part = 1;
  b.start = 0;
  b.clip.reset();
  b.cells.clear();
  b.hand_at.clear();
  b.rgb.reset();
  b.fp = std::vector<float>{0.1f, -0.25f};
  w.windows = {a, b};
  w.place = PlaceDoc{"dinov2s-bg-1", 384, std::nullopt, "kitchen", std::nullopt};
  return w;
}

constexpr std::string_view kGolden = R"({
  "version": 1,
  "recording": "20260317-091500_auto",
  "kind": "collect",
  "fps": 30.0,
  "select": "mac-select-1",
  "seconds": 300.5,
  "tracked_s": 290.0,
  "rejected": {
    "edit_frame": 0.0,
    "fps": 0.5,
    "head_lost": 2.0,
    "segment": 0.0,
    "untracked": 1.5
  },
  "windows": [
    {
      "id": "20260317-091500_auto/0/15",
      "part": 0,
      "start": 15,
      "frames": 121,
      "clip": "clips/01.mp4",
      "bins": [
        "talking",
        "lost"
      ],
      "cond": [
        0.5,
        0.4,
        0.2,
        0.5,
        0.5,
        0.5,
        0.1
      ],
      "score": 1.25,
      "pick": "random",
      "newness": 1.0,
      "cells": [
        "front"
      ],
      "hand_at": [
        "temple"
      ],
      "rgb": [
        0.1,
        0.2,
        0.3,
        0.4,
        0.5,
        0.6
      ]
    },
    {
      "id": "20260317-091500_auto/1/0",
      "part": 1,
      "start": 0,
      "frames": 121,
      "clip": null,
      "bins": [
        "talking",
        "lost"
      ],
      "cond": [
        0.5,
        0.4,
        0.2,
        0.5,
        0.5,
        0.5,
        0.1
      ],
      "score": 1.25,
      "pick": "random",
      "newness": 1.0,
      "cells": [],
      "fp": [
        0.1,
        -0.25
      ]
    }
  ],
  "place": {
    "model": "dinov2s-bg-1",
    "dim": 384,
    "thumb": null,
    "match": "kitchen"
  }
})";

TEST(WindowsFile, WritesTheGoldenBytesAndReadsThemBack) {
  const Windows w = sample();
  EXPECT_EQ(w.save().value(), kGolden);
  EXPECT_EQ(Windows::load(kGolden).value(), w);

  Windows bare = w;
  bare.windows.clear();
  bare.place.reset();
  const std::string text = bare.save().value();
  EXPECT_NE(text.find(R"("windows": [])"), std::string::npos);
  EXPECT_EQ(text.find("place"), std::string::npos);
  EXPECT_EQ(Windows::load(text).value(), bare);

  bare.place = PlaceDoc{"m", 1, "place.jpg", std::nullopt, "dinov2s-person-1"};
  EXPECT_EQ(Windows::load(bare.save().value()).value(), bare);

  // A score that isn't finite is written as null, and such a file doesn't read.
  Windows odd = w;
  odd.windows[0].score = std::numeric_limits<double>::infinity();
  const std::string null_score = odd.save().value();
  EXPECT_NE(null_score.find(R"("score": null)"), std::string::npos);
  EXPECT_FALSE(Windows::load(null_score));
}

std::string window_json(std::string_view extra, std::string_view without = "") {
  std::string members;
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{{"id", R"("r/0/0")"},
                                                                                   {"part", "0"},
                                                                                   {"start", "0"},
                                                                                   {"frames", "121"},
                                                                                   {"bins", "[]"},
                                                                                   {"cond", "[0.5, 1]"},
                                                                                   {"score", "1"},
                                                                                   {"pick", R"("score")"},
                                                                                   {"newness", "0.5"}}) {
    if (key != without) members += "\"" + key + "\": " + value + ", ";
  }
  members += extra;
  if (members.ends_with(", ")) members.resize(members.size() - 2);
  return "{" + members + "}";
}

std::string file_json(std::string_view windows, std::string_view extra = "", std::string_view kind = "guided") {
  return std::string(R"({"version": 1, "recording": "r", "kind": ")") + std::string(kind) +
         R"(", "fps": 30, "select": "s", "seconds": 1, "tracked_s": 1, "rejected": {}, "windows": [)" +
         std::string(windows) + "]" + std::string(extra) + "}";
}

TEST(WindowsFile, ReadsStrictly) {
  struct Row {
    const char* what;
    std::string text;
    bool reads;
  };
  const Row rows[] = {
      {"no windows", file_json(""), true},
      {"clip null, no cells, no hand_at", file_json(window_json(R"("clip": null)")), true},
      {"an unknown key", file_json(window_json(R"("later": {"x": [1]})"), R"(, "extra": 2)"), true},
      {"version 2", R"({"version": 2, "recording": "r", "kind": "onboard", "fps": 30, "select": "s", "seconds": 1,
                        "tracked_s": 1, "rejected": {"a": 1}, "windows": [], "more": null})",
       true},
      {"place null", file_json("", R"(, "place": null)"), true},
      {"white space after it", file_json("") + " \n\t\r", true},
      {"a missing window key", file_json(window_json("", "newness")), false},
      {"a missing pick", file_json(window_json("", "pick")), false},
      {"a missing file key", R"({"version": 1})", false},
      {"another kind word", file_json("", "", "call"), false},
      {"rgb of 5", file_json(window_json(R"("rgb": [1, 2, 3, 4, 5])")), false},
      {"rgb of 7", file_json(window_json(R"("rgb": [1, 2, 3, 4, 5, 6, 7])")), false},
      {"score null", file_json(window_json(R"("later": 1)", "score").replace(1, 0, R"("score": null, )")), false},
      {"a repeated key", file_json(window_json(R"("part": 1)")), false},
      {"a fraction for part", file_json(window_json("", "part").replace(1, 0, R"("part": 1.0, )")), false},
      {"a negative start", file_json(window_json("", "start").replace(1, 0, R"("start": -1, )")), false},
      {"version above u32", R"({"version": 4294967296})", false},
      {"a place without dim", file_json("", R"(, "place": {"model": "m"})"), false},
      {"a number for a bin", file_json(window_json("", "bins").replace(1, 0, R"("bins": [1], )")), false},
      {"something after it", file_json("") + " x", false},
  };
  for (const Row& row : rows) EXPECT_EQ(Windows::load(row.text).has_value(), row.reads) << row.what << ": " << row.text;
  const Windows read = Windows::load(file_json(window_json(R"("clip": null)"))).value();
  EXPECT_TRUE(read.windows[0].cells.empty());
  EXPECT_TRUE(read.windows[0].hand_at.empty());
  EXPECT_FALSE(read.windows[0].clip);
  EXPECT_EQ(read.windows[0].cond, (std::vector<double>{0.5, 1}));
}

TEST(PlaceThumb, IsKeptOnlyWithCentroidsDataAndAPlaceDocument) {
  vz::test::TempDir dir;
  const fs::path thumb = dir.path() / "place.jpg";
  Coverage with;
  with.place_centroids.emplace();
  struct Row {
    const char* what;
    std::optional<Coverage> coverage;
    bool data;
    bool place;
    bool kept;
  };
  const Row rows[] = {
      {"all three", with, true, true, true},           {"no coverage", std::nullopt, true, true, false},
      {"no centroids", Coverage{}, true, true, false}, {"no data", with, false, true, false},
      {"no place document", with, true, false, false},
  };
  for (const Row& row : rows) {
    vz::test::write_text(thumb, "old");
    Windows w = sample();
    if (!row.place) w.place.reset();
    save_place_thumb(dir.path(), w, row.data ? std::optional<std::string>("jpeg") : std::nullopt, row.coverage);
    EXPECT_EQ(fs::exists(thumb), row.kept) << row.what;
    if (row.kept) {
      EXPECT_EQ(vz::test::read_text(thumb), "jpeg");
    }
    if (w.place) {
      EXPECT_EQ(w.place->thumb, row.kept ? std::optional<std::string>("place.jpg") : std::nullopt) << row.what;
    }
  }
}

TEST(UnusableReason, SaysWhyNothingWasUsed) {
  struct Row {
    double tracked, seconds;
    const char* text;
  };
  const Row rows[] = {
      {0.9, 300, "Vesmor couldn't follow your face in it (300 s, none of it followed)"},
      {1.0, 59.6, "it was too short (60 s)"},
      {5, 60, "none of its 60 s was clear enough to use"},
  };
  for (const Row& row : rows) {
    Windows w;
    w.tracked_s = row.tracked;
    w.seconds = row.seconds;
    EXPECT_EQ(unusable_reason(w), row.text);
  }
}

TEST(WindowsFile, AFolderWithoutAReadableFileHasNone) {
  vz::test::TempDir dir;
  EXPECT_FALSE(Windows::read(dir.path()));
  vz::test::write_text(dir.path() / "windows.json", "{");
  EXPECT_FALSE(Windows::read(dir.path()));
  vz::test::write_text(dir.path() / "windows.json", sample().save().value());
  EXPECT_EQ(Windows::read(dir.path()), sample());
}

}  // namespace
}  // namespace vz::collect
