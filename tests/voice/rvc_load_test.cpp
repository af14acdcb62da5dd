#include <gtest/gtest.h>

#include <fstream>

#include "voice_fixtures.h"
#include "vz/test/temp_dir.h"
#include "vz/voices/rvc_model.h"

namespace vz::voices {
namespace {

namespace fs = std::filesystem;
using test::base_config;
using test::voice_dir;
using vz::test::write_text;

TEST(WindowGeometry, FollowsTheBlockLength) {
  struct Case {
    uint32_t block_ms;
    uint32_t window_len, out_frames, block_frames;
  };
  const Case cases[] = {
      {100, 42560, 17, 10},  // 249 dropped, not 250: r is rounded to f32 first
      {200, 44160, 26, 20},
      {25, 41440, 10, 2},  // 41360 rounded up to a multiple of 160
  };
  for (const Case& c : cases) {
    RvcOptions options;
    options.block_ms = c.block_ms;
    auto g = window_geometry(options);
    ASSERT_TRUE(g) << g.error().message;
    EXPECT_EQ(g->window_len, c.window_len) << c.block_ms;
    EXPECT_EQ(g->frames, c.window_len / 160) << c.block_ms;
    EXPECT_EQ(g->skip, 250u);
    EXPECT_EQ(g->out_frames, c.out_frames) << c.block_ms;
    EXPECT_EQ(g->dropped, g->frames - c.out_frames) << c.block_ms;
    EXPECT_EQ(g->block_frames, c.block_frames) << c.block_ms;
  }
  RvcOptions options;
  auto g = window_geometry(options);
  EXPECT_EQ(g->pitch_len, 4800u);
  EXPECT_EQ(g->mel_pad, 32u);

  struct Refused {
    uint32_t block_ms, extra_ms;
    const char* message;
  };
  const Refused refused[] = {{0, 2500, "block_ms 0 is not in 1..1000"},
                             {1001, 2500, "block_ms 1001 is not in 1..1000"},
                             {100, 4000000000u, "a 4000000160 ms window is too long"}};
  for (const Refused& r : refused) {
    RvcOptions o;
    o.block_ms = r.block_ms;
    o.extra_ms = r.extra_ms;
    auto bad = window_geometry(o);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, r.message);
  }
}

// The content encoder reads the window's tail only where that tail starts on one of its 20 ms rows
// and a block is a whole number of rows; otherwise the whole window.
TEST(WindowGeometry, TheContentEncoderReadsTheNewestPartOnItsRows) {
  struct Case {
    uint32_t block_ms, extra_ms, content_ms;
    uint32_t content_len, kept_rows, block_rows;
  };
  const Case cases[] = {
      {100, 1000, 500, 10560, 25, 5},  // 660 ms of an 1160 ms window
      {200, 1000, 500, 12160, 25, 10}, {500, 1000, 500, 16960, 25, 25}, {100, 2500, 0, 42560, 0, 0},  // all of it
      {100, 1000, 1000, 18560, 0, 0},  // as much as the window holds
      {110, 1000, 500, 18720, 0, 0},   // a block of five and a half rows
      {100, 1000, 510, 10880, 25, 5},  // 10720 wanted: the tail starts a row earlier
  };
  for (const Case& c : cases) {
    RvcOptions options;
    options.block_ms = c.block_ms;
    options.extra_ms = c.extra_ms;
    options.content_ms = c.content_ms;
    auto g = window_geometry(options);
    ASSERT_TRUE(g) << g.error().message;
    SCOPED_TRACE(testing::Message() << c.block_ms << "/" << c.extra_ms << "/" << c.content_ms);
    EXPECT_EQ(g->content_len, c.content_len);
    EXPECT_EQ((g->window_len - g->content_len) % 320, 0u);
    EXPECT_EQ(g->content_kept_rows, c.kept_rows);
    EXPECT_EQ(g->block_rows, c.block_rows);
  }
}

class RvcLoad : public ::testing::Test {
 protected:
  // A first folder holding only an rvc.json, searched before the 48 kHz stand-in voice.
  std::vector<fs::path> with_config(const core::Json& config) {
    write_text(dir_.path() / "first" / "rvc.json", core::to_pretty_json(config));
    return {dir_.path() / "first", voice_dir("v48"), voice_dir("shared")};
  }
  vz::test::TempDir dir_;
};

TEST_F(RvcLoad, ReadsTheConfigurationOrRefusesItWithTheKeyOrRate) {
  struct Case {
    const char* what;
    std::function<void(core::Json&)> edit;
    std::string error;  // empty: loads
  };
  const Case cases[] = {
      {"a 40 kHz file in the first folder wins",
       [](core::Json& j) {
         j["sr"] = 40000;
         j["upp"] = 400;
       },
       ""},
      {"44.1 kHz",
       [](core::Json& j) {
         j["sr"] = 44100;
         j["upp"] = 441;
       },
       "a 44100 Hz voice (upp 441): only 32, 40 and 48 kHz voices with 10 ms frames play"},
      {"40 kHz with 12 ms frames",
       [](core::Json& j) {
         j["sr"] = 40000;
         j["upp"] = 480;
       },
       "a 40000 Hz voice (upp 480): only 32, 40 and 48 kHz voices with 10 ms frames play"},
      {"sr as a string", [](core::Json& j) { j["sr"] = "48000"; }, "rvc.json: no sr"},
      {"no prior_scale",
       [](core::Json& j) {
         j.erase("prior_scale");
         j["live_f0_hz"] = 200;
       },
       "rvc.json: no prior_scale"},
      {"inter_channels 0", [](core::Json& j) { j["inter_channels"] = 0; }, "rvc.json: inter_channels 0"},
      {"inter_channels 5000", [](core::Json& j) { j["inter_channels"] = 5000; }, "rvc.json: inter_channels 5000"},
      {"a float rate truncates",
       [](core::Json& j) {
         j["sr"] = 48000.9;
         j["upp"] = 480.2;
       },
       ""},
  };
  for (const Case& c : cases) {
    core::Json config = base_config();
    c.edit(config);
    auto model = rvc_load(with_config(config), RvcOptions{}, engine::ExecProvider::kCpu, std::nullopt);
    if (c.error.empty()) {
      ASSERT_TRUE(model) << c.what << ": " << model.error().message;
      EXPECT_EQ(model->config().sr, config["sr"].get<double>() > 45000 ? 48000u : 40000u) << c.what;
    } else {
      ASSERT_FALSE(model) << c.what;
      EXPECT_EQ(model.error().message, c.error) << c.what;
    }
  }
}

TEST_F(RvcLoad, FindsFilesInFolderOrderOrNamesEveryFolder) {
  // Only in the second folder.
  auto model = rvc_load(std::vector<fs::path>{dir_.path(), voice_dir("v48"), voice_dir("shared")}, RvcOptions{},
                        engine::ExecProvider::kCpu, std::nullopt);
  ASSERT_TRUE(model) << model.error().message;
  EXPECT_EQ(model->config().sr, 48000u);
  EXPECT_FALSE(model->has_output_resampler());
  EXPECT_EQ(model->tracker(), RvcModel::Tracker::kFcpe);

  const std::vector<fs::path> none = {dir_.path() / "A", dir_.path() / "B"};
  auto missing = rvc_load(none, RvcOptions{}, engine::ExecProvider::kCpu, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "no rvc.json in " + (dir_.path() / "A").string() + " or " + (dir_.path() / "B").string());

  // A voice without fcpe and without the rmvpe pair.
  auto no_tracker =
      rvc_load(std::vector<fs::path>{voice_dir("v48")}, RvcOptions{}, engine::ExecProvider::kCpu, std::nullopt);
  ASSERT_FALSE(no_tracker);
  EXPECT_EQ(no_tracker.error().message, "no contentvec.onnx in " + voice_dir("v48").string());

  write_text(dir_.path() / "bad" / "rvc.json", "{\"sr\": 48000,}");
  auto unparsable =
      rvc_load(std::vector<fs::path>{dir_.path() / "bad"}, RvcOptions{}, engine::ExecProvider::kCpu, std::nullopt);
  ASSERT_FALSE(unparsable);
  EXPECT_NE(unparsable.error().message.find("line 1"), std::string::npos) << unparsable.error().message;
}

TEST_F(RvcLoad, ChoosesThePitchTracker) {
  struct Case {
    const char* env;  // VZ_VOICE_RMVPE, null: unset
    bool with_mel;
    RvcModel::Tracker expected;
  };
  write_text(dir_.path() / "half" / "rmvpe.onnx", "");
  fs::copy_file(voice_dir("rmvpe") / "rmvpe.onnx", dir_.path() / "half" / "rmvpe.onnx",
                fs::copy_options::overwrite_existing);
  const Case cases[] = {
      {nullptr, true, RvcModel::Tracker::kRmvpe}, {"1", true, RvcModel::Tracker::kRmvpe},
      {"", true, RvcModel::Tracker::kRmvpe},      {"0", true, RvcModel::Tracker::kFcpe},
      {nullptr, false, RvcModel::Tracker::kFcpe},
  };
  for (const Case& c : cases) {
    test::ScopedEnv env("VZ_VOICE_RMVPE", c.env);
    auto folders = test::voice_folders(48);
    folders.push_back(c.with_mel ? voice_dir("rmvpe") : dir_.path() / "half");
    auto model = rvc_load(folders, RvcOptions{}, engine::ExecProvider::kCpu, std::nullopt);
    ASSERT_TRUE(model) << model.error().message;
    EXPECT_EQ(model->tracker(), c.expected) << (c.env ? c.env : "unset") << " " << c.with_mel;
  }
}

TEST_F(RvcLoad, ReferencePitchSeedsTheAutomaticShift) {
  struct Case {
    const char* what;
    std::function<void(core::Json&)> edit;
    bool auto_shift;
    std::optional<float> target;  // none: no statistics
  };
  const Case cases[] = {
      {"live 0, corpus 180",
       [](core::Json& j) {
         j["live_f0_hz"] = 0;
         j["corpus_f0_hz"] = 180;
       },
       true, 180.0f},
      {"live first",
       [](core::Json& j) {
         j["live_f0_hz"] = 220.5;
         j["corpus_f0_hz"] = 180;
       },
       true, 220.5f},
      {"live as text",
       [](core::Json& j) {
         j["live_f0_hz"] = "200";
         j["corpus_f0_hz"] = 150;
       },
       true, 150.0f},
      {"no reference", [](core::Json&) {}, true, std::nullopt},
      {"no automatic shift", [](core::Json& j) { j["corpus_f0_hz"] = 180; }, false, std::nullopt},
  };
  for (const Case& c : cases) {
    core::Json config = base_config();
    c.edit(config);
    RvcOptions options;
    options.auto_shift = c.auto_shift;
    auto model = rvc_load(with_config(config), options, engine::ExecProvider::kCpu, std::nullopt);
    ASSERT_TRUE(model) << model.error().message;
    ASSERT_EQ(model->pitch_stats().has_value(), c.target.has_value()) << c.what;
    if (c.target) EXPECT_FLOAT_EQ(model->pitch_stats()->target_hz, *c.target) << c.what;
  }
}

TEST_F(RvcLoad, AFileWhereTheCacheFolderGoesFailsWithTheSystemsMessage) {
  write_text(dir_.path() / "cache", "a file");
  auto model = rvc_load(test::voice_folders(48), RvcOptions{}, engine::ExecProvider::kCoremlGpu, dir_.path() / "cache");
  ASSERT_FALSE(model);
  EXPECT_NE(model.error().message.find("Not a directory"), std::string::npos) << model.error().message;
  // On the CPU provider nothing is made there and the load goes through.
  EXPECT_TRUE(rvc_load(test::voice_folders(48), RvcOptions{}, engine::ExecProvider::kCpu, dir_.path() / "cache"));
}

TEST_F(RvcLoad, RefusesOptionsTheGeometryCannotTake) {
  RvcOptions options;
  options.block_ms = 0;
  auto model = rvc_load(test::voice_folders(48), options, engine::ExecProvider::kCpu, std::nullopt);
  ASSERT_FALSE(model);
  EXPECT_EQ(model.error().message, "block_ms 0 is not in 1..1000");
}

}  // namespace
}  // namespace vz::voices
