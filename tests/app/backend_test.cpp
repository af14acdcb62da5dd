// The app's backend doubles: the fake logs every call with its thread, the other names of an
// operation reach that operation, and the stand-in never claims work it did not do.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "fakes/fakes.h"
#include "vz/app/shell/engineless_backend.h"
#include "vz/backend/real_backend.h"

namespace vz::app {
namespace {

using test::FakeBackend;

// The product backend is one of the app's backends.
static_assert(std::is_base_of_v<Backend, vz::backend::RealBackend>);

TEST(FakeBackend, OtherNamesReachTheirOperations) {
  struct Row {
    const char* alias;
    std::function<void(Backend&)> call;
    std::vector<std::string> logged;
  };
  const std::vector<Row> rows = {
      {"set_window_shown", [](Backend& b) { b.set_window_shown(true); }, {"set_window_open"}},
      {"set_frame_callback", [](Backend& b) { b.set_frame_callback({}); }, {"set_frame_sink"}},
      {"set_student_model", [](Backend& b) { (void)b.set_student_model(std::nullopt); }, {"set_face_model"}},
      {"is_signed_in", [](Backend& b) { (void)b.is_signed_in(); }, {"signed_in"}},
      {"is_mock", [](Backend& b) { (void)b.is_mock(); }, {"wants_shape_model"}},
      {"use_camera", [](Backend& b) { (void)b.use_camera("c1"); }, {"select_camera"}},
      {"engine_report", [](Backend& b) { (void)b.engine_report(); }, {"health"}},
      {"analyze_frame", [](Backend& b) { (void)b.analyze_frame({}, 0); }, {"face_analysis"}},
      {"begin_segment", [](Backend& b) { b.begin_segment("n", "t", {}); }, {"shot_begin"}},
      {"set_output_width", [](Backend& b) { b.set_output_width(16); }, {"set_call_quality"}},
      {"set_shot", [](Backend& b) { b.set_shot(std::nullopt); }, {"note_shot"}},
      {"local_folder", [](Backend& b) { (void)b.local_folder(); }, {"recordings_dir_when_offline"}},
      {"delete_all_recordings", [](Backend& b) { (void)b.delete_all_recordings(); }, {"delete_recordings"}},
      {"has_onboard_recording", [](Backend& b) { (void)b.has_onboard_recording(); }, {"has_onboard_recordings"}},
      {"start_eye_take", [](Backend& b) { (void)b.start_eye_take(); }, {"eye_take_begin"}},
      {"mark_eye_take",
       [](Backend& b) { (void)b.mark_eye_take(vz::engine::SegKind::kDot, std::nullopt, std::nullopt); },
       {"eye_take_mark"}},
      {"rewind_eye_take", [](Backend& b) { b.rewind_eye_take("last"); }, {"eye_take_rewind"}},
      {"end_eye_take", [](Backend& b) { (void)b.end_eye_take(); }, {"eye_take_end"}},
      {"keep_eye_take", [](Backend& b) { (void)b.keep_eye_take(false, {}); }, {"eye_take_keep"}},
      {"discard_eye_take", [](Backend& b) { b.discard_eye_take(); }, {"eye_take_discard"}},
      {"load_eye_result", [](Backend& b) { (void)b.load_eye_result(); }, {"eye_status"}},
      {"reload_eye_model", [](Backend& b) { b.reload_eye_model(); }, {"refresh_eye_model"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.alias);
    FakeBackend fake;
    row.call(fake);
    EXPECT_EQ(fake.call_names(), row.logged);
  }
}

TEST(FakeBackend, LogsTheCallingThread) {
  FakeBackend fake;
  fake.set_enabled(true);
  std::thread::id other;
  std::thread([&] {
    other = std::this_thread::get_id();
    (void)fake.cameras();
    fake.stop_recorder();
  }).join();
  std::lock_guard lock(fake.mutex);
  ASSERT_EQ(fake.log.size(), 3u);
  EXPECT_EQ(fake.log[0].name, "set_enabled");
  EXPECT_EQ(fake.log[0].thread, std::this_thread::get_id());
  EXPECT_EQ(fake.log[1].name, "cameras");
  EXPECT_EQ(fake.log[1].thread, other);
  EXPECT_EQ(fake.log[2].name, "stop_recorder");
  EXPECT_EQ(fake.log[2].thread, other);
  EXPECT_NE(other, std::this_thread::get_id());
}

// Without an engine nothing reports a success it did not earn; clearing the face model is fine.
TEST(StandinBackend, AnswersErrorsOrNeutralValues) {
  StandinBackend standin;
  EXPECT_TRUE(standin.cameras().empty());
  EXPECT_TRUE(standin.set_face_model(std::nullopt).has_value());
  EXPECT_EQ(standin.set_face_model("/tmp/face.model").error(), "face models are not available yet");
  EXPECT_EQ(standin.select_camera("c1").error(), vz::backend::kNotAvailableText);
  EXPECT_EQ(standin.sign_in("a@b.c", "123456").error(), vz::backend::kNotAvailableText);
  EXPECT_EQ(standin.eye_take_begin().error(), vz::backend::kNotAvailableText);
  EXPECT_FALSE(standin.signed_in());
  EXPECT_FALSE(standin.wants_shape_model());
  EXPECT_FALSE(standin.recordings_dir_when_offline().has_value());
}

}  // namespace
}  // namespace vz::app

namespace vz::app {
namespace {

// A held operation keeps its caller inside the backend while other calls go on.
TEST(FakeBackend, AHeldOperationWaitsForItsRelease) {
  test::FakeBackend fake;
  fake.hold("set_face_model");
  std::thread loader([&] { (void)fake.set_face_model("/m/face.model"); });
  fake.await_waiting("set_face_model");
  fake.set_enabled(false);
  {
    std::lock_guard lock(fake.mutex);
    EXPECT_TRUE(fake.face_models.empty());
    EXPECT_EQ(fake.enabled_calls, std::vector<bool>{false});
  }
  fake.release("set_face_model");
  loader.join();
  EXPECT_EQ(fake.call_names(), (std::vector<std::string>{"set_face_model", "set_enabled"}));
  std::lock_guard lock(fake.mutex);
  EXPECT_EQ(fake.face_models, std::vector<std::filesystem::path>{"/m/face.model"});
}

}  // namespace
}  // namespace vz::app
