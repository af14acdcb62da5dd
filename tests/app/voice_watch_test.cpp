// The pitch watch: the loaded voice's learned pitch goes into its `herHz` once the report has
// enough speech, to a tenth of a hertz, without reloading the voice. The making watch: a voice the
// stub service makes is followed until it is ready (compiled ahead, chosen, loaded) or failed.
#include <gtest/gtest.h>

#include <fstream>

#include "cloud_stub.h"
#include "fakes/cmd_fakes.h"
#include "fakes/voice_files.h"
#include "fakes/recording_voice_port.h"
#include "vz/app/account/account_thread.h"
#include "vz/app/state/looks_file.h"
#include "vz/app/state/push.h"
#include "vz/app/voice/voice_watch.h"
#include "vz/collect/cloud/cloud.h"
#include "vz/collect/cloud/backend.h"

namespace vz::app {
namespace {

class PitchWatch : public test::CmdFixture {
 protected:
  voices::LoadedVoiceSlot slot;
  std::shared_ptr<voices::PitchReport> report = std::make_shared<voices::PitchReport>();
  std::shared_ptr<RecordingVoicePort> port = std::make_shared<RecordingVoicePort>();

  void SetUp() override {
    CmdFixture::SetUp();
    handle->app->voice_port = port;
    edit([](AppState& s) {
      Voice v;
      v.id = "robot";
      v.files = "/v/robot";
      s.voices.list.push_back(v);
      s.voices.chosen = "robot";
    });
    slot.tuning = voices::VoiceTuning{"robot", report};
  }
  float her_hz() { return state().voices.list[1].her_hz; }
};

TEST_F(PitchWatch, StoresTheSettledPitchToATenthOfAHertz) {
  report->count = 799;
  report->median_hz = 150.37f;
  pitch_watch_pass(handle->app, slot);
  EXPECT_EQ(her_hz(), 0.0f);  // not yet 8 s of speech
  const std::size_t before = events();
  report->count = 800;
  pitch_watch_pass(handle->app, slot);
  EXPECT_FLOAT_EQ(her_hz(), 150.3f);
  EXPECT_EQ(events(), before + 1);     // one push: saved and shown
  EXPECT_TRUE(port->loads().empty());  // the voice is not loaded again
  // Within 1 Hz: nothing.
  report->median_hz = 151.2f;
  pitch_watch_pass(handle->app, slot);
  EXPECT_FLOAT_EQ(her_hz(), 150.3f);
  EXPECT_EQ(events(), before + 1);
}

TEST_F(PitchWatch, NothingWithoutATuningOrTheVoice) {
  report->count = 5000;
  report->median_hz = 200.0f;
  slot.tuning.reset();  // a voice without automatic shift keeps no statistics
  pitch_watch_pass(handle->app, slot);
  EXPECT_EQ(her_hz(), 0.0f);
  slot.tuning = voices::VoiceTuning{"deleted", report};
  pitch_watch_pass(handle->app, slot);
  EXPECT_EQ(her_hz(), 0.0f);
}

TEST_F(PitchWatch, LooksEveryTwentySeconds) {
  report->count = 900;
  report->median_hz = 120.0f;
  struct Stop {};
  std::vector<std::chrono::milliseconds> waits;
  try {
    pitch_watch(handle->app, slot, [&](std::chrono::milliseconds wait) {
      waits.push_back(wait);
      if (waits.size() == 3) throw Stop{};
    });
  } catch (const Stop&) {
  }
  EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>(3, std::chrono::seconds(20)));
  EXPECT_FLOAT_EQ(her_hz(), 120.0f);
}

namespace fs = std::filesystem;
using std::chrono::seconds;

class MakingWatch : public test::CmdFixture {
 protected:
  vz::test::CloudStub stub;
  std::shared_ptr<vz::collect::Cloud> cloud =
      vz::collect::Cloud::open_for_tests(stub.base_url(), dir.path() / "cloud", vz::collect::CloudLimits{});
  std::shared_ptr<vz::collect::VoiceCloud> door;
  std::shared_ptr<RecordingVoicePort> port = std::make_shared<RecordingVoicePort>();
  std::vector<std::function<void()>> spawned;
  std::vector<std::chrono::milliseconds> waits;
  std::function<void()> on_wait = [] {};
  std::vector<std::vector<fs::path>> compiled;
  voices::Manifest app_sets;
  MakingWatchPorts ports;
  const fs::path voices_dir = dir.path() / "voices";

