#include "vz/app/state/looks_file.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <random>

#include "random_record.h"
#include "vz/test/temp_dir.h"

namespace vz::app {
namespace {

namespace fs = std::filesystem;
using vz::test::read_text;
using vz::test::TempDir;
using vz::test::write_text;

struct LooksFixture : ::testing::Test {
  TempDir dir;
  fs::path store() const { return dir.path(); }
  void looks(const std::string& text) { write_text(store() / "looks.json", text); }
  void voices(const std::string& text) { write_text(store() / "voices.json", text); }
  std::vector<std::string> ids(const LoadedLooks& loaded) {
    std::vector<std::string> out;
    for (const auto& look : loaded.looks) out.push_back(look.id);
    return out;
  }
  std::string values(const Sliders& s) {
    Json out = Json::object();
    for (const auto& [k, v] : s) out[k] = v;
    return vz::core::to_compact_json(out);
  }
};

TEST_F(LooksFixture, MissingEmptyOrBrokenFilesGiveTheDefaultRecord) {
  for (const char* text : {"", "{\"lookId\": \"a\", \"looks\": []}", "{\"lookId\": 1}"}) {
    SCOPED_TRACE(text);
    if (*text) looks(text);
    ::testing::internal::CaptureStderr();
    LoadedLooks loaded = load_looks(store(), dir.path());
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(loaded.look_id, "default");
    ASSERT_EQ(loaded.looks.size(), 1u);
    EXPECT_EQ(loaded.looks[0], default_look());
    EXPECT_EQ(log.empty(), std::string(text) != "{\"lookId\": 1}");
  }
  EXPECT_TRUE(fs::exists(store() / "looks.json.rejected"));
}

TEST_F(LooksFixture, ALoneDefaultLookMovesAsLookTwo) {
  TempDir data;
  looks(R"({"lookId": "default", "sliders": true, "looks": [
            {"id": "default", "name": "Default", "values": {"light.warmth": 10}}]})");
  LoadedLooks loaded = load_looks(store(), data.path());
  ASSERT_EQ(loaded.looks.size(), 2u);
  EXPECT_EQ(loaded.looks[0].name, "Default");
  EXPECT_EQ(loaded.looks[1].name, "Look 2") << "named while it still counts in the list";
}

TEST_F(LooksFixture, DefaultLookMove) {
  struct Row {
    const char* what;
    std::string default_look;  // the default look's object
    bool chat_file;            // chats/default/chat.json exists
    bool moved;
    const char* moved_name;  // the moved look's name ("" when not moved)
  };
  const std::vector<Row> rows = {
      {"only the hairline, default name, no chat",
       R"({"id": "default", "name": "Default", "values": {"hair.hairline.amount": 3}})", false, false, ""},
      {"renamed by the user", R"({"id": "default", "name": "Mine", "values": {}})", false, true, "Mine"},
      {"values and the default name", R"({"id": "default", "name": "Default", "values": {"light.warmth": 10}})", true,
       true, "Look 3"},
      {"a chat only", R"({"id": "default", "name": "デフォルト", "values": {}})", true, true, "Look 3"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir data;
    fs::create_directories(data.path() / "chats" / "default");
    if (row.chat_file) write_text(data.path() / "chats" / "default" / "chat.json", "{}");
    looks(R"({"lookId": "default", "sliders": true, "looks": [)" + row.default_look +
          R"(, {"id": "b", "name": "Look 2", "values": {}}]})");
    LoadedLooks loaded = load_looks(store(), data.path());
    if (!row.moved) {
      EXPECT_EQ(ids(loaded), (std::vector<std::string>{"default", "b"}));
      EXPECT_EQ(loaded.look_id, "default");
      EXPECT_FALSE(loaded.moved_default);
      continue;
    }
    ASSERT_EQ(loaded.looks.size(), 3u);
    ASSERT_TRUE(loaded.moved_default);
    const std::string& id = *loaded.moved_default;
    EXPECT_EQ(loaded.looks[0].id, "default");
    EXPECT_EQ(loaded.looks[0].name, "Default");
    EXPECT_TRUE(loaded.looks[0].values.empty());
    EXPECT_EQ(loaded.looks[1].id, id);
    EXPECT_EQ(loaded.looks[1].name, row.moved_name);
    EXPECT_EQ(loaded.looks[2].id, "b");
    EXPECT_EQ(loaded.look_id, id);
    EXPECT_EQ(fs::exists(data.path() / "chats" / id / "chat.json"), row.chat_file);
    EXPECT_TRUE(fs::is_directory(data.path() / "chats" / id));
    EXPECT_FALSE(fs::exists(data.path() / "chats" / "default"));
  }
}

TEST_F(LooksFixture, SliderMigration) {
  const std::string stored =
      R"({"light.warmth": 5, "debug.masks": 1, "face.shape.model": "/m", "voice.pitch": 30,
          "hair.hairline.amount": 2, "face.shape.amount": 0.5, "voice.bogus": 3})";
  looks(R"({"lookId": "a", "sliders": true, "looks": [{"id": "a", "name": "A", "values": )" + stored + "}]}");
  LoadedLooks with = load_looks(store(), dir.path());
  EXPECT_EQ(values(with.looks[0].values), R"({"light.warmth":5,"face.shape.model":"/m","hair.hairline.amount":2,)"
                                          R"("face.shape.amount":0.5,"voice.pitch":30})");
  looks(R"({"lookId": "a", "looks": [{"id": "a", "name": "A", "values": )" + stored + "}]}");
  LoadedLooks without = load_looks(store(), dir.path());
  EXPECT_EQ(values(without.looks[0].values),
            R"({"face.shape.model":"/m","hair.hairline.amount":2,"face.shape.amount":0.5})");
  EXPECT_EQ(looks_text(without.look_id, without.looks).find("\"sliders\": true") != std::string::npos, true);
}

