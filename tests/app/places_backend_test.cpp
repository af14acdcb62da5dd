// The place, still, moment and student-model operations of the product backend, as the setup step
// builds it, against the stub service: each reaches the cloud client's body.
#include <gtest/gtest.h>

#include "cloud_stub.h"
#include "vz/app/shell/setup.h"
#include "vz/collect/cloud/cloud.h"
#include "vz/collect/cloud/transfer.h"
#include "vz/collect/cloud/model_store.h"
#include "vz/test/temp_dir.h"

namespace vz::app {
namespace {

using vz::test::read_text;
using vz::test::write_text;
namespace fs = std::filesystem;

class PlacesBackend : public ::testing::Test {
 protected:
  std::shared_ptr<Backend> product(bool cloud_on) {
    BackendInputs inputs;
    inputs.cloud = vz::collect::Cloud::open_for_tests(stub.base_url(), dir.path(), vz::collect::CloudLimits{});
    inputs.cloud->replace_saved({inputs.cloud->base_url, stub.user_id, stub.token, "me@example.com"});
    if (cloud_on) inputs.cloud_uploader = std::make_shared<vz::collect::Uploader>(inputs.cloud);
    inputs.hair_models = vz::collect::look_models_dir(false, inputs.cloud, dir.path());
    inputs.look_models = vz::collect::look_models_dir(true, inputs.cloud, dir.path());
    inputs.data_dir = dir.path();
    return make_product_backend(inputs);
  }
  fs::path stills() const { return dir.path() / "recordings" / "stills"; }

  vz::test::TempDir dir;
  vz::test::CloudStub stub;
};

TEST_F(PlacesBackend, EachOperationReachesItsBody) {
  write_text(stills() / "s1.jpg", "jpeg s1");
  write_text(stills() / "s2.jpg", "jpeg s2");
  write_text(stills() / "stills.json",
             R"([{"name":"s1","light":"even","place":"den","at":1},{"name":"s2","light":"even","at":2}])");
  write_text(stills() / "skipped.json", R"(["old"])");
  const auto backend = product(true);

  const auto listed = backend->stills_list();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1].place, "den");  // newest first
  EXPECT_EQ(backend->skipped_stills(), std::vector<std::string>{"old"});
  const auto picture = backend->still_picture("s2");
  ASSERT_TRUE(picture);
  EXPECT_EQ(std::string(picture->begin(), picture->end()), "jpeg s2");
  EXPECT_EQ(backend->still_picture("../recordings/stills/s2"), std::nullopt);

  ASSERT_TRUE(backend->delete_place("den"));
  EXPECT_EQ(stub.api_requests("DELETE", "/v1/me/places/den").size(), 1u);
  EXPECT_FALSE(fs::exists(stills() / "s1.jpg"));
  EXPECT_EQ(backend->stills_list().size(), 1u);

  // The moments run: the unframed s2 is asked about and, unknown to the service, skipped; the
  // moment whose head touches the bottom edge is skipped too. The answer is a count.
  stub.files["m1.json"] =
      R"({"version":1,"fps":30,"w":320,"h":240,"n":1,"student":false,"cols":{"pts_ms":[0],"head":[[0.2,0.1,0.6,0.97]],)"
      R"("head_p":[null],"crop_x":[null],"fade":[null],"face":[true],"yaw":[0],"pitch":[0],"roll":[0],"face_h":[0.3],)"
      R"("cx":[0.5],"cy":[0.5],"face_luma":[0.5],"bg_luma":[0.4],"motion":[0]}})";
  stub.moments = {{{"name", "m1"},
                   {"light", "even"},
                   {"video_url", stub.storage.url("/files/m1.mp4")},
                   {"track_url", stub.storage.url("/files/m1.json")}}};
  EXPECT_EQ(backend->moments(8), 0u);
  EXPECT_EQ(backend->skipped_stills(), (std::vector<std::string>{"old", "s2", "m1"}));

  // The plain store's student model: none yet, then the one the check installed.
  stub.files["model.onnx"] = "student";
  EXPECT_EQ(backend->current_student(), std::nullopt);
  const auto installed = backend->check_look_model();
  ASSERT_TRUE(installed && *installed) << installed.error();
  EXPECT_EQ(read_text(**installed), "student");
  EXPECT_EQ(backend->current_student(), *installed);
  EXPECT_TRUE(fs::path(**installed).string().starts_with((dir.path() / "models").string()));
}

TEST_F(PlacesBackend, WithTheCloudOffNothingIsAsked) {
  const auto backend = product(false);
  EXPECT_EQ(backend->delete_place("den").error(), "The cloud is off (VZ_LOCAL=1).");
  EXPECT_EQ(backend->moments(8), 0u);
  EXPECT_EQ(backend->check_look_model().value(), std::nullopt);
  EXPECT_TRUE(stub.api.requests().empty());
}

}  // namespace
}  // namespace vz::app
