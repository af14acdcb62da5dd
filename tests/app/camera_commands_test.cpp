// The camera, engine and consent, microphone and diagnostics commands through call() on the
// recording backend.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <limits>
#include <thread>

#include "fakes/cmd_fakes.h"
#include "vz/app/devices/mic_ext.h"
#include "vz/graph/renderer_choice.h"
#include "vz/app/devices/call_codec.h"

namespace vz::app {
namespace {

using namespace std::chrono_literals;
using test::CmdFixture;
using vz::core::Json;

class CameraCommands : public CmdFixture {
 protected:
  std::size_t count(const std::string& name) {
    auto names = backend->call_names();
    return static_cast<std::size_t>(std::ranges::count(names, name));
  }
  std::vector<std::optional<std::string>> choices() {
    std::lock_guard lock(backend->mutex);
    return backend->camera_choices;
  }
};

TEST_F(CameraCommands, SelectCameraPassesDefaultAsNoneAndStoresTheTextAsSent) {
  for (const char* id : {"cam-1", "Default", "default ", "default"}) {
    Answer a = run("select_camera", Json{{"id", id}});
    ASSERT_TRUE(a.ok) << a.body;
    EXPECT_EQ(Json::parse(a.body)["camera"], id);
    EXPECT_EQ(state().camera, id);
  }
  EXPECT_EQ(choices(), (std::vector<std::optional<std::string>>{"cam-1", "Default", "default ", std::nullopt}));
}

TEST_F(CameraCommands, ARefusedCameraChangesNothingAndAnswersTheRefusal) {
  edit([](AppState& s) { s.camera = "cam-1"; });
  backend->select_camera_answer = [](const std::optional<std::string>& id) -> vz::backend::TextResult {
    return std::unexpected("no camera with id " + id.value_or("?"));
  };
  const std::size_t before = events();
  Answer a = run("select_camera", Json{{"id", "cam-9"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.body, "no camera with id cam-9");
  EXPECT_EQ(state().camera, "cam-1");
  EXPECT_EQ(events(), before);
  EXPECT_EQ(run("select_camera", Json::object()).body,
            "invalid args `id` for command `select_camera`: command select_camera missing required key id");
}

TEST_F(CameraCommands, RacingSelectionsLeaveTheAppOnTheCameraTheBackendGotLast) {
  backend->hold("select_camera");
  auto first = std::async(std::launch::async, [&] { return run("select_camera", Json{{"id", "a"}}); });
  backend->await_waiting("select_camera");
  auto second = std::async(std::launch::async, [&] { return run("select_camera", Json{{"id", "b"}}); });
  std::this_thread::sleep_for(50ms);
  // The second waits for the first to finish with the App, not inside the backend.
  EXPECT_EQ(choices().size(), 1u);
  backend->release("select_camera");
  EXPECT_TRUE(first.get().ok);
  EXPECT_TRUE(second.get().ok);
  ASSERT_EQ(choices().size(), 2u);
  EXPECT_EQ(state().camera, *choices().back());
}

TEST_F(CameraCommands, RetryCameraRepeatsTheStoredChoiceWithoutAPush) {
  const std::size_t before = events();
  Answer a = run("retry_camera");
  ASSERT_TRUE(a.ok) << a.body;
  EXPECT_EQ(a.body, "null");
  edit([](AppState& s) { s.camera = "cam-2"; });
  EXPECT_TRUE(run("retry_camera").ok);
  EXPECT_EQ(choices(), (std::vector<std::optional<std::string>>{std::nullopt, "cam-2"}));
  EXPECT_EQ(events(), before);
  backend->select_camera_answer = [](const std::optional<std::string>&) -> vz::backend::TextResult {
    return std::unexpected(std::string("the camera is busy"));
  };
  EXPECT_EQ(run("retry_camera").body, "the camera is busy");
}

TEST_F(CameraCommands, RefreshCamerasReplacesTheListAndKeepsTheChoice) {
  edit([](AppState& s) { s.camera = "gone"; });
  backend->camera_list = {{"c1", "One"}, {"c2", "Two"}};
  Answer a = run("refresh_cameras");
  ASSERT_TRUE(a.ok) << a.body;
  EXPECT_EQ(Json::parse(a.body)["cameras"], Json::parse(R"([{"id":"c1","name":"One"},{"id":"c2","name":"Two"}])"));
  EXPECT_EQ(state().camera, "gone");
}

TEST_F(CameraCommands, CallQualityReadsNumbersAndWordsAndAppliesEveryTime) {
  struct Row {
    Json quality;
    std::uint8_t step;
  };
  const Row rows[] = {{7.5, 8},   {-3, 0},       {40, 16},     {16, 16}, {std::numeric_limits<double>::quiet_NaN(), 8},
                      {"low", 0}, {"medium", 8}, {"high", 16}, {8, 8}};
  std::size_t applied = 0;
  for (const Row& row : rows) {
    Answer a = run("set_call_quality", Json{{"quality", row.quality}});
    ASSERT_TRUE(a.ok) << row.quality.dump() << ": " << a.body;
    EXPECT_EQ(state().settings.call_quality, row.step) << row.quality.dump();
    EXPECT_EQ(Json::parse(a.body)["settings"]["callQuality"], row.step);
    ++applied;  // the same step twice in a row (8, 8) still applies
    std::lock_guard lock(backend->mutex);
    ASSERT_EQ(backend->call_quality_calls.size(), applied);
    EXPECT_EQ(backend->call_quality_calls.back(), call_quality_values(row.step).vcam_width);
    EXPECT_EQ(backend->preview_sinks.back().first, call_quality_values(row.step).preview_width);
  }
  EXPECT_EQ(run("set_call_quality", Json{{"quality", "Medium"}}).body,
            "invalid args `quality` for command `set_call_quality`: call quality Medium: a step 0-16 or low / "
            "medium / high");
  EXPECT_EQ(run("set_call_quality", Json{{"quality", true}}).body,
            "invalid args `quality` for command `set_call_quality`: data did not match any variant of untagged "
            "enum Raw");
  EXPECT_EQ(state().settings.call_quality, 8);
  auto infinite = run("set_call_quality", Json{{"quality", -std::numeric_limits<double>::infinity()}});
  ASSERT_TRUE(infinite.ok) << infinite.body;
  ++applied;
  std::lock_guard lock(backend->mutex);
  EXPECT_EQ(backend->call_quality_calls.size(), applied);
}

TEST_F(CameraCommands, SetEnabledWithTheStoredValueEmitsButLeavesTheEngineAlone) {
  const bool stored = state().enabled;
  const std::size_t before = events();
  ASSERT_TRUE(run("set_enabled", Json{{"enabled", stored}}).ok);
  EXPECT_GT(events(), before);
  EXPECT_EQ(count("set_enabled"), 0u);
  ASSERT_TRUE(run("set_enabled", Json{{"enabled", !stored}}).ok);
  std::lock_guard lock(backend->mutex);
  EXPECT_EQ(backend->enabled_calls, std::vector<bool>{!stored});
}

TEST_F(CameraCommands, EyeContactAndPreviewFlagReachTheEngine) {
  ASSERT_TRUE(run("set_eye_contact", Json{{"on", true}}).ok);
  EXPECT_TRUE(state().settings.eye_contact);
  EXPECT_GE(count("set_look_params"), 1u);

  const std::size_t before = events();
  Answer a = run("set_preview_active", Json{{"active", false}});
  EXPECT_EQ(a.body, "null");
  EXPECT_EQ(events(), before);
  std::lock_guard lock(backend->mutex);
  EXPECT_EQ(backend->window_open_calls, std::vector<bool>{false});
}

TEST_F(CameraCommands, ImproveStartsTheModelThreadOnlyForASignedInFirstAnswer) {
  auto engine_starts_within = [&](std::chrono::milliseconds wait) {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end && count("start_engine_if_stopped") == 0)
      std::this_thread::sleep_for(5ms);
    return count("start_engine_if_stopped");
  };
  // Signed out: the flags change, no thread.
  ASSERT_TRUE(run("set_improve", Json{{"on", false}}).ok);
  AppState s = state();
  EXPECT_FALSE(s.settings.improve);
  EXPECT_TRUE(s.settings.improve_asked);
  EXPECT_FALSE(s.settings.improve_voice);
  EXPECT_EQ(count("request_mic_access"), 0u);
  EXPECT_EQ(engine_starts_within(100ms), 0u);

  // Signed in, but already asked: still no thread.
  edit([](AppState& st) { st.signed_in = true; });
  ASSERT_TRUE(run("set_improve", Json{{"on", true}}).ok);
  EXPECT_EQ(count("request_mic_access"), 1u);
  EXPECT_EQ(engine_starts_within(100ms), 0u);

  // Signed in and asked for the first time: the thread starts the engine.
  edit([](AppState& st) { st.settings.improve_asked = false; });
  ASSERT_TRUE(run("set_improve", Json{{"on", true}}).ok);
  EXPECT_TRUE(state().settings.improve_voice);
  EXPECT_EQ(engine_starts_within(5s), 1u);
}

TEST_F(CameraCommands, SelectingTheSameMicrophoneStillRestartsTheFeed) {
  edit([](AppState& s) {
    s.microphone = "mic-1";
    s.mic_poor = true;
  });
  const std::uint64_t generation = MIC_FEED_GENERATION.load();
  Answer a = run("select_microphone", Json{{"id", "mic-1"}});
  ASSERT_TRUE(a.ok) << a.body;
  EXPECT_EQ(MIC_FEED_GENERATION.load(), generation + 1);
  EXPECT_FALSE(state().mic_poor);
  EXPECT_EQ(Json::parse(a.body)["micPoor"], false);
  ASSERT_TRUE(run("select_microphone", Json{{"id", "default"}}).ok);
  EXPECT_EQ(state().microphone, "default");
  EXPECT_TRUE(run("refresh_microphones").ok);
}

TEST_F(CameraCommands, StatsBeforeAnyReportAndFromAReport) {
  Answer empty = run("get_stats");
  ASSERT_TRUE(empty.ok) << empty.body;
  EXPECT_EQ(Json::parse(empty.body),
            Json::parse(R"({"stages":[],"totalMs":0,"budgetMs":50,"p95Ms":0,"fps":0,"live":false,"renderer":null})"));

  using vz::engine::CameraStatus;
  vz::engine::EngineHealth report;
  report.stages = {{"Look Blend", 3.25f, 9.0f}, {"track", 0.04f, 0.1f}};
  report.delivery_p50_ms = 12.34f;
  report.delivery_p95_ms = 20.05f;
  report.fps = 29.97f;
  report.camera_status = CameraStatus{CameraStatus::Kind::kRunning, ""};
  **handle->app->engine_status.lock() = report;
  Answer a = run("get_stats");
  ASSERT_TRUE(a.ok) << a.body;
  EXPECT_EQ(a.body,
            R"({"stages":[{"id":"look-blend","label":"Look Blend","ms":3.3},{"id":"track","label":"track","ms":0.0}],)"
            R"("totalMs":12.3,"budgetMs":50,"p95Ms":20.0,"fps":29.97,"live":true,"renderer":null})");

  for (auto [status, fps, live] : {std::tuple{CameraStatus{CameraStatus::Kind::kPaused, ""}, 30.0f, true},
                                   std::tuple{CameraStatus{CameraStatus::Kind::kRunning, ""}, 0.0f, false},
                                   std::tuple{CameraStatus::failed("x"), 30.0f, false}}) {
    report.camera_status = status;
    report.fps = fps;
    **handle->app->engine_status.lock() = report;
    EXPECT_EQ(Json::parse(run("get_stats").body)["live"], live);
  }
}

// Once the look renderer was built the stats say which one draws: on this machine the CPU one.
TEST_F(CameraCommands, StatsNameTheRendererOnceOneWasBuilt) {
  EXPECT_TRUE(Json::parse(run("get_stats").body)["renderer"].is_null());
  ASSERT_TRUE(vz::graph::make_chosen_sink());
  const auto choice = vz::graph::renderer_choice_made();
  ASSERT_TRUE(choice);
  EXPECT_EQ(Json::parse(run("get_stats").body)["renderer"], choice->text);
}

TEST_F(CameraCommands, TheInertHooksAnswerTheirFixedValues) {
  EXPECT_EQ(run("bench").body, "false");
  EXPECT_EQ(run("preview_report", Json{{"text", "anything"}}).body, "null");
  Answer missing = run("preview_report");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.body,
            "invalid args `text` for command `preview_report`: command preview_report missing required key text");
}

TEST_F(CameraCommands, NoneOfTheseCommandsIsAnUnbuiltStub) {
  for (const char* name : {"refresh_cameras", "select_camera", "retry_camera", "set_enabled", "set_eye_contact",
                           "set_improve", "set_call_quality", "set_preview_active", "refresh_microphones",
                           "select_microphone", "get_stats", "preview_report", "bench"}) {
    Answer a = run(name);
    EXPECT_EQ(a.body.find("is not available yet"), std::string::npos) << name << ": " << a.body;
  }
}

}  // namespace
}  // namespace vz::app
