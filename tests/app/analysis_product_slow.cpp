// The analysis commands on the product's backend with the shipped face models: a file camera
// playing a generated video, the commands answered through call().
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "astronaut_video.h"
#include "engine_fixtures.h"
#include "fakes/cmd_fakes.h"
#include "vz/app/shell/setup.h"
#include "vz/core/fluent.h"
#include "vz/test_graph/gpu_env.h"

namespace vz::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vz::core::Json;

struct ProductAnalysis : test::CmdFixture {
  // The product backend playing `video` as its camera, started as the open window starts it.
  std::shared_ptr<Backend> play(const fs::path& video) {
    vz::test_graph::pin_lavapipe();
    BackendInputs inputs;
    inputs.camera = "file:" + video.string();
    inputs.models_dir = VZ_PRODUCT_MODELS_DIR;
    inputs.cache_dir = dir.path() / "cache";
    inputs.data_dir = dir.path() / "data";
    inputs.eyes_dir = inputs.data_dir / "eyes";
    auto product = make_product_backend(inputs);
    handle->app->backend = product;
    product->set_window_open(true);
    product->set_enabled(true);
    product->start_engine_if_stopped();
    return product;
  }

  // Asks until an answer other than "the camera isn't running" comes, or the time is up.
  Answer ask_until_the_camera_runs(std::string_view command, const Json& args, std::chrono::seconds limit) {
    const std::string camera_off = vz::core::t("cloud-camera-off");
    const auto end = std::chrono::steady_clock::now() + limit;
    Answer a = run(command, args);
    while (!a.ok && a.body == camera_off && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(200ms);
      a = run(command, args);
    }
    return a;
  }

  ~ProductAnalysis() override {
    if (handle && handle->app->backend) handle->app->backend->set_window_open(false);
  }
};

TEST_F(ProductAnalysis, AFaceOnTheCameraGivesTheWholeReportAndTheCommandsAreBuilt) {
  const fs::path video = dir.path() / "astronaut.mp4";
  ASSERT_EQ(engine::test::make_astronaut_video(video), "");
  play(video);

  // The tracker may need a few frames before the face is found; a no-face answer is retried too.
  const std::string no_face = vz::core::t("chat-no-face");
  const auto end = std::chrono::steady_clock::now() + 60s;
  Answer a = ask_until_the_camera_runs("analyze_face", Json{{"profile", "feminine"}}, 60s);
  while (!a.ok && a.body == no_face && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(200ms);
    a = run("analyze_face", Json{{"profile", "feminine"}});
  }
  ASSERT_TRUE(a.ok) << a.body;
  const Json body = Json::parse(a.body);
  const Json& analysis = body["analysis"];
  ASSERT_TRUE(analysis["metrics"].is_array()) << a.body.substr(0, 400);
  EXPECT_EQ(analysis["metrics"].size(), 26u);
  EXPECT_EQ(analysis["profile"], "feminine");
  EXPECT_EQ(analysis["presets"].size(), 4u);
  for (const Json& m : analysis["metrics"]) {
    const std::string status = m["status"].get<std::string>();
    EXPECT_TRUE(status == "in_range" || status == "near" || status == "adjust") << m.dump();
  }
  EXPECT_TRUE(body["before"].is_string());
  EXPECT_TRUE(body["after"].is_string());

  // Neither command of the analysis is a stand-in on the product.
  const std::string unbuilt(vz::backend::kNotAvailableText);
  Answer breakdown = run("preview_breakdown", Json{{"sliders", Json{{"face.nose.tip", 20}}}});
  EXPECT_TRUE(breakdown.ok) << breakdown.body;
  for (const Answer& answer : {a, breakdown}) EXPECT_EQ(answer.body.find(unbuilt), std::string::npos) << answer.body;
}

TEST_F(ProductAnalysis, ABlackCameraAnswersThatNoFaceIsInThePicture) {
  const fs::path video = dir.path() / "black.mkv";
  ASSERT_EQ(engine::test::make_video(video, "color=c=black:size=320x240:rate=30", 150), "");
  play(video);

  Answer a = ask_until_the_camera_runs("analyze_face", Json::object(), 60s);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.body, vz::core::t("chat-no-face"));
}

}  // namespace
}  // namespace vz::app