TEST_F(LooksFixture, VoiceSeedingFromTheCurrentLook) {
  looks(R"({"lookId": "a", "sliders": true, "looks": [
    {"id": "b", "name": "B", "values": {"voice.level": 7}},
    {"id": "a", "name": "A", "values": {"voice.pitch": 30, "voice.noise": 0, "light.warmth": 1,
     "voice.target": "  calm  "}}]})");
  LoadedLooks loaded = load_looks(store(), dir.path());
  Voices voices = load_voices(store(), loaded, std::nullopt);
  ASSERT_EQ(voices.list.size(), 1u);
  EXPECT_EQ(voices.chosen, "own");
  // "voice.target" is not a control of the catalogue, so it does not seed the own voice.
  EXPECT_EQ(values(voices.list[0].values), R"({"voice.pitch":30})");
  for (const Look& look : loaded.looks) {
    for (const auto& [key, value] : look.values) EXPECT_FALSE(key.starts_with("voice.")) << key;
  }
}

TEST_F(LooksFixture, VoiceSeedingFallsBackToTheFirstLookWithControls) {
  looks(R"({"lookId": "a", "sliders": true, "looks": [
    {"id": "a", "name": "A", "values": {"voice.pitch": 0.5}},
    {"id": "b", "name": "B", "values": {"voice.noise": -4}},
    {"id": "c", "name": "C", "values": {"voice.level": -7}}]})");
  LoadedLooks loaded = load_looks(store(), dir.path());
  Voices voices = load_voices(store(), loaded, std::nullopt);
  EXPECT_EQ(values(voices.list[0].values), R"({"voice.level":-7})");
}

TEST_F(LooksFixture, VoiceRepairs) {
  voices(R"({"chosen": "x", "list": [
    {"id": "x", "status": "making"},
    {"id": "own", "status": "ready", "name": "me"},
    {"id": "y", "status": "ready", "failed": "broke"},
    {"id": "z", "status": "ready", "builtin": true},
    {"id": "own", "status": "ready", "name": "again"}]})");
  LoadedLooks loaded = load_looks(store(), dir.path());
  Voices voices = load_voices(store(), loaded, std::nullopt);
  EXPECT_EQ(voices.chosen, "own");
  ASSERT_EQ(voices.list.size(), 2u);
  EXPECT_EQ(voices.list[0].name, "me");
  EXPECT_EQ(voices.list[1].id, "x");
  EXPECT_EQ(voices_text(voices).find("builtin"), std::string::npos);
}

struct VoiceFolders : LooksFixture {
  TempDir data;
  VoiceConfig config{data.path() / "voices", {"built-0123456789ab"}};
  void folder(const std::string& name) { fs::create_directories(config.voices_dir / name); }
  bool has(const std::string& name) { return fs::exists(config.voices_dir / name); }
};

