#pragma once
// The look-job fixture with the product backend over a cloud client of the stub service, signed
// in; FakeBackend comes back before the stub goes.
#include <memory>

#include "cloud_stub.h"
#include "fakes/stub_backend.h"
#include "look_jobs_fixture.h"

namespace vz::app::test {

struct LookJobsCloudFixture : LookJobsFixture {
  vz::test::CloudStub stub;
  std::shared_ptr<vz::collect::Cloud> cloud =
      vz::collect::Cloud::open_for_tests(stub.base_url(), dir.path(), vz::collect::CloudLimits{});
  std::shared_ptr<vz::collect::Recorder> recorder = vz::collect::Recorder::start(dir.path() / "recordings");

  void SetUp() override {
    LookJobsFixture::SetUp();
    cloud->replace_saved({cloud->base_url, stub.user_id, stub.token, "me@example.com"});
    use_product(true);
  }
  void TearDown() override {
    // The product backend and its open connections go before the stub does.
    handle->app->backend = backend;
    LookJobsFixture::TearDown();
  }
  // The product backend, with the cloud on or off for the run.
  void use_product(bool cloud_on) {
    handle->app->backend = stub_product_backend(cloud, dir.path(), recorder, cloud_on);
  }
};

}  // namespace vz::app::test
