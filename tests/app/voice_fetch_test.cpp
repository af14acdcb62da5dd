// Bringing a cloud voice's files onto the disk, against the stub service: its states, the parts
// and their retries, what survives between calls, and the answers that are refused.
#include <gtest/gtest.h>

#include <fstream>

#include "cloud_stub.h"
#include "fakes/voice_files.h"
#include "vz/app/state/language.h"
#include "vz/app/voice/voice_fetch.h"
#include "vz/collect/cloud/cloud.h"
#include "vz/collect/cloud/backend.h"
#include "vz/core/fluent.h"
#include "vz/test/temp_dir.h"
#include "vz/voices/rvc_model.h"

namespace vz::app {
namespace {

namespace fs = std::filesystem;
using test::ready_answer;
using test::StubJson;

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

class VoiceFetch : public ::testing::Test {
 protected:
  vz::test::TempDir dir;
  vz::test::CloudStub stub;
  std::shared_ptr<vz::collect::Cloud> cloud =
      vz::collect::Cloud::open_for_tests(stub.base_url(), dir.path(), vz::collect::CloudLimits{});
  std::shared_ptr<vz::collect::VoiceCloud> door;
  const fs::path voices = dir.path() / "voices";
  std::vector<std::chrono::milliseconds> waits;
  VoiceClock clock{{}, {}, [this](std::chrono::milliseconds d) { waits.push_back(d); }};
  // The program's shared set: two files of 10 and 3 bytes in parts of 4.
  const std::string contentvec = "contentvec";
  const std::string fcpe = "fcp";
  voices::Manifest app_sets;
  // The voice's own set: two files, in parts of 4.
  const std::vector<std::pair<std::string, std::string>> own = {{"rvc.json", "{\"sr\":1}"}, {"enc_p.onnx", "encoder"}};

  void SetUp() override {
    cloud->replace_saved({cloud->base_url, stub.user_id, stub.token, "me@example.com"});
    vz::collect::CloudSide side;
    side.cloud = cloud;
    side.uploader = std::make_shared<vz::collect::Uploader>(cloud);
    door = vz::collect::make_voice_cloud(side);
    app_sets = test::serve_app_set(stub, "shared-t", {{"contentvec.onnx", contentvec}, {"fcpe.onnx", fcpe}}, 4);
  }

  void answer(StubJson body) {
    std::lock_guard lock(stub.mutex);
    stub.voice_jobs["job-1"] = std::move(body);
  }
  StubJson ready() { return ready_answer(stub, "set-a", "shared-t", own, 4); }

