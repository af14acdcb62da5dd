// A call seen by the tick ends up in calls.json and, signed in, reaches the service: the tick's
// report goes through the product backend's report to the stub's POST /v1/calls, and the
// reported call leaves the log.
#include <gtest/gtest.h>

#include "cloud_stub.h"
#include "fakes/call_rig.h"
#include "vz/app/setup.h"
#include "vz/collect/cloud.h"
#include "vz/collect/cloud_transfer.h"
#include "vz/collect/model_store.h"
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

}  // namespace
}  // namespace vz::app
