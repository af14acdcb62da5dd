#pragma once
// The chat commands through the command layer, the coach and the picture service reached through
// the product backend's AI door and the real cloud client, against the stub service.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "cloud_stub.h"
#include "fakes/cmd_fakes.h"
#include "vz/app/state/language.h"
#include "vz/app/shell/setup.h"
#include "vz/collect/cloud/cloud.h"
#include "vz/collect/cloud/transfer.h"
#include "vz/app/state/chat_store.h"

namespace vz::app::test {

struct ChatRig : CmdFixture {
  vz::test::CloudStub stub;
  std::shared_ptr<vz::collect::Cloud> cloud;
  std::shared_ptr<Backend> product;

  void SetUp() override {
    setenv("LANGUAGE", "en", 1);
    (void)ui_bundles();
    CmdFixture::SetUp();
    cloud = vz::collect::Cloud::open_for_tests(stub.base_url(), dir.path(), vz::collect::CloudLimits{});
    cloud->replace_saved({cloud->base_url, stub.user_id, stub.token, "me@example.com"});
    BackendInputs inputs;
    inputs.cloud = cloud;
    inputs.cloud_uploader = std::make_shared<vz::collect::Uploader>(cloud);
    inputs.data_dir = dir.path();
    product = make_product_backend(inputs);
    handle->app->describer = std::make_shared<Describer>(dir.path(), product->cloud_credentials(), false);
    handle->app->cloud = cloud;
    edit([](AppState& s) {
      s.looks.push_back(Look{"l1", "L", {}, std::nullopt});
      s.looks.push_back(Look{"l2", "M", {}, std::nullopt});
      s.look_id = "l1";
    });
  }
  // The client's open connections close before the stub stops, which would wait for them.
  void TearDown() override {
    handle->app->describer.reset();
    handle->app->cloud.reset();
    product.reset();
    cloud.reset();
  }

  Chat chat(const std::string& look = "l1") { return handle->app->chats->copy_chat(look); }
  std::filesystem::path folder(const std::string& look = "l1") const { return dir.path() / "chats" / look; }
  void chat_file(const std::string& text, const std::string& look = "l1") {
    vz::test::write_text(folder(look) / "chat.json", text);
  }
  void file(const std::string& name, const std::string& bytes, const std::string& look = "l1") {
    vz::test::write_text(folder(look) / name, bytes);
  }
  std::string file_text(const std::string& name, const std::string& look = "l1") const {
    return vz::test::read_text(folder(look) / name);
  }
  std::vector<vz::test::StubRequest> posts(const char* path) const { return stub.api_requests("POST", path); }
};

}  // namespace vz::app::test
