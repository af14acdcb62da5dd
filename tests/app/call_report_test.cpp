// A call seen by the tick ends up in calls.json and, signed in, reaches the service: the tick's
// report goes through the product backend's report to the stub's POST /v1/calls, and the
// reported call leaves the log.
#include <gtest/gtest.h>

#include "cloud_stub.h"
#include "fakes/call_rig.h"
#include "vz/app/shell/setup.h"
#include "vz/collect/cloud/cloud.h"
#include "vz/collect/cloud/transfer.h"
#include "vz/collect/cloud/model_store.h"
#include "vz/core/json.h"

namespace vz::app {
namespace {

using test::CallRig;

TEST(CallReport, ACallOfTheVirtualCameraReachesTheService) {
  vz::test::CloudStub stub;
  CallRig rig;
  auto cloud = vz::collect::Cloud::open_for_tests(stub.base_url(), rig.dir.path(), vz::collect::CloudLimits{});
  cloud->replace_saved({cloud->base_url, stub.user_id, stub.token, "me@example.com"});
  BackendInputs inputs;
  inputs.cloud = cloud;
  inputs.cloud_uploader = std::make_shared<vz::collect::Uploader>(cloud);
  inputs.hair_models = vz::collect::look_models_dir(false, cloud, rig.dir.path());
  inputs.look_models = vz::collect::look_models_dir(true, cloud, rig.dir.path());
  inputs.data_dir = rig.dir.path();
  std::shared_ptr<Backend> product = make_product_backend(inputs);
  ASSERT_TRUE(product->cloud_ready());
  // The tick runs on the recording double; only the report goes to the product backend.
  rig.backend->is_cloud_ready = true;
  rig.backend->report_calls_answer = [product](const std::vector<vz::collect::Call>& calls) {
    return product->report_calls(calls);
  };
  rig.hold_threads = true;
  rig.run_reporter = true;

  // 25 s of the virtual camera in use, then the ticks until the call is closed.
  for (int i = 0; i < 50; ++i) rig.tick(0.5, true);
  for (int i = 0; i < 20 && rig.log().open; ++i) rig.tick(0.5, false);
  rig.app->store->flush();
  auto file = vz::core::parse_json(vz::test::read_text(rig.dir.path() / "calls.json"));
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ((*file)["open"], nullptr);
  ASSERT_EQ((*file)["done"].size(), 1u);
  EXPECT_EQ((*file)["done"][0]["seconds"], 29.5) << "the use and its grace ticks";
  const std::string id = (*file)["done"][0]["id"].get<std::string>();

  rig.tick(60, false);
  ASSERT_EQ(rig.held.size(), 1u) << "one report started";
  rig.held[0]();
  const auto posted = stub.api_requests("POST", "/v1/calls");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].header("Authorization"), "Bearer " + stub.token);
  auto body = vz::core::parse_json(posted[0].body);
  ASSERT_TRUE(body) << posted[0].body;
  EXPECT_NE(posted[0].body.find(id), std::string::npos) << posted[0].body;
  EXPECT_TRUE(rig.log().done.empty()) << "a reported call leaves the log";
  call_report_running().store(false);
}

// The report body as the tick starts it, on the recording double: what the service took leaves
// the log, anything else stays, and the in-flight flag is clear afterwards in every case.
struct ReportCase {
  const char* name;
  bool cloud_ready;
  std::optional<std::string> failure;
  std::size_t reported;  // calls that reached report_calls
  std::size_t left;      // calls in the log afterwards
  const char* log;
};

TEST(CallReport, OnlyTakenCallsLeaveTheLogAndTheFlagIsClearedEitherWay) {
  const std::vector<ReportCase> cases = {
      {"taken", true, std::nullopt, 3, 0, ""},
      {"signed out", false, std::nullopt, 0, 3, ""},
      {"refused", true, "server said 500: down", 3, 3, "Vesmor: calls: server said 500: down\n"},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.name);
    CallRig rig;
    {
      auto log = use_call_log(rig.app->store.get());
      for (int i = 0; i < 3; ++i) log->done.push_back(Call{"c" + std::to_string(i), 1.0, 30.0, 0, 0});
    }
    rig.backend->is_cloud_ready = c.cloud_ready;
    if (c.failure) {
      rig.backend->report_calls_answer = [&c](const std::vector<Call>&) -> vz::backend::TextResult {
        return std::unexpected(*c.failure);
      };
    }
    rig.run_reporter = true;
    testing::internal::CaptureStderr();
    rig.tick(0.5, false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.log);
    EXPECT_EQ(rig.count("call_reporter 3"), 1u);
    {
      std::lock_guard lock(rig.backend->mutex);
      EXPECT_EQ(rig.backend->reported.empty() ? 0u : rig.backend->reported[0].size(), c.reported);
    }
    EXPECT_EQ(rig.log().done.size(), c.left);
    EXPECT_FALSE(call_report_running().load());
  }
}

TEST(CallReport, ACallFinishedWhileTheReportTravelsStaysAndTheFileFollows) {
  CallRig rig;
  {
    auto log = use_call_log(rig.app->store.get());
    for (int i = 0; i < 2; ++i) log->done.push_back(Call{"c" + std::to_string(i), 1.0, 30.0, 0, 0});
  }
  rig.backend->is_cloud_ready = true;
  rig.backend->report_calls_answer = [&rig](const std::vector<Call>&) -> vz::backend::TextResult {
    auto log = use_call_log(rig.app->store.get());
    log->done.push_back(Call{"late", 5.0, 40.0, 0, 0});
    return {};
  };
  rig.run_reporter = true;
  rig.tick(0.5, false);
  ASSERT_EQ(rig.log().done.size(), 1u);
  EXPECT_EQ(rig.log().done[0].id, "late");
  rig.app->store->flush();
  auto file = vz::core::parse_json(vz::test::read_text(rig.dir.path() / "calls.json"));
  ASSERT_TRUE(file) << file.error().message;
  ASSERT_EQ((*file)["done"].size(), 1u);
  EXPECT_EQ((*file)["done"][0]["id"], "late");
  for (const auto& entry : std::filesystem::directory_iterator(rig.dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find("calls.json."), std::string::npos)
        << "no half-written copy is left: " << entry.path();
  }
  // The late call was left over, so the next tick reports it without waiting a minute.
  rig.tick(0.5, false);
  EXPECT_EQ(rig.count("call_reporter 1"), 1u);
  EXPECT_TRUE(rig.log().done.empty());
}

}  // namespace
}  // namespace vz::app
