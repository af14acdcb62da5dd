#pragma once
// Recording fakes of the desktop ports and a fixture that runs commands against the real App,
// push step and store.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <thread>

#include "fakes/fakes.h"
#include "vz/app/commands/command.h"
#include "vz/app/state/looks.h"
#include "vz/app/looks/deletes.h"
#include "vz/app/calls/hair_startup.h"
#include "vz/app/state/push.h"
#include "vz/test/temp_dir.h"
#include "vz/app/pictures/describe_tiles.h"
#include "vz/app/devices/call_codec.h"
#include "vz/app/pictures/describer.h"
#include "vz/app/state/face_status.h"

namespace vz::app::test {

class FakeAppearance final : public Appearance {
 public:
  void set_appearance(Theme theme) override {
    std::lock_guard lock(mutex);
    themes.push_back(theme);
  }
  std::mutex mutex;
  std::vector<Theme> themes;
};

class FakeLoginItems final : public LoginItems {
 public:
  std::expected<void, std::string> register_app() override {
    calls.push_back("register");
    if (change_error) return std::unexpected(*change_error);
    return {};
  }
  std::expected<void, std::string> unregister_app() override {
    calls.push_back("unregister");
    if (change_error) return std::unexpected(*change_error);
    return {};
  }
  std::expected<bool, std::string> is_registered() override {
    calls.push_back("is_registered");
    return registered;
  }
  std::vector<std::string> calls;
  std::optional<std::string> change_error;
  std::expected<bool, std::string> registered = false;
};

// Keeps every handler; the test answers them when it likes.
class FakeColorPicker final : public ColorPicker {
 public:
  void show_sampler(std::function<void(std::optional<Rgb>)> handler) override {
    std::lock_guard lock(mutex);
    handlers.push_back(std::move(handler));
  }
  std::mutex mutex;
  std::vector<std::function<void(std::optional<Rgb>)>> handlers;
};

class FakeLauncher final : public Launcher {
 public:
  std::expected<void, std::string> open(const std::string& location) override {
    opened.push_back(location);
    if (error) return std::unexpected(*error);
    return {};
  }
  std::expected<void, std::string> start(const std::vector<std::string>& argv) override {
    started.push_back(argv);
    if (error) return std::unexpected(*error);
    return {};
  }
  std::vector<std::string> opened;
  std::vector<std::vector<std::string>> started;
  std::optional<std::string> error;
};

class FakeWindow final : public WindowPort {
 public:
  bool has_main_window() override { return exists; }
  void refresh_compact(bool reapply) override { calls.push_back(reapply ? "refresh:1" : "refresh:0"); }
  bool main_window_visible() override { return visible; }
  void focus_main_window() override { calls.push_back("focus"); }
  void exit(int code) override {
    calls.push_back("exit:" + std::to_string(code));
    if (on_exit) on_exit();
  }
  bool exists = true;
  bool visible = true;
  std::vector<std::string> calls;
  std::function<void()> on_exit;
};

// Waits up to 10 s for a hair send thread a command started; true once none runs.
inline bool hair_send_ended() {
  for (int i = 0; i < 1000 && hair_send_running().load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !hair_send_running().load();
}

// Names a picture's keys after its file ("t-<name>", "f-<name>") while the file exists.
inline std::optional<TileTree> fake_describe(const std::filesystem::path& picture) {
  if (!std::filesystem::is_regular_file(picture)) return std::nullopt;
  const std::string name = picture.filename().string();
  return TileTree{"t-" + name, "f-" + name, nullptr, nullptr};
}

struct CmdFixture : ::testing::Test {
  vz::test::TempDir dir;
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  std::shared_ptr<FakeAppearance> appearance = std::make_shared<FakeAppearance>();
  std::shared_ptr<FakeLoginItems> login = std::make_shared<FakeLoginItems>();
  std::shared_ptr<FakeColorPicker> picker = std::make_shared<FakeColorPicker>();
  std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>();
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  std::shared_ptr<AppHandle> handle = std::make_shared<AppHandle>();

  void SetUp() override {
    StoreOptions options;
    options.quiet_period = std::chrono::hours(1);  // only flush() writes
    auto app = std::make_shared<App>();
    app->backend = backend;
    app->store = Store::create(dir.path(), options);
    app->shell = shell;
    app->chats = std::make_shared<ChatStore>(dir.path(), fake_describe);
    // No service: every coach request answers that describing is off.
    app->describer = std::make_shared<Describer>(dir.path(), nullptr, false);
    {
      AppState loaded = load_app(dir.path(), dir.path(), *backend, false, LoadEnv{});
      auto state = app->state.lock();
      **state = std::move(loaded);
    }
    handle->app = app;
    handle->deletes = std::make_shared<Deletes>();
    handle->deletes->store = app->store;
    handle->deletes->look_models = dir.path() / "look_models";
    handle->appearance = appearance;
    handle->login_items = login;
    handle->color_picker = picker;
    handle->launcher = launcher;
    handle->window = window;
    handle->links.product_site = "https://example.test";
  }

  Answer run(std::string_view name, vz::core::Json args = vz::core::Json::object()) {
    return call(handle, name, std::move(args)).get();
  }
  // A call whose answer joins the shell's event list, so order can be checked.
  Answer run_logged(std::string_view name, vz::core::Json args = vz::core::Json::object()) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    auto sh = shell;
    CommandCall c{std::string(name), std::move(args), ReplyHandle([sh, promise](Answer a) {
                    {
                      std::lock_guard lock(sh->mutex);
                      sh->events.emplace_back("answer", a.body);
                    }
                    promise->set_value(std::move(a));
                  }),
                  handle};
    if (!dispatch_command(std::move(c))) return Answer{false, not_found_text(name)};
    return future.get();
  }
  AppState state() {
    auto guard = handle->app->state.lock();
    return **guard;
  }
  template <class F>
  void edit(F change) {
    auto guard = handle->app->state.lock();
    change(**guard);
  }
  std::size_t events() {
    std::lock_guard lock(shell->mutex);
    return shell->events.size();
  }
  std::vector<std::string> look_ids() {
    std::vector<std::string> ids;
    for (const Look& l : state().looks) ids.push_back(l.id);
    return ids;
  }
  std::vector<Pending> pending() {
    auto guard = handle->deletes->pending.lock();
    return **guard;
  }
  // Poisons a lock by throwing while holding it.
  template <class P>
  static void poison(P& lockable) {
    try {
      auto guard = lockable.lock();
      throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
  }
};

}  // namespace vz::app::test