  FetchOutcome fetch(std::string_view base = {}) {
    const std::string url = base.empty() ? stub.base_url() : std::string(base);
    return voice_fetch(*door, "job-1", "v1", voices, url, clock, app_sets);
  }
  // The paths asked of the storage host and of the program's public path.
  std::vector<std::string> storage_paths() const {
    std::vector<std::string> paths;
    for (const auto& r : stub.storage.requests()) paths.push_back(r.path);
    return paths;
  }
  std::vector<std::string> app_paths() const {
    std::vector<std::string> paths;
    for (const auto& r : stub.api.requests()) {
      if (r.path.starts_with("/app/")) paths.push_back(r.path);
    }
    return paths;
  }
};

std::string describe(const FetchOutcome& outcome) {
  struct {
    std::string operator()(const FetchMaking& m) const { return "making " + std::to_string(m.eta_s); }
    std::string operator()(const FetchReady& r) const {
      return "ready " + r.set_folder.filename().string() + " " + r.shared_folder.filename().string();
    }
    std::string operator()(const FetchFailed& f) const { return "failed " + f.message; }
    std::string operator()(const FetchLater&) const { return "later"; }
    std::string operator()(const FetchHeld& h) const { return "held " + h.reason; }
  } visit;
  return std::visit(visit, outcome);
}

TEST_F(VoiceFetch, TheServicesStatesBeforeAnyFile) {
  struct Row {
    std::optional<StubJson> job;  // none: the service doesn't know it
    std::string outcome;
  };
  const std::vector<Row> rows = {
      {StubJson{{"state", "training"}, {"eta_s", 40}}, "making 40"},
      {StubJson{{"state", "queued"}}, "making 0"},
      {StubJson{{"state", "failed"}, {"message", "Too quiet."}}, "failed Too quiet."},
      {std::nullopt, "failed Vesmor couldn't make that voice. Try again in a little while."},
  };
  for (const Row& row : rows) {
    {
      std::lock_guard lock(stub.mutex);
      stub.voice_jobs.clear();
      if (row.job) stub.voice_jobs["job-1"] = *row.job;
    }
    EXPECT_EQ(describe(fetch()), row.outcome);
  }
  // A service error may pass: later, with its line.
  stub.queue_api("GET", "/v1/voices/job-1", {500, R"({"detail":"down"})"});
  testing::internal::CaptureStderr();
  EXPECT_EQ(describe(fetch()), "later");
  EXPECT_TRUE(testing::internal::GetCapturedStderr().starts_with("Vesmor: voice v1: "));
  EXPECT_FALSE(fs::exists(voices));
  EXPECT_TRUE(storage_paths().empty());
}

// A voice of working stand-in models: the download leaves the content encoder's 8-bit copy beside
// the original, checked, and a load of the downloaded voice runs on it.
TEST_F(VoiceFetch, LeavesACheckedEightBitContentEncoderThatTheVoiceLoads) {
  const fs::path models = fs::path(VZ_TEST_MODELS_DIR) / "voice";
  const auto bytes = [&](const char* folder, const char* name) { return test::file_bytes(models / folder / name); };
  app_sets = test::serve_app_set(stub, "shared-m",
                                 {{"contentvec.onnx", bytes("contentvec_initializer", "contentvec.onnx")},
                                  {"fcpe.onnx", bytes("shared", "fcpe.onnx")}},
                                 4096);
  answer(ready_answer(stub, "set-m", "shared-m",
                      {{"rvc.json", bytes("v48", "rvc.json")},
                       {"enc_p.onnx", bytes("v48", "enc_p.onnx")},
                       {"flow_dec.onnx", bytes("v48", "flow_dec.onnx")}},
                      4096));
  testing::internal::CaptureStderr();
  EXPECT_EQ(describe(fetch()), "ready set-m shared-m");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Vesmor: voice: the content encoder's 8-bit copy passed its check"), std::string::npos) << log;
  EXPECT_EQ(test::file_bytes(voices / "shared-m" / "contentvec.onnx"),
            bytes("contentvec_initializer", "contentvec.onnx"));
  EXPECT_TRUE(fs::exists(voices / "shared-m" / "contentvec.int8.onnx"));
  const std::vector<fs::path> folders = {voices / "set-m", voices / "shared-m"};
  auto model = vz::voices::rvc_load(folders, vz::voices::RvcOptions{}, vz::engine::ExecProvider::kCpu, std::nullopt);
  ASSERT_TRUE(model) << model.error().message;
  EXPECT_TRUE(model->int8_content_encoder());
}

TEST_F(VoiceFetch, DownloadsJoinsAndThenOnlyAsks) {
  answer(ready());
  EXPECT_EQ(describe(fetch()), "ready set-a shared-t");
  EXPECT_EQ(test::file_bytes(voices / "set-a" / "rvc.json"), own[0].second);
  EXPECT_EQ(test::file_bytes(voices / "set-a" / "enc_p.onnx"), own[1].second);
  EXPECT_EQ(test::file_bytes(voices / "shared-t" / "contentvec.onnx"), contentvec);
  EXPECT_EQ(test::file_bytes(voices / "shared-t" / "fcpe.onnx"), fcpe);
  EXPECT_FALSE(fs::exists(voices / "set-a" / ".parts"));
  EXPECT_FALSE(fs::exists(voices / "shared-t" / ".parts"));
  // Own parts by URL, in order; shared parts by key from the public path.
  EXPECT_EQ(storage_paths(),
            (std::vector<std::string>{"/files/voice-set-a-rvc.json.0", "/files/voice-set-a-rvc.json.1",
                                      "/files/voice-set-a-enc_p.onnx.0", "/files/voice-set-a-enc_p.onnx.1"}));
  EXPECT_EQ(app_paths(),
            (std::vector<std::string>{"/app/voice-shared-t-contentvec.onnx.0", "/app/voice-shared-t-contentvec.onnx.1",
                                      "/app/voice-shared-t-contentvec.onnx.2", "/app/voice-shared-t-fcpe.onnx.0"}));
  // The sign-in goes to the service's API only, never to the storage host or the public files.
  for (const auto& r : stub.storage.requests()) EXPECT_FALSE(r.header("Authorization")) << r.path;
  for (const auto& r : stub.api.requests()) {
    EXPECT_EQ(r.header("Authorization").has_value(), !r.path.starts_with("/app/")) << r.path;
  }
  // Complete sets: one request, nothing downloaded.
  const std::size_t api_before = stub.api.requests().size();
  EXPECT_EQ(describe(fetch()), "ready set-a shared-t");
  EXPECT_EQ(stub.api.requests().size(), api_before + 1);
  EXPECT_EQ(storage_paths().size(), 4u);
  EXPECT_TRUE(waits.empty());
}

TEST_F(VoiceFetch, GoesOnFromWhatTheDiskHolds) {
  answer(ready());
  const fs::path own_parts = voices / "set-a" / ".parts";
  const fs::path shared_parts = voices / "shared-t" / ".parts";
  write_file(own_parts / "enc_p.onnx.0", "enco");          // confirmed: kept
  write_file(own_parts / "enc_p.onnx.1.tmp", "d");         // interrupted: made again
  write_file(shared_parts / "contentvec.onnx.0", "XXXX");  // right length, wrong digest: again
  write_file(voices / "set-a" / "rvc.json", std::string(own[0].second.size(), '?'));  // finished by its length
  write_file(own_parts / "rvc.json.0", "left");  // a part beside a finished file stays
  EXPECT_EQ(describe(fetch()), "ready set-a shared-t");
  EXPECT_EQ(storage_paths(), std::vector<std::string>{"/files/voice-set-a-enc_p.onnx.1"});
  EXPECT_EQ(app_paths().front(), "/app/voice-shared-t-contentvec.onnx.0");
  EXPECT_EQ(test::file_bytes(voices / "set-a" / "enc_p.onnx"), "encoder");
  EXPECT_EQ(test::file_bytes(voices / "shared-t" / "contentvec.onnx"), contentvec);
  EXPECT_EQ(test::file_bytes(voices / "set-a" / "rvc.json"), std::string(own[0].second.size(), '?'));
  EXPECT_TRUE(fs::exists(own_parts / "rvc.json.0"));
  EXPECT_FALSE(fs::exists(own_parts / "enc_p.onnx.0"));
  EXPECT_FALSE(fs::exists(own_parts / "enc_p.onnx.1.tmp"));
}

TEST_F(VoiceFetch, APartThatKeepsFailingIsTriedSixTimes) {
  struct Row {
    vz::test::CloudStub::BodyFault fault;
    std::string last_error;  // of the sixth attempt
  };
  // "encoder" is cut into "enco" and "der"; the faults hit the second part.
  const std::string digest = vz::core::sha256_hex("der").substr(0, 12);
  const std::vector<Row> rows = {
      {vz::test::CloudStub::BodyFault::shorter,
       "voice-set-a-enc_p.onnx.1: 2 bytes, sha256 " + vz::core::sha256_hex("de").substr(0, 12)},
      {vz::test::CloudStub::BodyFault::wrong_digest,
       "voice-set-a-enc_p.onnx.1: 3 bytes, sha256 " + vz::core::sha256_hex("des").substr(0, 12)},
      // More bytes than the part holds never reach the disk: the count goes on, the digest is of what was kept.
      {vz::test::CloudStub::BodyFault::longer, "voice-set-a-enc_p.onnx.1: 4 bytes, sha256 " + digest},
  };
  answer(ready());
  for (const Row& row : rows) {
    waits.clear();
    {
      std::lock_guard lock(stub.mutex);
      stub.body_faults = {{"voice-set-a-enc_p.onnx.1", row.fault}};
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(describe(fetch()), "later");
    const std::string log = testing::internal::GetCapturedStderr();
    using std::chrono::seconds;
    EXPECT_EQ(waits,
              (std::vector<std::chrono::milliseconds>{seconds(2), seconds(4), seconds(8), seconds(16), seconds(30)}));
    EXPECT_NE(log.find("Vesmor: voice download: " + row.last_error + "; again (1)\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Vesmor: voice download: " + row.last_error + "; again (5)\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Vesmor: voice v1's files: " + row.last_error + "\n"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(voices / "set-a" / ".parts" / "enc_p.onnx.1.tmp"));
    EXPECT_TRUE(fs::exists(voices / "set-a" / ".parts" / "enc_p.onnx.0"));
  }
}

TEST_F(VoiceFetch, AJoinedFileThatIsWrongLosesItsParts) {
  StubJson body = ready();
  body["voice"]["files"][1]["sha256"] = std::string(64, 'a');
  answer(body);
  testing::internal::CaptureStderr();
  EXPECT_EQ(describe(fetch()), "later");
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "Vesmor: voice v1's files: set-a/enc_p.onnx: the joined file isn't the one\n"),
            std::string::npos);
  const fs::path set = voices / "set-a";
  EXPECT_TRUE(fs::exists(set / "rvc.json"));
  EXPECT_FALSE(fs::exists(set / "enc_p.onnx"));
  EXPECT_FALSE(fs::exists(set / ".enc_p.onnx.tmp"));
  EXPECT_FALSE(fs::exists(set / ".parts" / "enc_p.onnx.0"));
  EXPECT_FALSE(fs::exists(set / ".parts" / "enc_p.onnx.1"));
}

TEST_F(VoiceFetch, AnswersThatAreRefused) {
  struct Row {
    const char* what;
    std::function<void(StubJson&)> change;
    std::string error;
  };
  const std::vector<Row> rows = {
      {"no set", [](StubJson& v) { v.erase("set"); }, "the voice's answer has no set"},
      {"set not a text", [](StubJson& v) { v["shared"] = 3; }, "the voice's answer has no set"},
      {"shared is its own set", [](StubJson& v) { v["shared"] = "set-a"; },
       "the voice's shared set set-a isn't the app's"},
      {"a shared set the program lacks", [](StubJson& v) { v["shared"] = "shared-x"; },
       "the voice's shared set shared-x isn't the app's"},
      {"no files", [](StubJson& v) { v["files"] = StubJson::array(); }, "the voice's answer has no files"},
      {"a part without URL", [](StubJson& v) { v["files"][0]["parts"][0].erase("url"); },
       "a part of the voice has no URL"},
      {"an ftp URL", [](StubJson& v) { v["files"][0]["parts"][1]["url"] = "ftp://x/y"; },
       "voice-set-a-rvc.json.1: not a URL"},
      {"upper-case scheme", [](StubJson& v) { v["files"][0]["parts"][1]["url"] = "HTTP://x/y"; },
       "voice-set-a-rvc.json.1: not a URL"},
      {"no target pitch", [](StubJson& v) { v.erase("target_hz"); }, "voices manifest: voice v1"},
      {"a name that leaves the folder", [](StubJson& v) { v["files"][0]["name"] = "../rvc.json"; },
       "voices manifest: set-a/../rvc.json"},
      {"a set name that leaves the folder", [](StubJson& v) { v["set"] = ".."; }, "voices manifest: set .."},
  };
  const StubJson good = ready();
  for (const Row& row : rows) {
    StubJson body = good;
    row.change(body["voice"]);
    answer(body);
    testing::internal::CaptureStderr();
    EXPECT_EQ(describe(fetch()), "later") << row.what;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Vesmor: voice v1's files: " + row.error + "\n") << row.what;
  }
  EXPECT_TRUE(storage_paths().empty());
  EXPECT_FALSE(fs::exists(dir.path() / "rvc.json"));
}

TEST_F(VoiceFetch, TheProgramsOwnSetByKey) {
  std::string got;
  const vz::collect::ByteWriter sink = [&got](std::span<const std::uint8_t> bytes) -> std::expected<void, std::string> {
    got.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return {};
  };
  // A base with trailing slashes gives one slash before "app".
  ASSERT_TRUE(fetch_app_part(stub.base_url() + "//", "voice-shared-t-fcpe.onnx.0", sink));
  EXPECT_EQ(got, fcpe);
  EXPECT_EQ(app_paths(), std::vector<std::string>{"/app/voice-shared-t-fcpe.onnx.0"});
  EXPECT_EQ(fetch_app_part(stub.base_url(), "nothing", sink).error(), "nothing: 404 Not Found");
  const vz::collect::ByteWriter full = [](std::span<const std::uint8_t>) -> std::expected<void, std::string> {
    return std::unexpected(std::string("disk full"));
  };
  EXPECT_EQ(fetch_app_part(stub.base_url(), "voice-shared-t-fcpe.onnx.0", full).error(), "disk full");
}

// A build without the shared set's published digests could never confirm its parts: it fetches
// nothing, not even the voice's own set, and says why. Complete on disk, the set needs no digests.
TEST_F(VoiceFetch, WithoutTheSharedSetsDigestsNothingIsFetched) {
  vz::core::set_catalog(build_catalog("en"));
  const std::string zeros(64, '0');
  answer(ready());
  voices::Manifest unpublished = app_sets;
  unpublished.sets.at("shared-t").back().parts.front().sha256 = zeros;
  voices::Manifest none = app_sets;
  for (voices::FileEntry& file : none.sets.at("shared-t")) {
    file.sha256 = zeros;
    for (voices::Part& part : file.parts) part.sha256 = zeros;
  }
  for (const voices::Manifest* sets : {&unpublished, &none}) {
    const FetchOutcome outcome = voice_fetch(*door, "job-1", "v1", voices, stub.base_url(), clock, *sets);
    EXPECT_EQ(describe(outcome),
              "held Your voice is made, but this copy of Vesmor can't download voices. An update of "
              "Vesmor will bring it.");
    const auto* held = std::get_if<FetchHeld>(&outcome);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->why, "this build has no digests of the shared set shared-t; nothing is downloaded");
  }
  EXPECT_TRUE(storage_paths().empty());
  EXPECT_TRUE(app_paths().empty());
  EXPECT_FALSE(fs::exists(voices));
  EXPECT_TRUE(waits.empty());