  void SetUp() override {
    CmdFixture::SetUp();
    handle->app->voice_port = port;
    cloud->replace_saved({cloud->base_url, stub.user_id, stub.token, "me@example.com"});
    vz::collect::CloudSide side;
    side.cloud = cloud;
    side.uploader = std::make_shared<vz::collect::Uploader>(cloud);
    door = vz::collect::make_voice_cloud(side);
    app_sets = test::serve_app_set(stub, "shared-t", {{"fcpe.onnx", "pitch"}}, 1024);
    ports.cloud = [this] { return door; };
    ports.settings = [this] { return VoiceDownloadSettings{voices_dir, stub.base_url()}; };
    ports.clock = {[] { return std::int64_t{1100}; },
                   {},
                   [this](std::chrono::milliseconds d) {
                     waits.push_back(d);
                     on_wait();
                   }};
    ports.compile = [this](const std::vector<fs::path>& folders) { compiled.push_back(folders); };
    ports.app_sets = &app_sets;
    ports.spawn = [this](std::function<void()> body) { spawned.push_back(std::move(body)); };
    add_making("new", "job-1");
    add_making("local", "standin-3");
    add_making("nojob", std::nullopt);
  }
  // A voice being made since 1000 s, expected to take 60 s.
  void add_making(const std::string& id, std::optional<std::string> job) {
    edit([&](AppState& s) {
      Voice v;
      v.id = id;
      v.status = VoiceStatus::kMaking;
      v.started = 1000;
      v.eta_s = 60;
      v.job = job;
      s.voices.list.push_back(v);
    });
  }
  Voice voice(const std::string& id) {
    for (const Voice& v : state().voices.list) {
      if (v.id == id) return v;
    }
    return {};
  }
  void forget(const std::string& id) {
    edit([&id](AppState& s) { std::erase_if(s.voices.list, [&](const Voice& v) { return v.id == id; }); });
  }
  void serve(nlohmann::ordered_json job) {
    std::lock_guard lock(stub.mutex);
    stub.voice_jobs["job-1"] = std::move(job);
  }
  std::size_t asked() const { return stub.api_requests("GET", "/v1/voices/job-1").size(); }
  // Whether the account refresher was asked to look again since the last call.
  static bool woken() {
    std::lock_guard lock(account_control().wake_mutex);
    return std::exchange(account_control().wake, false);
  }
};

TEST_F(MakingWatch, OneThreadPerCloudVoiceAndATimedCompletionForLocalJobs) {
  // A voice made on this machine finishes by time: ready and chosen, without asking the service.
  watch_voice_job_on(handle->app, "local", 0, ports);
  ASSERT_EQ(spawned.size(), 1u);
  EXPECT_FALSE(voice_is_watched("local"));
  spawned[0]();
  EXPECT_EQ(voice("local").status, VoiceStatus::kReady);
  EXPECT_EQ(state().voices.chosen, "local");
  spawned.clear();

  watch_voice_job_on(handle->app, "new", 0, ports);
  watch_voice_job_on(handle->app, "new", 0, ports);
  ASSERT_EQ(spawned.size(), 1u);
  EXPECT_TRUE(voice_is_watched("new"));
  // Deleted meanwhile: the next check ends the thread and frees the id.
  forget("new");
  spawned[0]();
  EXPECT_FALSE(voice_is_watched("new"));
  EXPECT_EQ(asked(), 0u);
  watch_voice_job_on(handle->app, "new", 0, ports);  // no voice and no job: the delayed readiness
  EXPECT_EQ(spawned.size(), 2u);
}

TEST_F(MakingWatch, WaitsInThirtySecondStepsWhileItCantAsk) {
  struct Row {
    const char* what;
    std::function<void(MakingWatchPorts&)> change;
  };
  const std::vector<Row> rows = {
      {"the cloud off",
       [](MakingWatchPorts& p) { p.cloud = [] { return std::shared_ptr<vz::collect::VoiceCloud>(); }; }},
      {"signed out", [this](MakingWatchPorts&) { (void)cloud->take_saved(); }},
      {"no download settings",
       [](MakingWatchPorts& p) { p.settings = [] { return std::optional<VoiceDownloadSettings>(); }; }},
  };
  for (const Row& row : rows) {
    MakingWatchPorts changed = ports;
    row.change(changed);
    waits.clear();
    on_wait = [this] {
      EXPECT_EQ(voice("new").eta_s, 60u);
      if (waits.size() == 3) forget("new");
    };
    follow_voice_making(handle->app, "new", "job-1", changed);
    EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>(3, seconds(30))) << row.what;
    EXPECT_EQ(asked(), 0u) << row.what;
    EXPECT_FALSE(voice_is_watched("new"));
    cloud->replace_saved({cloud->base_url, stub.user_id, stub.token, "me@example.com"});
    add_making("new", "job-1");
  }
}

