// The eye-run commands through the command layer, first against the backend double, then on the
// product backend, whose eye takes and deletion of every recording meet the stub service.
#include <gtest/gtest.h>

#include <future>

#include "cloud_stub.h"
#include "fakes/cmd_fakes.h"
#include "vz/app/state/push.h"
#include "vz/app/shell/setup.h"
#include "vz/backend/eye_takes.h"
#include "vz/collect/cloud/cloud.h"
#include "vz/collect/cloud/transfer.h"
#include "vz/collect/recorder/recorder.h"
#include "vz/core/fluent.h"
#include "vz/test/mapped_library.h"

namespace vz::app {
namespace {

using vz::core::Json;
using vz::test::read_text;
using vz::test::write_text;
namespace fs = std::filesystem;

struct EyeCommands : test::CmdFixture {
  Answer ok(std::string_view name, Json args = Json::object()) {
    Answer a = run(name, std::move(args));
    EXPECT_TRUE(a.ok) << name << ": " << a.body;
    return a;
  }
};

TEST_F(EyeCommands, OpenIsRefusedWhileARecordingRuns) {
  for (auto change : std::vector<std::function<void(AppState&)>>{
           [](AppState& s) { s.onboard.recording = true; }, [](AppState& s) { s.onboard.pane = OnboardPane::kCapture; },
           [](AppState& s) { s.hair.step = HairStep::kRecording; }}) {
    edit([&](AppState& s) {
      s.onboard = Onboard{};
      s.hair.step = HairStep::kIdle;
      change(s);
    });
    const AppState before = state();
    Answer a = run("eyes_open", {{"after", true}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.body, vz::core::t("onboard-err-running"));
    EXPECT_EQ(state().onboard, before.onboard);
  }
}

TEST_F(EyeCommands, AnEyeRunAfterAStoppedRunRestoresItsEndAndTheEffects) {
  edit([](AppState& s) {
    s.enabled = false;
    s.onboard.bins = {"lean"};
    s.onboard.ended = OnboardEnd::kStopped;
    s.onboard.next = 4;
  });
  const Json snap = *vz::core::parse_json(ok("eyes_open", {{"after", true}}).body);
  EXPECT_EQ(snap["onboard"]["shots"], Json::array({"fill_eyes"}));
  EXPECT_EQ(snap["onboard"]["pane"], "capture");
  EXPECT_EQ(snap["onboard"]["routine"], "guided");
  EXPECT_EQ(snap["onboard"]["eyes"], true);
  EXPECT_EQ(snap["onboard"]["ended"], Json());
  EXPECT_EQ(snap["enabled"], true);
  const AppState open = state();
  EXPECT_EQ(open.onboard.next, 0u);
  EXPECT_EQ(open.onboard.bins, std::vector<std::string>{"lean"});
  EXPECT_TRUE(open.onboard.was_paused);
  EXPECT_EQ(open.onboard.resume_ended, OnboardEnd::kStopped);

  const Json done = *vz::core::parse_json(ok("eyes_done").body);
  EXPECT_EQ(done["onboard"]["ended"], "stopped");
  EXPECT_EQ(done["onboard"]["pane"], "done");
  EXPECT_EQ(done["enabled"], false);
}

TEST_F(EyeCommands, EyesDoneWithoutATakeChangesOnlyTheOnboarding) {
  edit([](AppState& s) {
    s.enabled = true;
    s.onboard.pane = OnboardPane::kCapture;
    s.onboard.eyes = true;
  });
  const AppState before = state();
  ok("eyes_done");
  AppState after = state();
  EXPECT_EQ(after.onboard.pane, OnboardPane::kDone);
  after.onboard = before.onboard;
  EXPECT_EQ(state_json(snapshot(after)), state_json(snapshot(before)));
}

TEST_F(EyeCommands, BeginNotesTheShotAndMarkRewindsFirst) {
  backend->log.clear();
  ok("eye_take_begin");
  EXPECT_EQ(backend->call_names(), (std::vector<std::string>{"note_shot", "eye_take_begin"}));
  backend->log.clear();
  ok("eye_take_mark",
     {{"kind", "dot"}, {"dot", {{0.1, 0.2}, {0.3, 0.4}}}, {"screen", {1440, 900}}, {"rewind", "screen"}});
  EXPECT_EQ(backend->call_names(), (std::vector<std::string>{"eye_take_rewind", "eye_take_mark"}));
  EXPECT_EQ(backend->eye_rewinds, std::vector<std::string>{"screen"});
  ASSERT_EQ(backend->eye_marks.size(), 1u);
  EXPECT_EQ(backend->eye_marks[0].kind, vz::engine::SegKind::kDot);
  EXPECT_EQ(backend->eye_marks[0].dot, (vz::engine::DotPath{{{0.1f, 0.2f}, {0.3f, 0.4f}}}));
  EXPECT_EQ(backend->eye_marks[0].screen, (std::array<float, 2>{1440, 900}));

  backend->eye_take_mark_answer = std::unexpected(std::string("no eye take"));
  backend->eye_take_begin_answer = std::unexpected(std::string("a recording is on"));
  EXPECT_EQ(run("eye_take_mark", {{"kind", "camera"}}).body, "no eye take");
  EXPECT_EQ(run("eye_take_begin").body, "a recording is on");
  EXPECT_FALSE(run("eye_take_mark", {{"kind", "Camera"}}).ok);
  EXPECT_FALSE(run("eye_take_mark", {{"kind", "dot"}, {"dot", {{0.1, 0.2}}}}).ok);
}

// ---- On the product backend ------------------------------------------------------------------

struct ProductEyes : test::CmdFixture {
  vz::test::CloudStub stub;
  std::shared_ptr<vz::collect::Recorder> recorder;
  fs::path data() const { return dir.path() / "data"; }
  fs::path recordings() const { return data() / "recordings"; }

  // The product backend in place of the double, with the cloud on or off.
  std::shared_ptr<Backend> use_product(bool cloud_on, bool signed_in = true) {
    BackendInputs inputs;
    inputs.cloud = vz::collect::Cloud::open_for_tests(stub.base_url(), data(), vz::collect::CloudLimits{});
    if (signed_in) inputs.cloud->replace_saved({inputs.cloud->base_url, stub.user_id, stub.token, "me@example.com"});
    if (cloud_on) inputs.cloud_uploader = std::make_shared<vz::collect::Uploader>(inputs.cloud);
    inputs.hair_models = vz::collect::look_models_dir(false, inputs.cloud, data());
    inputs.look_models = vz::collect::look_models_dir(true, inputs.cloud, data());
    inputs.data_dir = data();
    inputs.eyes_dir = data() / "eyes";
    inputs.models_dir = dir.path() / "resources" / "models";
    recorder = vz::collect::Recorder::start(recordings());
    inputs.recorder = recorder;
    uploader = inputs.cloud_uploader;
    auto product = make_product_backend(inputs);
    handle->app->backend = product;
    return product;
  }
  void fill_recordings() {
    write_text(data() / "eyes" / "take.mp4", "v");
    write_text(data() / "eyes" / "take.json", "{}");
    write_text(data() / "eyes" / "eye_contact_personal.onnx", "m");
    write_text(recordings() / "stills" / "s1.jpg", "j");
    write_text(recordings() / "place_views.json", "[]");
    write_text(recordings() / "voice_ledger.json", "{}");
  }
  void expect_all_gone() {
    EXPECT_FALSE(fs::exists(data() / "eyes"));
    EXPECT_FALSE(fs::exists(recordings() / "stills"));
    EXPECT_FALSE(fs::exists(recordings() / "place_views.json"));
  }
  std::shared_ptr<vz::collect::Uploader> uploader;
};

TEST_F(ProductEyes, TheSixCommandsReachTheEyeTakes) {
  auto product = use_product(false);
  write_text(data() / "eyes" / "take.mp4", "v");
  write_text(data() / "eyes" / "take.json", "{}");
  EXPECT_TRUE(product->eye_status().take);

  const std::string unbuilt = std::string(vz::backend::kNotAvailableText);
  Answer begin = run("eye_take_begin");
  EXPECT_EQ(begin.body, "the camera engine hasn't started yet");  // no engine runs here
  EXPECT_EQ(run("eye_take_mark", {{"kind", "camera"}}).body, vz::backend::kNoEyeTakeText);
  EXPECT_EQ(run("eye_take_end").body, vz::backend::kNoEyeTakeText);
  EXPECT_EQ(run("eye_take_keep", {{"keep", true}}).body, vz::backend::kNoEyeTakeToKeepText);
  for (const char* name : {"eyes_open", "eyes_done"}) {
    Answer a = run(name);
    EXPECT_TRUE(a.ok) << name << ": " << a.body;
    EXPECT_EQ(a.body.find(unbuilt), std::string::npos) << name;
  }
}

// The trainer's tensor library costs a process half a second to load: it comes in with a training.
TEST_F(ProductEyes, TheTensorLibraryStaysOutOfTheProcessUntilATrainingBegins) {
  auto product = use_product(false);
  EXPECT_TRUE(run("eyes_open").ok);
  EXPECT_FALSE(vz::test::library_mapped("libtorch_cpu.so"));
}

TEST_F(ProductEyes, DeletingWithTheCloudOffStopsTheRecorderAndAsksNobody) {
  auto product = use_product(false);
  fill_recordings();
  ASSERT_TRUE(product->delete_recordings());
  expect_all_gone();
  EXPECT_TRUE(stub.api.requests().empty());
}

TEST_F(ProductEyes, DeletingWithTheCloudOnAsksTheServiceEachTimeAndRemembersItsRefusal) {
  auto product = use_product(true);
  fill_recordings();
  ASSERT_TRUE(product->delete_recordings());
  expect_all_gone();
  EXPECT_FALSE(fs::exists(recordings() / "voice_ledger.json"));
  ASSERT_TRUE(product->delete_recordings());
  EXPECT_EQ(stub.api_requests("DELETE", "/v1/me/recordings").size(), 2u);
  // The uploader runs again afterwards.
  EXPECT_FALSE(uploader->hold.load());
  EXPECT_FALSE(uploader->status().status);
  EXPECT_TRUE(uploader->busy.try_lock());
  uploader->busy.unlock();

  // A refusal is remembered, so that the service's copies go later.
  fill_recordings();
  stub.queue_api("DELETE", "/v1/me/recordings", vz::test::Canned{503, R"({"error":"down for a while"})"});
  auto refused = product->delete_recordings();
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(*refused, vz::collect::CloudCopies::kLater);
  expect_all_gone();
  EXPECT_TRUE(fs::exists(recordings() / "cloud_deletion.json"));
  EXPECT_FALSE(uploader->hold.load());
  ASSERT_TRUE(product->delete_recordings());
  EXPECT_FALSE(fs::exists(recordings() / "cloud_deletion.json")) << "done once the service answers";
}

TEST_F(ProductEyes, WhileTheServiceIsAskedTheUploaderWaitsAndEverythingLocalIsGone) {
  auto product = use_product(true);
  fill_recordings();
  stub.queue_api("DELETE", "/v1/me/recordings", vz::test::Canned{.status = 200, .body = "{}", .hold_headers = true});
  auto deleting = std::async(std::launch::async, [&] { return product->delete_recordings(); });
  for (int i = 0; i < 1000 && stub.api_requests("DELETE", "/v1/me/recordings").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(stub.api_requests("DELETE", "/v1/me/recordings").size(), 1u);
  EXPECT_TRUE(uploader->hold.load());
  EXPECT_EQ(uploader->status().status, "paused by the app");
  EXPECT_FALSE(uploader->busy.try_lock());
  EXPECT_FALSE(fs::exists(recordings() / "voice_ledger.json"));
  expect_all_gone();
  stub.api.release();
  EXPECT_TRUE(deleting.get());
  EXPECT_FALSE(uploader->hold.load());
  EXPECT_TRUE(uploader->busy.try_lock());
  uploader->busy.unlock();
}

TEST_F(ProductEyes, ADeletionStopsARunningTraining) {
  auto product = use_product(false);
  fill_recordings();
  fs::remove(data() / "eyes" / "eye_contact_personal.onnx");
  write_text(dir.path() / "resources" / "models" / "eye_personal.safetensors", "");
  // The trainer isn't built: its start logs and gives the status back; the deletion wins anyway.
  product->eye_train_if_needed([] { return false; });
  ASSERT_TRUE(product->delete_recordings());
  for (int i = 0; i < 200 && product->eye_status().training; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(product->eye_status(), vz::backend::EyeStatus{});
  expect_all_gone();
}

// The service refusing the deletion (or not reached) changes nothing of what goes here; its part
// is remembered and sent with the next sign-in.
TEST_F(ProductEyes, TheDeleteCommandClearsEverythingHereWhenTheServiceRefusesAndAsksItAgainAtTheNextSignIn) {
  auto product = use_product(true);
  fill_recordings();
  write_text(dir.path() / "look_target.png", "png");
  write_text(dir.path() / "describe.jsonl", "{}\n");
  edit([](AppState& s) {
    s.onboard.recorded = true;
    s.hair.step = HairStep::kNextCall;
    s.hair.recorded_s = 12;
  });
  stub.queue_api("DELETE", "/v1/me/recordings", vz::test::Canned{503, R"({"error":"down"})"});
  Answer later = run("delete_recordings");
  EXPECT_TRUE(later.ok) << later.body;
  EXPECT_EQ(later.body, R"({"local":"deleted","cloud":"later"})");
  expect_all_gone();
  EXPECT_FALSE(state().onboard.recorded);
  EXPECT_EQ(state().hair.recorded_s, 0);
  EXPECT_FALSE(fs::exists(dir.path() / "look_target.png"));
  EXPECT_FALSE(fs::exists(dir.path() / "describe.jsonl"));
  EXPECT_EQ(stub.api_requests("DELETE", "/v1/me/recordings").size(), 1u);

  ASSERT_TRUE(product->sign_out());
  auto in = product->sign_in("me@example.com", "000000");
  ASSERT_TRUE(in) << in.error();
  EXPECT_EQ(stub.api_requests("DELETE", "/v1/me/recordings").size(), 2u);
  EXPECT_FALSE(fs::exists(recordings() / "cloud_deletion.json"));
}

// Signed out, what is on this computer goes all the same (recordings, stills, the coach's words,
// look targets, jobs and flags), and the answer says the service's copies wait for a sign-in.
TEST_F(ProductEyes, DeletingWhileSignedOutDoesEverythingLocalAndSaysTheCloudWaitsForASignIn) {
  struct Row {
    const char* name;
    bool cloud_on;
    bool signed_in;
    const char* answer;
  };
  for (const Row& row : {Row{"signed out", true, false, R"({"local":"deleted","cloud":"after_sign_in"})"},
                         Row{"signed in", true, true, R"({"local":"deleted","cloud":"deleted"})"},
                         Row{"cloud off", false, false, R"({"local":"deleted","cloud":"none"})"}}) {
    SCOPED_TRACE(row.name);
    auto product = use_product(row.cloud_on, row.signed_in);
    fill_recordings();
    write_text(dir.path() / "look_target.png", "png");
    write_text(dir.path() / "describe.jsonl", "{}\n");
    edit([](AppState& s) {
      s.onboard.recorded = true;
      s.hair.step = HairStep::kNextCall;
      s.hair.recorded_s = 12;
    });
    const std::size_t asked = stub.api_requests("DELETE", "/v1/me/recordings").size();
    Answer deleted = run("delete_recordings");
    EXPECT_TRUE(deleted.ok) << deleted.body;
    EXPECT_EQ(deleted.body, row.answer);
    expect_all_gone();
    EXPECT_FALSE(state().onboard.recorded);
    EXPECT_EQ(state().hair.step, HairStep::kIdle);
    EXPECT_EQ(state().hair.recorded_s, 0);
    EXPECT_FALSE(fs::exists(dir.path() / "look_target.png"));
    EXPECT_FALSE(fs::exists(dir.path() / "describe.jsonl"));
    EXPECT_EQ(stub.api_requests("DELETE", "/v1/me/recordings").size(), asked + (row.signed_in && row.cloud_on ? 1 : 0));
    EXPECT_EQ(fs::exists(recordings() / "cloud_deletion.json"), row.cloud_on && !row.signed_in);
    if (row.cloud_on && !row.signed_in) {
      // The service's copies go as soon as someone signs in again.
      auto in = product->sign_in("me@example.com", "000000");
      ASSERT_TRUE(in) << in.error();
      EXPECT_EQ(stub.api_requests("DELETE", "/v1/me/recordings").size(), asked + 1);
      EXPECT_FALSE(fs::exists(recordings() / "cloud_deletion.json"));
      ASSERT_TRUE(product->sign_out());
    }
  }
}

}  // namespace
}  // namespace vz::app
