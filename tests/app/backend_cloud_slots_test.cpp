// The product backend's job, look, look-model, needs and door slots reach the cloud client's
// operations: each, on the stub service, sends its request or does its local work.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cloud_stub.h"
#include "fakes/stub_backend.h"
#include "vz/app/shell/setup.h"
#include "vz/backend/backend.h"
#include "vz/backend/real_backend.h"
#include "vz/collect/cloud/cloud.h"
#include "vz/collect/cloud/model_store.h"
#include "vz/collect/cloud/transfer.h"
#include "vz/collect/recorder/recorder.h"
#include "vz/test/temp_dir.h"

namespace vz::app {
namespace {

using vz::core::Json;
namespace fs = std::filesystem;

struct CloudSlots : ::testing::Test {
  vz::test::TempDir dir;
  vz::test::CloudStub stub;
  std::shared_ptr<vz::collect::Cloud> cloud =
      vz::collect::Cloud::open_for_tests(stub.base_url(), dir.path(), vz::collect::CloudLimits{});

  std::shared_ptr<Backend> product(bool cloud_on) {
    return test::stub_product_backend(cloud, dir.path(), recorder, cloud_on);
  }

  std::shared_ptr<vz::collect::Recorder> recorder = vz::collect::Recorder::start(dir.path() / "recordings");
};

// A text for what a slot answered: "ok", "none", a value, or the failure text.
template <typename T>
std::string said(const std::expected<T, std::string>& answer) {
  if (!answer) return "failed: " + answer.error();
  return "ok";
}

TEST_F(CloudSlots, TheRoomRecognitionReadsTheCellSetupGave) {
  BackendInputs inputs;
  inputs.cloud = cloud;
  inputs.hair_models = vz::collect::look_models_dir(false, cloud, dir.path());
  inputs.look_models = vz::collect::look_models_dir(true, cloud, dir.path());
  inputs.data_dir = dir.path();
  inputs.recorder = recorder;
  inputs.place_model = std::make_shared<vz::collect::PlaceModelCell>();
  auto backend = std::dynamic_pointer_cast<vz::backend::RealBackend>(make_product_backend(inputs));
  ASSERT_TRUE(backend);
  EXPECT_EQ(backend->place_model_cell(), inputs.place_model);
}

TEST_F(CloudSlots, EverySlotReachesItsOperation) {
  cloud->replace_saved({cloud->base_url, stub.user_id, stub.token, "me@example.com"});
  {
    std::lock_guard lock(stub.mutex);
    stub.jobs["j"] = {{"job_id", "j"}, {"state", "training"}};
    stub.current_job = "j";
    stub.current_look_job = "j";
    stub.files["m5"] = "model five";
    stub.job_models["job-5"] = {"5", "m5"};
    stub.files["look.onnx"] = "look model";
  }
  std::shared_ptr<Backend> backend = product(true);
  const fs::path looks = dir.path() / "look_models";
  struct Row {
    const char* slot;
    std::function<std::string(Backend&)> call;
    const char* method;  // the request it sends; "" for local work
    const char* path;
  };
  const std::vector<Row> rows = {
      {"hair_current",
       [](Backend& b) {
         auto id = b.hair_current({});
         return id ? *id : "failed: " + id.error();
       },
       "GET", "/v1/jobs/current"},
      {"current_job",
       [](Backend& b) {
         auto job = b.current_job();
         return job && *job ? (*job)->state : said(job);
       },
       "GET", "/v1/jobs/current"},
      {"pick_reference", [](Backend& b) { return said(b.pick_reference("j", 1, {})); }, "POST", "/v1/jobs/j/reference"},
      {"more_like", [](Backend& b) { return said(b.more_like("j", 1, "fuller")); }, "POST", "/v1/jobs/j/reference"},
      {"ask_look",
       [](Backend& b) {
         auto asked = b.ask_look({.words = "w"}, "up-0");
         return asked ? std::get<vz::collect::Made>(asked->answer).job_id : said(asked);
       },
       "POST", "/v1/looks"},
      {"look_job",
       [](Backend& b) {
         auto job = b.look_job();
         return job && *job ? (*job)->job_id : said(job);
       },
       "GET", "/v1/jobs/current"},
      {"job",
       [](Backend& b) {
         auto job = b.job("j");
         return job && *job ? (*job)->job_id : said(job);
       },
       "GET", "/v1/jobs/j"},
      {"cancel_job", [](Backend& b) { return said(b.cancel_job("j")); }, "POST", "/v1/jobs/j/cancel"},
      {"delete_look", [](Backend& b) { return said(b.delete_look("l")); }, "DELETE", "/v1/me/looks/l"},
      {"look_model",
       [](Backend& b) {
         auto path = b.look_model("job-5");
         return path && *path ? (*path)->parent_path().filename().string() : said(path);
       },
       "GET", "/v1/models/latest"},
      {"current_student_path",
       [](Backend& b) {
         auto path = b.current_student_path();
         return path ? path->parent_path().filename().string() : "none";
       },
       "", ""},
      {"delete_look_model",
       [&looks](Backend& b) {
         b.delete_look_model("5");
         return fs::exists(looks / "5") ? "kept" : "removed";
       },
       "", ""},
      {"refresh_look_model",
       [](Backend& b) {
         auto path = b.refresh_look_model();
         return path && *path ? (*path)->parent_path().filename().string() : said(path);
       },
       "GET", "/v1/models/latest"},
      {"needs",
       [](Backend& b) {
         auto n = b.needs("hair", {}, "");
         return n ? (n->ready ? "ready" : "waiting") : said(n);
       },
       "GET", "/v1/needs"},
      {"redo_hair",
       [](Backend& b) {
         auto made = b.redo_hair();
         return made ? std::get<vz::collect::Made>(*made).job_id : said(made);
       },
       "POST", "/v1/onboard"},
      {"recordings_dir_when_offline", [](Backend& b) { return b.recordings_dir_when_offline() ? "folder" : "none"; },
       "", ""},
      {"cloud_credentials",
       [](Backend& b) {
         auto ai = b.cloud_credentials();
         return ai ? said(ai->ai(false, Json::object())) : "none";
       },
       "POST", "/v1/ai/look"},
      {"cloud_credentials_alt",
       [](Backend& b) {
         auto voice = b.cloud_credentials_alt();
         return voice ? said(voice->request("GET", "/v1/voices/list", std::nullopt)) : "none";
       },
       "GET", "/v1/voices/list"},
      {"stop_recorder",
       [](Backend& b) {
         b.stop_recorder();
         return "stopped";
       },
       "", ""},
      {"unit_factor", [](Backend& b) { return std::to_string(b.unit_factor()); }, "", ""},
  };
  const std::vector<std::string> answers = {"j",          "training", "ok", "ok", "look-job-1", "j",       "j",
                                            "ok",         "ok",       "5",  "5",  "removed",    "1",       "ready",
                                            "hair-job-2", "none",     "ok", "ok", "stopped",    "1.000000"};
  ASSERT_EQ(answers.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.slot);
    const std::size_t before = std::string(row.method).empty() ? 0 : stub.api_requests(row.method, row.path).size();
    EXPECT_EQ(row.call(*backend), answers[i]);
    if (!std::string(row.method).empty()) {
      EXPECT_EQ(stub.api_requests(row.method, row.path).size(), before + 1);
    }
  }
}

TEST_F(CloudSlots, WithTheCloudOffTheSlotsAnswerWithoutAsking) {
  std::shared_ptr<Backend> backend = product(false);
  EXPECT_EQ(backend->recordings_dir_when_offline(), dir.path() / "recordings");
  EXPECT_EQ(backend->cloud_credentials(), nullptr);
  EXPECT_EQ(backend->cloud_credentials_alt(), nullptr);
  EXPECT_EQ(backend->ask_look({}, "up-0").error(), vz::collect::kCloudOff);
  EXPECT_EQ(backend->redo_hair().error(), vz::collect::kCloudOff);
  auto needs = backend->needs("look", {}, "");
  ASSERT_TRUE(needs);
  EXPECT_TRUE(needs->ready);
  EXPECT_EQ(backend->look_model("job-5"), std::nullopt);
  EXPECT_TRUE(stub.api.requests().empty());
}

}  // namespace
}  // namespace vz::app
