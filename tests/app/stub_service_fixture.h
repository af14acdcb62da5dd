#pragma once
// Any App fixture with the product backend over a cloud client of the stub service, signed in,
// with the model stores and the recorder in the fixture's data folder.
#include <memory>

#include "cloud_stub.h"
#include "fakes/stub_backend.h"

namespace vz::app::test {

template <class Base>
struct OnStubService : Base {
  vz::test::CloudStub stub;
  std::shared_ptr<vz::collect::Cloud> cloud =
      vz::collect::Cloud::open_for_tests(stub.base_url(), this->dir.path(), vz::collect::CloudLimits{});
  std::shared_ptr<vz::collect::Recorder> recorder = vz::collect::Recorder::start(this->dir.path() / "recordings");

  void SetUp() override {
    Base::SetUp();
    cloud->replace_saved({cloud->base_url, stub.user_id, stub.token, "me@example.com"});
    use_product(true);
  }
  void TearDown() override {
    // The product backend and its open connections go before the stub does.
    this->handle->app->backend = this->backend;
    Base::TearDown();
  }
  // The product backend, with the cloud on or off for the run.
  void use_product(bool cloud_on) {
    this->handle->app->backend = stub_product_backend(cloud, this->dir.path(), recorder, cloud_on);
  }
};

}  // namespace vz::app::test