TEST_F(MakingWatch, KeepsTheExpectedTimeThenStoresTheFailure) {
  serve({{"state", "training"}, {"eta_s", 40}});
  (void)woken();
  on_wait = [this] {
    EXPECT_FALSE(woken());
    // 100 s since it started plus the service's 40.
    EXPECT_EQ(voice("new").eta_s, 140u);
    serve({{"state", "failed"}, {"message", "Too quiet."}});
  };
  follow_voice_making(handle->app, "new", "job-1", ports);
  EXPECT_EQ(waits.size(), 1u);
  EXPECT_EQ(asked(), 2u);
  const Voice v = voice("new");
  EXPECT_EQ(v.status, VoiceStatus::kMaking);
  EXPECT_EQ(v.failed, "Too quiet.");
  EXPECT_TRUE(woken());
  EXPECT_TRUE(compiled.empty());
  // A failed voice is no longer followed.
  follow_voice_making(handle->app, "new", "job-1", ports);
  EXPECT_EQ(asked(), 2u);
}

TEST_F(MakingWatch, AServiceErrorIsAskedAgainLater) {
  stub.queue_api("GET", "/v1/voices/job-1", {500, "{}"});
  serve({{"state", "failed"}});
  testing::internal::CaptureStderr();
  follow_voice_making(handle->app, "new", "job-1", ports);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Vesmor: voice new: "), std::string::npos);
  EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{seconds(30)});
  EXPECT_EQ(voice("new").failed, "Vesmor couldn't make that voice. Try again in a little while.");
}

