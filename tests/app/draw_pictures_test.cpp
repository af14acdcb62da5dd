#include "vz/app/pictures/draw_pictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "fakes/fake_clouds.h"
#include "vz/core/fluent.h"
#include "vz/test/temp_dir.h"

namespace vz::app {
namespace {

using vz::core::t;
using Bytes = std::vector<std::uint8_t>;

// Answers each (job, pass) from a script; logs every request.
struct ScriptedService {
  std::mutex mutex;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::expected<DrawnPicture, std::string>> script;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> asked;  // (index, seed offset)
  bool throw_on_job_0 = false;

  PictureRequest request() {
    return [this](const PictureJob&, std::uint64_t index, std::uint64_t offset,
                  vz::collect::AiCloud&) -> std::expected<DrawnPicture, std::string> {
      std::lock_guard lock(mutex);
      asked.emplace_back(index, offset);
      if (throw_on_job_0 && index == 0 && offset == 0) throw std::runtime_error("worker failed");
      auto found = script.find({index, offset});
      if (found != script.end()) return found->second;
      return DrawnPicture{Bytes{static_cast<std::uint8_t>(index)}, 0.25};
    };
  }
};

struct DrawPictures : ::testing::Test {
  vz::test::TempDir dir;
  std::shared_ptr<test::FakeAiCloud> cloud = std::make_shared<test::FakeAiCloud>();
  Describer describer{dir.path(), cloud, false};
  ScriptedService service;
  std::vector<PictureJob> jobs = std::vector<PictureJob>(3);
  DrawClock clock{[n = std::make_shared<int>(0)] {
                    return std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(1500 * (*n)++);
                  },
                  [] { return std::uint64_t{1766000000}; }};

  std::string log() {
    std::ifstream in(dir.path() / "describe.jsonl");
    return {std::istreambuf_iterator<char>(in), {}};
  }
  auto draw(std::vector<PictureJob> list) {
    return draw_pictures(describer, list, {{"face.jaw", -20, "softer jaw", "jaw"}}, "approve", service.request(),
                         clock);
  }
};

TEST_F(DrawPictures, EmptyListAsksNothing) {
  Describer off(dir.path(), cloud, true);
  auto none = draw_pictures(off, {}, {}, "approve", service.request(), clock);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(log(), "");
  EXPECT_EQ(draw_pictures(off, jobs, {}, "approve", service.request(), clock).error(), t("chat-off"));
}

TEST_F(DrawPictures, OnlyFailedJobsAreRetriedOnceWithAnotherSeed) {
  service.script[{2, 0}] = std::unexpected(std::string("busy"));
  service.script[{1, 0}] = std::unexpected(std::string("first failure"));
  service.script[{1, 7}] = std::unexpected(std::string("second failure"));
  auto drawn = draw(jobs);
  ASSERT_TRUE(drawn);
  ASSERT_EQ(drawn->size(), 3u);
  EXPECT_EQ((*drawn)[0], Bytes{0});
  EXPECT_EQ((*drawn)[1].error(), "first failure");
  EXPECT_EQ((*drawn)[2], Bytes{2});
  // The retries run at once on their own threads: they may ask in either order.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> again(service.asked.begin() + 3, service.asked.end());
  std::sort(again.begin(), again.end());
  EXPECT_EQ(again, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 7}, {2, 7}}));
  EXPECT_EQ(
      log(),
      R"({"t":1766000000,"kind":"approve","ms":1500,"usd":0.5,"transforms":[{"id":"face.jaw","amount":-20,"text":"softer jaw","region":"jaw"}],"missing":["first failure"]})"
      "\n");
}

TEST_F(DrawPictures, RefusalsStopTheCall) {
  service.script[{0, 0}] = std::unexpected(t("chat-slow"));
  EXPECT_EQ(draw(jobs).error(), t("chat-slow"));
  service.script.clear();
  EXPECT_TRUE(draw(jobs));  // not latched: asked again

  service.script[{0, 0}] = std::unexpected(t("chat-cap"));
  const std::size_t asked = service.asked.size();
  const std::string before = log();
  EXPECT_EQ(draw(jobs).error(), t("chat-cap"));
  EXPECT_EQ(log(), before);  // no usage line
  service.script.clear();
  EXPECT_EQ(draw(jobs).error(), t("chat-cap"));  // latched: nothing sent
  EXPECT_EQ(service.asked.size(), asked + 3);

  cloud->signed_on = false;
  Describer signed_out(dir.path(), cloud, false);
  EXPECT_EQ(draw_pictures(signed_out, jobs, {}, "approve", service.request(), clock).error(), t("chat-off"));
}

TEST_F(DrawPictures, AllFailingAndAThrowingWorker) {
  service.throw_on_job_0 = true;
  for (std::uint64_t i : {1, 2}) {
    service.script[{i, 0}] = std::unexpected(std::string("no"));
    service.script[{i, 7}] = std::unexpected(std::string("no"));
  }
  service.script[{0, 7}] = std::unexpected(std::string("still no"));
  auto drawn = draw(jobs);
  ASSERT_TRUE(drawn);
  EXPECT_EQ((*drawn)[0].error(), t("chat-one-didnt-come"));
  EXPECT_EQ((*drawn)[1].error(), "no");
  EXPECT_NE(log().find(R"("usd":0.0,)"), std::string::npos);
  EXPECT_NE(log().find(R"("missing":[")" + t("chat-one-didnt-come") + R"(","no","no"])"), std::string::npos);
}

TEST_F(DrawPictures, ConcurrentUsageLinesStayWhole) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int n = 0; n < 50; ++n) {
        describer.append_describe_log(vz::core::Json{{"thread", i}, {"pad", std::string(300, 'x')}});
      }
    });
  }
  for (auto& th : threads) th.join();
  std::ifstream in(dir.path() / "describe.jsonl");
  int lines = 0;
  for (std::string line; std::getline(in, line); ++lines) ASSERT_TRUE(vz::core::parse_json(line)) << line;
  EXPECT_EQ(lines, 400);
}

}  // namespace
}  // namespace vz::app