  write_file(voices / "shared-t" / "contentvec.onnx", contentvec);
  write_file(voices / "shared-t" / "fcpe.onnx", fcpe);
  EXPECT_EQ(describe(voice_fetch(*door, "job-1", "v1", voices, stub.base_url(), clock, none)), "ready set-a shared-t");
  EXPECT_TRUE(app_paths().empty());
}

TEST_F(VoiceFetch, TheProgramsSharedSetCompleteOnDisk) {
  // The built-in shared set is hundreds of megabytes; finished files are known by their length,
  // so files of that length (holes, no blocks) stand for it.
  const voices::Manifest& builtin = voices::builtin_manifest();
  const auto& [shared, files] = *builtin.sets.begin();
  for (const voices::FileEntry& file : files) {
    write_file(voices / shared / file.name, "");
    fs::resize_file(voices / shared / file.name, file.size);
  }
  StubJson body = ready_answer(stub, "set-a", shared, own, 4);
  answer(body);
  EXPECT_TRUE(set_complete(builtin, voices, shared));
  auto outcome = voice_fetch(*door, "job-1", "v1", voices, stub.base_url(), clock);
  EXPECT_EQ(describe(outcome), "ready set-a " + shared);
  EXPECT_TRUE(app_paths().empty());
  fs::resize_file(voices / shared / files.front().name, files.front().size - 1);
  EXPECT_FALSE(set_complete(builtin, voices, shared));
}

}  // namespace
}  // namespace vz::app
