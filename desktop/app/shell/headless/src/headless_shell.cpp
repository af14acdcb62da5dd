#include "vz/app/shell/headless_shell.h"

#include <chrono>
#include <utility>

#include "vz/app/shell/engineless_backend.h"
#include "vz/app/looks/deletes.h"
#include "vz/app/state/language.h"
#include "vz/app/state/push.h"
#include "vz/core/json.h"
#include "vz/core/paths.h"

namespace vz::app {

using vz::core::Json;

std::expected<void, std::string> HeadlessShell::emit(const std::string& event, const std::string& text) {
  print_line("{\"event\":" + vz::core::to_compact_json(Json(event)) + ",\"payload\":" + text + "}");
  return {};
}

void HeadlessShell::set_appearance(Theme theme) { note("appearance " + std::string(theme_word(theme))); }

std::expected<void, std::string> HeadlessShell::register_app() {
  note("start at login: register");
  std::lock_guard lock(mutex_);
  registered_ = true;
  return {};
}

std::expected<void, std::string> HeadlessShell::unregister_app() {
  note("start at login: unregister");
  std::lock_guard lock(mutex_);
  registered_ = false;
  return {};
}

std::expected<bool, std::string> HeadlessShell::is_registered() {
  std::lock_guard lock(mutex_);
  return registered_;
}

std::expected<void, std::string> HeadlessShell::open(const std::string& location) {
  note("open " + location);
  return {};
}

std::expected<void, std::string> HeadlessShell::start(const std::vector<std::string>& argv) {
  std::string line = "start";
  for (const std::string& arg : argv) line += " " + arg;
  note(line);
  return {};
}

void HeadlessShell::exit(int code) {
  note("exit " + std::to_string(code));
  std::lock_guard lock(mutex_);
  exit_requested_ = true;
}

bool HeadlessShell::exit_requested() const {
  std::lock_guard lock(mutex_);
  return exit_requested_;
}

void HeadlessShell::print_answer(const std::string& name, const Answer& answer) {
  std::string line = "{\"cmd\":" + vz::core::to_compact_json(Json(name));
  if (answer.ok) {
    line += ",\"ok\":" + answer.body + "}";
  } else {
    line += ",\"err\":" + vz::core::to_compact_json(Json(answer.body)) + "}";
  }
  print_line(line);
}

void HeadlessShell::print_line(const std::string& line) {
  std::lock_guard lock(out_mutex_);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

void HeadlessShell::note(const std::string& text) {
  std::lock_guard lock(out_mutex_);
  std::fprintf(err_, "vzcmd: %s\n", text.c_str());
  std::fflush(err_);
}

void HeadlessShell::call_started() {
  std::lock_guard lock(mutex_);
  ++open_calls_;
}

void HeadlessShell::call_answered() {
  std::lock_guard lock(mutex_);
  --open_calls_;
  answered_.notify_all();
}

void HeadlessShell::drain() {
  for (;;) {
    run_main();
    std::unique_lock lock(mutex_);
    if (open_calls_ == 0) return;
    // Tasks may post to the main queue meanwhile; look at it again now and then.
    answered_.wait_for(lock, std::chrono::milliseconds(10), [&] { return open_calls_ == 0; });
  }
}

int run_command_lines(const std::string& data, std::FILE* in, HeadlessShell& shell, const std::string& cloud_base_url) {
  // The user's texts whatever the data folder holds, as the program has them.
  use_ui_language();
  auto self = std::shared_ptr<HeadlessShell>(&shell, [](HeadlessShell*) {});
  namespace fs = std::filesystem;
  // Everything lives in the data folder unless the program's own folders can be found.
  auto or_data = [data](std::expected<fs::path, vz::core::PathError> (*resolve)()) -> FolderResolver {
    return [data, resolve]() -> std::expected<fs::path, std::string> {
      auto folder = resolve();
      return folder ? *folder : fs::path(data);
    };
  };
  SetupEnv env = default_setup_env();
  env.shell = self;
  env.setup_shell = self;
  env.appearance = self;
  env.login_items = self;
  env.launcher = self;
  env.window = self;
  env.data_dir = [data]() -> std::expected<fs::path, std::string> { return fs::path(data); };
  env.resource_dir = or_data(&vz::core::resource_dir);
  env.cache_dir = or_data(&vz::core::cache_dir);
  env.load = LoadEnv{};  // not an installed program: no start at login, no driver
  env.camera_extension = system_camera_extension(CameraPlace{});  // and no camera to activate
  env.make_backend = [](const BackendInputs&) -> std::shared_ptr<Backend> {
    return std::make_shared<StandinBackend>();
  };
  env.services.delayed_call = nullptr;   // the stand-in backend has no stills
  env.services.update_thread = nullptr;  // a driver of commands never updates itself
  if (!cloud_base_url.empty()) {
    env.base_url = cloud_base_url;
    env.make_backend = make_product_backend;
  }
  auto set_up = setup_step(env);
  if (!set_up) {
    shell.print_line("{\"cmd\":null,\"err\":" + vz::core::to_compact_json(Json("setup: " + set_up.error())) + "}");
    return 1;
  }
  std::shared_ptr<AppHandle> handle = *set_up;
  std::shared_ptr<App> app = handle->app;

  auto run_line = [&](const std::string& line) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) return;
    auto parsed = vz::core::parse_json(line);
    std::string name;
    Json args = Json::object();
    if (!parsed || !parsed->is_object() || !(*parsed)["cmd"].is_string()) {
      std::string why = parsed ? "a line is {\"cmd\": name, \"args\": {...}}" : parsed.error().message;
      shell.print_line("{\"cmd\":null,\"err\":" + vz::core::to_compact_json(Json(why)) + "}");
      return;
    }
    name = (*parsed)["cmd"].get<std::string>();
    if (parsed->contains("args")) args = (*parsed)["args"];
    shell.call_started();
    CommandCall call{name, std::move(args), ReplyHandle([&shell, name](Answer a) {
                       shell.print_answer(name, a);
                       shell.call_answered();
                     }),
                     handle};
    if (!dispatch_command(std::move(call))) {
      shell.print_answer(name, Answer{false, not_found_text(name)});
      shell.call_answered();
    }
    shell.run_main();
  };
  std::string line;
  int c = 0;
  while (!shell.exit_requested() && (c = std::fgetc(in)) != EOF) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    run_line(std::exchange(line, {}));
  }
  // A last line without its newline is a call too.
  if (!shell.exit_requested()) run_line(line);
  shell.drain();
  app->store->flush();
  return 0;
}

}  // namespace vz::app
