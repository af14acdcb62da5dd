// The threads of a running engine carry the names the map of desktop/ (desktop/README.md) gives
// them: a video run with the virtual camera fed, its threads read from /proc/self/task as the
// kernel keeps their names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "engine_fixtures.h"
#include "fakes/fake_capture.h"
#include "fakes/fake_neighbours.h"
#include "vz/engine/run.h"
#include "vz/test/temp_dir.h"

namespace vz::engine {
namespace {

using namespace std::chrono_literals;

std::string first_line(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The first column of the table under "## Threads".
std::set<std::string> map_thread_names() {
  std::ifstream in(std::filesystem::path(VZ_SOURCE_DIR) / "desktop" / "README.md");
  std::set<std::string> names;
  bool in_section = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("## ")) {
      in_section = line == "## Threads";
    } else if (in_section && line.starts_with("| `")) {
      const auto end = line.find('`', 3);
      if (end != std::string::npos) names.insert(line.substr(3, end - 3));
    }
  }
  return names;
}

// The names of this process's threads now; a thread that ends while it is read is left out.
std::set<std::string> task_names() {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::string name = first_line(task.path() / "comm");
    if (!name.empty()) names.insert(std::move(name));
  }
  return names;
}

TEST(ThreadMapTest, AVideoRunsThreadsAreTheMapsThreads) {
  const std::set<std::string> listed = map_thread_names();
  ASSERT_FALSE(listed.empty()) << "no thread table in desktop/README.md";
  // The test's own threads, and those it starts here, carry the program's name.
  const std::string own = first_line("/proc/self/task/" + std::to_string(getpid()) + "/comm");

  test::FakeNeighbours fakes;
  fakes.vcam_present = true;
  vz::test::TempDir dir;
  const auto file = dir.path() / "run.mkv";
  ASSERT_EQ(test::make_video(file, "testsrc2=size=64x48:rate=30", 300), "");
  EngineConfig config;
  config.models_dir = test::kModels;
  config.camera = "file:" + file.string();
  EngineWaits waits;
  waits.retry = 20ms;
  waits.poll = 20ms;
  auto engine = std::make_shared<Engine>(config, fakes.make(), std::make_shared<test::FakeCaptureBackend>(), waits);
  auto tracker = load_face_models(test::kModels);
  ASSERT_TRUE(tracker) << tracker.error().message;
  auto head = HeadDetector::load(test::kModels / "head_n.onnx");
  ASSERT_TRUE(head) << head.error().message;
  RunContext context{engine, std::move(*tracker), std::move(*head), {}, {}};
  *engine->renderer.lock().value() = LookRenderer(engine->neighbours);
  engine->set_flag(true);
  std::jthread camera([&](std::stop_token stop) { camera_thread(context, stop); });
  std::jthread preview([engine](std::stop_token stop) { frame_out(engine, stop); });

  // The stage threads, their helpers, the video's reader and the virtual camera's feeder live as
  // long as the run.
  const std::set<std::string> wanted = {"vz-track", "vz-head",   "vz-hair", "vz-occluder",
                                        "vz-face",  "vz-editor", "vcam",    "vz-video-read"};
  std::set<std::string> seen;
  for (int i = 0; i < 2000 && !std::includes(seen.begin(), seen.end(), wanted.begin(), wanted.end()); ++i) {
    seen.merge(task_names());
    std::this_thread::sleep_for(5ms);
  }
  fakes.vcam_poll_answer = 0;
  engine->set_flag(false);
  camera.request_stop();
  camera.join();
  preview.request_stop();
  preview.join();

  for (const std::string& name : wanted) EXPECT_TRUE(seen.contains(name)) << name << " never ran";
  seen.erase(own);
  for (const std::string& name : seen) EXPECT_TRUE(listed.contains(name)) << name << " has no row in the map";
}

}  // namespace
}  // namespace vz::engine