TEST_F(VoiceFolders, DownloadsWhoseFoldersAreGoneAreMadeAgain) {
  folder("v-aaaaaaaaaaaa");
  std::string kept = (config.voices_dir / "v-aaaaaaaaaaaa").string();
  voices(R"({"chosen": "own", "list": [
    {"id": "lost", "status": "ready", "job": "j1", "files": "/nowhere", "shared": ")" +
         kept + R"("},
    {"id": "local", "status": "ready", "job": "standin-1", "files": null},
    {"id": "fine", "status": "ready", "job": "j2", "files": ")" +
         kept + R"(", "shared": ")" + kept + R"("}]})");
  LoadedLooks loaded = load_looks(store(), dir.path());
  Voices voices = load_voices(store(), loaded, config);
  ASSERT_EQ(voices.list.size(), 4u);
  EXPECT_EQ(voices.list[1].status, VoiceStatus::kMaking);
  EXPECT_EQ(voices.list[1].eta_s, 60u);
  EXPECT_FALSE(voices.list[1].files);
  EXPECT_FALSE(voices.list[1].shared);
  EXPECT_GT(voices.list[1].started, 0u);
  EXPECT_EQ(voices.list[2].status, VoiceStatus::kReady);
  EXPECT_EQ(voices.list[3].status, VoiceStatus::kReady);
  // Not every voice is ready now, so no folder is removed.
  EXPECT_TRUE(has("v-aaaaaaaaaaaa"));
}

TEST_F(VoiceFolders, OrphanFoldersAreRemovedOnlyByTheirNameRule) {
  for (const char* name : {"a-0123456789ab", "voice-ABCDEF012345", "a-0123456789abc", "a-b-0123456789ab",
                           "-0123456789ab", "built-0123456789ab", "used-00000000000f"}) {
    folder(name);
  }
  write_text(config.voices_dir / "file-0123456789ab", "a file");
  voices(R"({"chosen": "own", "list": [{"id": "v", "status": "ready", "job": "standin-2",
    "files": ")" +
         (config.voices_dir / "used-00000000000f").string() + R"("}]})");
  LoadedLooks loaded = load_looks(store(), dir.path());
  load_voices(store(), loaded, config);
  EXPECT_FALSE(has("a-0123456789ab"));
  EXPECT_FALSE(has("voice-ABCDEF012345"));
  for (const char* name : {"a-0123456789abc", "a-b-0123456789ab", "-0123456789ab", "built-0123456789ab",
                           "used-00000000000f", "file-0123456789ab"}) {
    EXPECT_TRUE(has(name)) << name;
  }
}

TEST_F(VoiceFolders, AnAbsentOrBrokenVoicesFileRemovesNoFolder) {
  folder("a-0123456789ab");
  for (const char* text : {"", "{\"chosen\": "}) {
    SCOPED_TRACE(text);
    if (*text) voices(text);
    LoadedLooks loaded = load_looks(store(), dir.path());
    ::testing::internal::CaptureStderr();
    Voices voices = load_voices(store(), loaded, config);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(voices.list.size(), 1u);
    EXPECT_TRUE(has("a-0123456789ab"));
  }
}

TEST_F(LooksFixture, LooksAndVoicesSurviveWritingAndReading) {
  looks(R"({"lookId": "b", "sliders": true, "looks": [
    {"id": "default", "name": "Default", "values": {}},
    {"id": "b", "name": "B", "values": {"skin.smooth.even": 1.0, "light.warmth": 1, "makeup.lips.shade": "red"}, "preset": "p"},
    {"id": "c", "name": "C", "values": {}, "preset": null}]})");
  voices(R"({"chosen": "own", "list": [{"id": "own", "status": "ready", "shift": 0.1,
    "herHz": 1e40, "started": 5, "values": {"voice.pitch": 3}}]})");
  LoadedLooks loaded = load_looks(store(), dir.path());
  Voices loaded_voices = load_voices(store(), loaded, std::nullopt);
  std::string looks_written = looks_text(loaded.look_id, loaded.looks);
  EXPECT_NE(looks_written.find("\"skin.smooth.even\": 1.0"), std::string::npos);
  EXPECT_NE(looks_written.find("\"preset\": \"p\""), std::string::npos);
  EXPECT_EQ(looks_written.find("\"preset\": null"), std::string::npos);
  std::string voices_written = voices_text(loaded_voices);
  EXPECT_NE(voices_written.find("\"shift\": 0.1,"), std::string::npos);
  EXPECT_NE(voices_written.find("\"herHz\": null,"), std::string::npos);

  looks(looks_written);
  voices(voices_written);
  LoadedLooks again = load_looks(store(), dir.path());
  Voices voices_again = load_voices(store(), again, std::nullopt);
  EXPECT_EQ(looks_text(again.look_id, again.looks), looks_written);
  EXPECT_EQ(voices_text(voices_again).find("\"herHz\": 0.0"), std::string::npos);
}