// The whole way on the stand-in voice models: downloaded, compiled ahead for real, made ready,
// chosen over the voice the user had chosen, and loaded from the downloaded folders.
TEST_F(MakingWatch, AReadyVoiceIsCompiledAheadChosenAndLoaded) {
  const fs::path models = VZ_TEST_MODELS_DIR "/voice";
  app_sets = test::serve_app_set(stub, "shared-t",
                                 {{"contentvec.onnx", test::file_bytes(models / "shared" / "contentvec.onnx")},
                                  {"fcpe.onnx", test::file_bytes(models / "shared" / "fcpe.onnx")}},
                                 16 * 1024);
  std::vector<std::pair<std::string, std::string>> own;
  for (const char* name : {"rvc.json", "enc_p.onnx", "flow_dec.onnx"})
    own.emplace_back(name, test::file_bytes(models / "v48" / name));
  serve(test::ready_answer(stub, "set-v48", "shared-t", own, 16 * 1024));
  edit([](AppState& s) {
    Voice other;
    other.id = "other";
    other.files = "/v/other";
    s.voices.list.push_back(other);
    s.voices.chosen = "other";
  });
  ports.compile = nullptr;  // the real compile-ahead
  watch_voice_job_on(handle->app, "new", 0, ports);
  ASSERT_EQ(spawned.size(), 1u);
  (void)woken();
  testing::internal::CaptureStderr();
  spawned[0]();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Vesmor: voice compiled ("), std::string::npos) << log;
  EXPECT_TRUE(waits.empty());
  const Voice v = voice("new");
  EXPECT_EQ(v.status, VoiceStatus::kReady);
  EXPECT_EQ(v.files, (voices_dir / "set-v48").string());
  EXPECT_EQ(v.shared, (voices_dir / "shared-t").string());
  EXPECT_EQ(state().voices.chosen, "new");
  EXPECT_TRUE(woken());
  EXPECT_FALSE(voice_is_watched("new"));
  auto loads = port->loads();
  ASSERT_FALSE(loads.empty());
  ASSERT_TRUE(loads.back());
  EXPECT_EQ(loads.back()->id, "new");
  EXPECT_EQ(loads.back()->folders, (std::vector<fs::path>{voices_dir / "set-v48", voices_dir / "shared-t"}));
}

TEST_F(MakingWatch, AVoiceThatDoesntCompileStillBecomesReady) {
  serve(test::ready_answer(stub, "set-x", "shared-t", {{"rvc.json", "{}"}}, 1024));
  ports.compile = nullptr;
  testing::internal::CaptureStderr();
  follow_voice_making(handle->app, "new", "job-1", ports);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Vesmor: voice didn't compile ahead: "), std::string::npos);
  EXPECT_EQ(voice("new").status, VoiceStatus::kReady);
  EXPECT_EQ(state().voices.chosen, "new");
}

// Without the shared set's digests the voice stays making with the reason, said once; nothing is
// downloaded and the watch ends.
TEST_F(MakingWatch, AVoiceThisBuildCantFetchStaysMakingWithTheReason) {
  for (voices::FileEntry& file : app_sets.sets.at("shared-t")) file.sha256 = std::string(64, '0');
  serve(test::ready_answer(stub, "set-x", "shared-t", {{"rvc.json", "{}"}}, 1024));
  testing::internal::CaptureStderr();
  follow_voice_making(handle->app, "new", "job-1", ports);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log,
            "Vesmor: voice new's files: this build has no digests of the shared set shared-t; nothing is downloaded\n");
  const Voice v = voice("new");
  EXPECT_EQ(v.status, VoiceStatus::kMaking);
  EXPECT_FALSE(v.failed);
  EXPECT_EQ(v.held,
            "Your voice is made, but this copy of Vesmor can't download voices. An update of Vesmor will bring it.");
  EXPECT_TRUE(waits.empty());
  EXPECT_EQ(asked(), 1u);
  EXPECT_TRUE(stub.storage.requests().empty());
  EXPECT_FALSE(fs::exists(voices_dir));
  EXPECT_FALSE(voice_is_watched("new"));
  // The page is told; voices.json keeps its keys.
  const auto shown = get_state(*handle->app);
  ASSERT_TRUE(shown);
  EXPECT_NE(shown->find("\"held\":\"Your voice is made"), std::string::npos);
  EXPECT_EQ(voices_text(state().voices).find("held"), std::string::npos);
}

// The product's own ports: the process's voice door and download settings, the program's manifest.
// Its shared set (hundreds of megabytes) stands on disk as files of the right length.
TEST_F(MakingWatch, TheProductsDoorSettingsAndManifest) {
  vz::collect::set_voice_cloud(door);
  set_voice_download_settings({voices_dir, stub.base_url()});
  const auto& [shared, files] = *voices::builtin_manifest().sets.begin();
  for (const voices::FileEntry& file : files) {
    fs::create_directories(voices_dir / shared);
    std::ofstream(voices_dir / shared / file.name).close();
    fs::resize_file(voices_dir / shared / file.name, file.size);
  }
  serve(test::ready_answer(stub, "set-p", shared, {{"rvc.json", "{}"}}, 1024));
  MakingWatchPorts product;
  product.clock = ports.clock;
  follow_voice_making(handle->app, "new", "job-1", product);
  const Voice v = voice("new");
  EXPECT_EQ(v.status, VoiceStatus::kReady);
  EXPECT_EQ(v.files, (voices_dir / "set-p").string());
  EXPECT_EQ(v.shared, (voices_dir / shared).string());
  EXPECT_EQ(test::file_bytes(voices_dir / "set-p" / "rvc.json"), "{}");
  EXPECT_TRUE(waits.empty());
}

TEST_F(MakingWatch, AVoiceWithoutAJobBecomesReadyWhenItsTimeIsUp) {
  watch_voice_job_on(handle->app, "nojob", 0, ports);
  ASSERT_EQ(spawned.size(), 1u);
  EXPECT_FALSE(voice_is_watched("nojob"));
  spawned[0]();
  EXPECT_EQ(voice("nojob").status, VoiceStatus::kReady);
  EXPECT_EQ(state().voices.chosen, "nojob");
  EXPECT_EQ(voice("new").status, VoiceStatus::kMaking);
}

}  // namespace
}  // namespace vz::app
