#include "vz/app/state/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>

#include "random_record.h"
#include "vz/test/temp_dir.h"

namespace vz::app {
namespace {

namespace fs = std::filesystem;
using vz::test::read_text;
using vz::test::TempDir;
using vz::test::write_text;

struct Loaded {
  std::optional<SettingsFile> settings;
  std::string log;
  bool rejected_copy = false;
};

Loaded load_text(const std::string& text) {
  TempDir dir;
  write_text(dir.path() / "settings.json", text);
  ::testing::internal::CaptureStderr();
  Loaded out;
  out.settings = load_settings(dir.path());
  out.log = ::testing::internal::GetCapturedStderr();
  fs::path rejected = dir.path() / "settings.json.rejected";
  out.rejected_copy = fs::exists(rejected) && read_text(rejected) == text;
  return out;
}

std::string with(const std::string& members) {
  return "{\"enabled\": true, \"camera\": \"cam\"" + (members.empty() ? "" : ", " + members) + "}";
}

TEST(LoadSettings, AcceptedFilesGiveTheirRecord) {
  struct Row {
    const char* what;
    std::string text;
    std::function<void(const SettingsFile&)> check;
  };
  const std::vector<Row> rows = {
      {"only the two required members", with(""),
       [](const SettingsFile& s) {
         SettingsFile expected;
         expected.camera = "cam";
         EXPECT_EQ(s, expected);
         EXPECT_EQ(s.microphone, "default");
         EXPECT_EQ(s.settings.theme, Theme::kLight);
         EXPECT_EQ(s.settings.call_quality, 16);
         EXPECT_TRUE(s.settings.compact);
         EXPECT_TRUE(s.settings.login_set);
         EXPECT_FALSE(s.onboard.has_value());
       }},
      {"callQuality 7.5", with("\"callQuality\": 7.5"),
       [](const SettingsFile& s) { EXPECT_EQ(s.settings.call_quality, 8); }},
      {"callQuality -3", with("\"callQuality\": -3"),
       [](const SettingsFile& s) { EXPECT_EQ(s.settings.call_quality, 0); }},
      {"callQuality -0.5 rounds away from zero to -1", with("\"callQuality\": -0.5"),
       [](const SettingsFile& s) { EXPECT_EQ(s.settings.call_quality, 0); }},
      {"callQuality 40", with("\"callQuality\": 40"),
       [](const SettingsFile& s) { EXPECT_EQ(s.settings.call_quality, 16); }},
      {"callQuality medium", with("\"callQuality\": \"medium\""),
       [](const SettingsFile& s) { EXPECT_EQ(s.settings.call_quality, 8); }},
      {"callQuality low", with("\"callQuality\": \"low\""),
       [](const SettingsFile& s) { EXPECT_EQ(s.settings.call_quality, 0); }},
      {"pane narrow reads as done, in-progress members ignored",
       with("\"onboard\": {\"pane\": \"narrow\", \"recording\": true, \"speed\": \"x\", "
            "\"ended\": 5, \"uploading\": true, \"send\": [1], \"refused\": 3, \"next\": 2}"),
       [](const SettingsFile& s) {
         ASSERT_TRUE(s.onboard);
         EXPECT_EQ(s.onboard->pane, OnboardPane::kDone);
         EXPECT_FALSE(s.onboard->recording);
         EXPECT_EQ(s.onboard->speed, 0.0);
         EXPECT_FALSE(s.onboard->send);
         EXPECT_EQ(s.onboard->next, 2u);
       }},
      {"unknown key skipped", with("\"future\": {\"deep\": [1, 2]}"),
       [](const SettingsFile& s) { EXPECT_EQ(s.camera, "cam"); }},
      {"palette extra key dropped",
       with("\"palettes\": [{\"id\": \"p\", \"name\": \"P\", \"accent\": \"#000000\", \"from\": "
            "\"#111111\", \"to\": \"#222222\", \"extra\": 1}]"),
       [](const SettingsFile& s) {
         ASSERT_EQ(s.settings.palettes.size(), 1u);
         EXPECT_EQ(s.settings.palettes[0], (Palette{"p", "P", "#000000", "#111111", "#222222"}));
       }},
      {"empty hair", with("\"hair\": {}"), [](const SettingsFile& s) { EXPECT_EQ(s.hair, Hair{}); }},
      {"hair members that are not read back",
       with("\"hair\": {\"job\": {\"x\": 1}, \"error\": \"e\", \"upload\": 0.5, \"sending\": 1, "
            "\"tiles\": [null, \"a\"], \"minS\": 5, \"maxS\": 6}"),
       [](const SettingsFile& s) { EXPECT_EQ(s.hair, Hair{}); }},
      {"null recordedS reads as 0", with("\"hair\": {\"recordedS\": null, \"step\": \"job\"}"),
       [](const SettingsFile& s) {
         EXPECT_EQ(s.hair.recorded_s, 0.0);
         EXPECT_EQ(s.hair.step, HairStep::kJob);
       }},
      {"lostFades at the top of u32", with("\"hair\": {\"lostFades\": 4294967295}"),
       [](const SettingsFile& s) { EXPECT_EQ(s.hair.lost_fades, 4294967295u); }},
      {"making_for pair", with("\"shape\": {\"jobs\": [{\"step\": \"job\", \"making_for\": [3, 2]}]}"),
       [](const SettingsFile& s) {
         ASSERT_EQ(s.shape.jobs.size(), 1u);
         EXPECT_EQ(s.shape.jobs[0].making_for, (MakingFor{3, 2}));
       }},
      {"target without approved",
       with("\"shape\": {\"jobs\": [{\"step\": \"sending\", \"target\": {\"words\": \"w\", "
            "\"crop\": {\"x\": [1, \"a\"]}, \"transforms\": [{\"id\": \"t\", \"amount\": -5}]}}]}"),
       [](const SettingsFile& s) {
         ASSERT_EQ(s.shape.jobs.size(), 1u);
         ASSERT_TRUE(s.shape.jobs[0].target);
         EXPECT_TRUE(s.shape.jobs[0].target->approved.empty());
         EXPECT_EQ(s.shape.jobs[0].target->crop.dump(), "{\"x\":[1,\"a\"]}");
         EXPECT_EQ(s.shape.jobs[0].target->transforms[0].amount, -5);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Loaded loaded = load_text(row.text);
    ASSERT_TRUE(loaded.settings.has_value()) << loaded.log;
    EXPECT_EQ(loaded.log, "");
    EXPECT_FALSE(loaded.rejected_copy);
    row.check(*loaded.settings);
  }
}

TEST(LoadSettings, RejectedFilesLogOnceAndAreKeptAside) {
  struct Row {
    const char* what;
    std::string text;
    const char* error_part;
  };
  const std::vector<Row> rows = {
      {"no camera", "{\"enabled\": true}", "missing field `camera`"},
      {"no enabled", "{\"camera\": \"c\"}", "missing field `enabled`"},
      {"callQuality max", with("\"callQuality\": \"max\""), "call quality \"max\": a step 0-16 or low / medium / high"},
      {"callQuality true", with("\"callQuality\": true"), "data did not match any variant of untagged enum Raw"},
      {"theme sepia", with("\"theme\": \"sepia\""), "sepia"},
      {"repeated top-level key", with("\"camera\": \"again\""), "camera"},
      {"repeated key in hair", with("\"hair\": {\"now\": true, \"now\": false}"), "now"},
      {"repeated key in a palette",
       with("\"palettes\": [{\"id\": \"p\", \"id\": \"q\", \"name\": \"P\", \"accent\": \"a\", "
            "\"from\": \"b\", \"to\": \"c\"}]"),
       "id"},
      {"palette without to",
       with("\"palettes\": [{\"id\": \"p\", \"name\": \"P\", \"accent\": \"a\", \"from\": \"b\"}]"), "to"},
      {"trailing text", with("") + " x", ""},
      {"null for a bool", with("\"improve\": null"), ""},
      {"lostFades 2^32", with("\"hair\": {\"lostFades\": 4294967296}"), ""},
      {"making_for of one element", with("\"shape\": {\"jobs\": [{\"making_for\": [3]}]}"), "making_for"},
      {"making_for of three elements", with("\"shape\": {\"jobs\": [{\"making_for\": [3, 2, 1]}]}"), "making_for"},
      {"amount 1.5",
       with("\"shape\": {\"jobs\": [{\"target\": {\"transforms\": [{\"id\": \"t\", \"amount\": "
            "1.5}]}}]}"),
       "amount"},
      {"transform without amount", with("\"shape\": {\"jobs\": [{\"target\": {\"transforms\": [{\"id\": \"t\"}]}}]}"),
       "amount"},
      {"approved without png_path", with("\"shape\": {\"jobs\": [{\"target\": {\"approved\": [{\"cells\": []}]}}]}"),
       "png_path"},
      {"hair step in other case", with("\"hair\": {\"step\": \"Idle\"}"), "Idle"},
      {"guided as a face-model job step", with("\"shape\": {\"jobs\": [{\"step\": \"guided\"}]}"), "guided"},
      {"nextCall as a face-model job step", with("\"shape\": {\"jobs\": [{\"step\": \"nextCall\"}]}"), "nextCall"},
      {"unknown pane", with("\"onboard\": {\"pane\": \"wide\"}"), "wide"},
      {"null hair", with("\"hair\": null"), "invalid type: null, expected a map at `hair`"},
      {"null shape", with("\"shape\": null"), "invalid type: null, expected a map at `shape`"},
      {"null palettes", with("\"palettes\": null"), "invalid type: null, expected a sequence at `palettes`"},
      {"top level not an object", "[1]", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Loaded loaded = load_text(row.text);
    EXPECT_FALSE(loaded.settings.has_value());
    EXPECT_TRUE(loaded.log.starts_with("Vesmor: ignoring settings.json, it doesn't parse: ")) << loaded.log;
    EXPECT_EQ(std::count(loaded.log.begin(), loaded.log.end(), '\n'), 1) << loaded.log;
    EXPECT_NE(loaded.log.find(row.error_part), std::string::npos) << loaded.log;
    EXPECT_TRUE(loaded.rejected_copy);
  }
}

// A missing file is silent; one that isn't UTF-8 is logged and kept aside like one that doesn't parse.
TEST(LoadSettings, MissingIsSilentAndNotUtf8IsLoggedAndKeptAside) {
  TempDir dir;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(load_settings(dir.path()).has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  const std::string text = "{\"enabled\": true, \"camera\": \"\xff\"}";
  write_text(dir.path() / "settings.json", text);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(load_settings(dir.path()).has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Vesmor: ignoring settings.json, it isn't UTF-8\n");
  EXPECT_EQ(vz::test::read_text(dir.path() / "settings.json.rejected"), text);
}

// Random records of every member; writing and reading gives the same record back.
SettingsFile random_settings(std::mt19937& rng) {
  test::RandomRecord gen{rng};
  auto coin = [&] { return gen.coin(); };
  auto word = [&] { return gen.word(); };
  auto words = [&] { return gen.words(); };
  auto maybe = [&] { return gen.maybe(); };
  SettingsFile s;
  s.enabled = coin();
  s.camera = word();
  s.microphone = word();
  s.settings.improve = coin();
  s.settings.improve_asked = coin();
  s.settings.improve_voice = coin();
  s.hair.model = coin();
  s.hair.step = static_cast<HairStep>(rng() % 8);
  s.hair.recorded_s = (rng() % 100000) / 7.0;
  s.hair.now = coin();
  if (coin()) s.hair.adhoc = words();
  s.hair.adhoc_seen = coin();
  if (coin()) s.hair.model_since = rng();
  s.hair.lost_fades = rng();
  if (coin()) {
    Onboard o;
    o.pane = coin() ? OnboardPane::kCapture : OnboardPane::kDone;
    o.routine = coin() ? OnboardRoutine::kGuided : OnboardRoutine::kOnboard;
    o.shots = words();
    o.next = rng();
    o.cut = coin();
    o.recorded = coin();
    o.bins = words();
    o.was_paused = coin();
    o.fill = coin();
    o.fill_light = maybe();
    o.eyes = coin();
    s.onboard = o;
  }
  s.shape.model = coin();
  s.shape.fresh = coin();
  for (unsigned i = rng() % 3; i > 0; --i) {
    SavedJob job;
    job.id = word();
    job.step = static_cast<JobStep>(rng() % 6);
    if (coin()) {
      Target t;
      t.png_path = maybe();
      t.words = word();
      t.regions = words();
      t.crop = coin() ? Json::object({{"x", 1.5}, {"s", word()}}) : Json(nullptr);
      t.transforms.push_back({word(), static_cast<std::int32_t>(rng())});
      if (coin()) t.approved.push_back({word(), maybe(), words(), maybe()});
      job.target = t;
    }
    job.upload_id = maybe();
    job.job_id = maybe();
    job.look = maybe();
    if (coin()) job.making_for = MakingFor{static_cast<std::uint32_t>(rng()), rng()};
    job.short_bins = words();
    s.shape.jobs.push_back(job);
  }
  s.settings.theme = static_cast<Theme>(rng() % 3);
  s.settings.call_quality = static_cast<std::uint8_t>(rng() % 17);
  s.settings.early_updates = coin();
  s.settings.eye_contact = coin();
  s.settings.palette = word();
  for (unsigned i = rng() % 3; i > 0; --i) s.settings.palettes.push_back({word(), word(), word(), word(), word()});
  s.settings.compact = coin();
  s.settings.login_set = coin();
  return s;
}

TEST(SettingsText, ReadingWhatWasWrittenGivesTheRecord) {
  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE(i);
    SettingsFile s = random_settings(rng);
    auto text = settings_text(s);
    ASSERT_TRUE(text.has_value());
    auto json = vz::core::parse_json(*text);
    ASSERT_TRUE(json.has_value()) << json.error().message;
    auto back = read_settings(*json);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, s);
  }
}

TEST(SettingsText, APicturePathThatIsNotUtf8FailsTheFile) {
  SettingsFile s;
  SavedJob job;
  job.step = JobStep::kSending;
  job.target = Target{};
  job.target->png_path = "/tmp/\xff.png";
  s.shape.jobs.push_back(job);
  EXPECT_FALSE(settings_text(s).has_value());
}

}  // namespace
}  // namespace vz::app