// A slider value as a look may hold it: an integer of either sign, a float spelled as an f32 or
// as any finite double, or a text.
Json random_slider_value(test::RandomRecord& gen) {
  switch (gen.rng() % 5) {
    case 0: return Json(static_cast<std::int64_t>(gen.rng() % 201) - 100);
    case 1: return Json(gen.u64());
    case 2: return vz::core::json_f32(gen.f32());
    case 3:
      for (;;) {
        double d = std::bit_cast<double>(gen.u64());
        if (std::isfinite(d)) return Json(d);
      }
    default: return Json(gen.text());
  }
}

struct LooksRecord {
  std::string look_id;
  std::vector<Look> looks;
};

// Random looks as the app keeps them: the empty default look first, then looks whose values use
// slider keys and the personal-model keys in any order, with or without a preset.
LooksRecord random_looks(std::mt19937& rng) {
  test::RandomRecord gen{rng};
  std::vector<std::string_view> keys(SLIDER_IDS.begin(), SLIDER_IDS.end());
  keys.insert(keys.end(), {"face.shape.model", "face.shape.amount", "hair.hairline.amount"});
  LooksRecord r;
  r.looks.push_back(gen.coin() ? default_look() : default_look(std::string("Default")));
  for (unsigned i = 1 + rng() % 4; i > 0; --i) {
    Look look;
    look.id = std::to_string(i) + gen.text();
    look.name = gen.text();
    for (unsigned n = rng() % 8; n > 0; --n) {
      look.values.set(keys[rng() % keys.size()], random_slider_value(gen));
    }
    look.preset = gen.maybe_text();
    r.looks.push_back(std::move(look));
  }
  r.look_id = r.looks[rng() % r.looks.size()].id;
  return r;
}

TEST_F(LooksFixture, ReadingWrittenLooksGivesTheRecord) {
  std::mt19937 rng(11);
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE(i);
    LooksRecord r = random_looks(rng);
    std::string text = looks_text(r.look_id, r.looks);
    looks(text);
    LoadedLooks back = load_looks(store(), dir.path());
    EXPECT_EQ(back.look_id, r.look_id);
    EXPECT_EQ(back.looks, r.looks) << text;
    EXPECT_FALSE(back.moved_default);
    // Slider order is kept too, so the text written again is the same.
    EXPECT_EQ(looks_text(back.look_id, back.looks), text);
  }
}

// Random voice lists covering every member: both statuses, optional texts null or present,
// controls and a target in the values, floats up to the edges of f32, counts up to 2^64 - 1.
Voices random_voices(std::mt19937& rng) {
  test::RandomRecord gen{rng};
  std::vector<std::string> controls;
  for (const auto& [control, kind] : voice_control_catalogue()["controls"].items()) {
    controls.push_back(control);
  }
  Voices v;
  v.chosen = gen.coin() ? std::string("own") : gen.text();
  for (unsigned i = rng() % 4; i > 0; --i) {
    Voice voice;
    voice.id = gen.text();
    voice.name = gen.text();
    voice.status = gen.coin() ? VoiceStatus::kReady : VoiceStatus::kMaking;
    voice.files = gen.maybe_text();
    for (unsigned n = rng() % 4; n > 0; --n) {
      voice.values.set("voice." + controls[rng() % controls.size()],
                       Json(static_cast<std::int64_t>(rng() % 200) - 100));
    }
    if (gen.coin()) voice.values.set("voice.target", Json(gen.text()));
    voice.brief = gen.text();
    voice.started = gen.coin() ? gen.u64() : rng();
    voice.eta_s = gen.coin() ? gen.u64() : rng() % 600;
    voice.job = gen.maybe_text();
    voice.shift = gen.f32();
    voice.shared = gen.maybe_text();
    voice.her_hz = gen.f32();
    voice.failed = gen.maybe_text();
    voice.listed = gen.coin();
    voice.nudge = gen.f32();
    voice.builtin = gen.coin();
    v.list.push_back(std::move(voice));
  }
  return v;
}

TEST(VoicesText, ReadingWhatWasWrittenGivesTheRecord) {
  std::mt19937 rng(13);
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE(i);
    Voices v = random_voices(rng);
    std::string text = voices_text(v);
    // "builtin" is only ever read: a written voice reads back as not built in.
    EXPECT_EQ(text.find("\"builtin\""), std::string::npos);
    Voices expected = v;
    for (Voice& voice : expected.list) voice.builtin = false;
    auto json = vz::core::parse_json(text);
    ASSERT_TRUE(json.has_value()) << json.error().message << "\n" << text;
    auto back = read_voices(*json);
    ASSERT_TRUE(back.has_value()) << back.error().message << "\n" << text;
    EXPECT_EQ(*back, expected) << text;
    EXPECT_EQ(voices_text(*back), text);
  }
}

}  // namespace
}  // namespace vz::app
