#include "real_app.h"

#include <atomic>

#include "fakes/cmd_fakes.h"
#include "fakes/stub_backend.h"
#include "vz/app/state/chat_store.h"
#include "vz/app/commands/command.h"
#include "vz/app/looks/deletes.h"
#include "vz/app/state/store.h"
#include "vz/core/json.h"
#include "vz/shell/glib_main_queue.h"

namespace vz::web::test {

// Events to the attached page; main-thread tasks to the GTK main queue.
class RealApp::PageShell final : public vz::app::ShellPort {
 public:
  std::expected<void, std::string> emit(const std::string& event, const std::string& text) override {
    if (vz::shell::WebShell* web = web_.load()) web->emit(event, text);
    return {};
  }
  void post_main(vz::core::MainQueue::Task task) override {
    vz::shell::GlibMainQueue::process_queue()->post(std::move(task));
  }
  std::expected<void, std::string> build_menu(const vz::app::StateSnapshot&) override { return {}; }
  void apply_compact() override {}

  std::atomic<vz::shell::WebShell*> web_{nullptr};
};

RealApp::RealApp(const std::filesystem::path& seed, const std::string& service_origin)
    : shell_(std::make_shared<PageShell>()), handle_(std::make_shared<vz::app::AppHandle>()) {
  if (!seed.empty())
    std::filesystem::copy(seed, data_.path(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  if (service_origin.empty()) {
    backend_ = std::make_shared<vz::app::test::FakeBackend>();
  } else {
    auto cloud = vz::collect::Cloud::open_for_tests(service_origin, data_.path(), vz::collect::CloudLimits{});
    backend_ = vz::app::test::stub_product_backend(cloud, data_.path(),
                                                   vz::collect::Recorder::start(data_.path() / "recordings"), true);
  }
  auto app = std::make_shared<vz::app::App>();
  app->backend = backend_;
  app->store = vz::app::Store::create(data_.path());
  app->shell = shell_;
  app->chats = std::make_shared<vz::app::ChatStore>(data_.path());
  {
    vz::app::AppState loaded = vz::app::load_app(data_.path(), data_.path(), *backend_, false, vz::app::LoadEnv{});
    auto state = app->state.lock();
    **state = std::move(loaded);
  }
  handle_->app = app;
  handle_->deletes = std::make_shared<vz::app::Deletes>();
  handle_->deletes->store = app->store;
  handle_->appearance = std::make_shared<vz::app::test::FakeAppearance>();
  handle_->login_items = std::make_shared<vz::app::test::FakeLoginItems>();
  handle_->color_picker = std::make_shared<vz::app::test::FakeColorPicker>();
  handle_->launcher = std::make_shared<vz::app::test::FakeLauncher>();
  handle_->window = std::make_shared<vz::app::test::FakeWindow>();
  handle_->links.product_site = "https://example.test";
}

RealApp::~RealApp() {
  shell_->web_ = nullptr;
  handle_->app->store->flush();
}

vz::shell::CommandSink RealApp::commands() {
  return [handle = handle_](const std::string& name, const std::string& args_json, vz::shell::BridgeReply& reply) {
    if (!vz::app::find_command(name)) return false;
    auto args = vz::core::parse_json(args_json);
    auto holder = std::make_shared<vz::shell::BridgeReply>(std::move(reply));
    vz::app::CommandCall call{name, args ? std::move(*args) : vz::core::Json::object(),
                              vz::app::ReplyHandle([holder](vz::app::Answer answer) {
                                answer.ok ? holder->ok(std::move(answer.body)) : holder->err(std::move(answer.body));
                              }),
                              handle};
    vz::app::dispatch_command(std::move(call));
    return true;
  };
}

void RealApp::attach(vz::shell::WebShell& shell) { shell_->web_ = &shell; }
void RealApp::detach() { shell_->web_ = nullptr; }

}  // namespace vz::web::test
