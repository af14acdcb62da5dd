#pragma once
// A shell without windows: events and answers become JSON lines on standard output, what the
// desktop would do (appearance, opening places, starting at login, compact mode) becomes a line
// on standard error, and main-thread tasks run on the owner's own loop. Used by vzcmd and by
// probes that drive the commands without a display.
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "vz/app/commands/command.h"
#include "vz/app/shell/setup.h"
#include "vz/core/main_queue.h"

namespace vz::app {

class HeadlessShell final : public ShellPort,
                            public Appearance,
                            public LoginItems,
                            public Launcher,
                            public WindowPort,
                            public SetupShell {
 public:
  explicit HeadlessShell(std::FILE* out = stdout, std::FILE* err = stderr) : out_(out), err_(err) {}

  // ShellPort
  std::expected<void, std::string> emit(const std::string& event, const std::string& text) override;
  void post_main(vz::core::MainQueue::Task task) override { queue_.post(std::move(task)); }
  std::expected<void, std::string> build_menu(const StateSnapshot&) override { return {}; }
  void apply_compact() override { note("apply compact mode"); }
  // Appearance
  void set_appearance(Theme theme) override;
  // LoginItems
  std::expected<void, std::string> register_app() override;
  std::expected<void, std::string> unregister_app() override;
  std::expected<bool, std::string> is_registered() override;
  // Launcher
  std::expected<void, std::string> open(const std::string& location) override;
  std::expected<void, std::string> start(const std::vector<std::string>& argv) override;
  // WindowPort
  bool has_main_window() override { return false; }
  void refresh_compact(bool) override {}
  bool main_window_visible() override { return false; }
  void focus_main_window() override {}
  void exit(int code) override;
  // SetupShell: no tray and no window; showing one is a note.
  void register_compact_state() override {}
  std::expected<void, std::string> build_tray() override { return {}; }
  std::expected<void, std::string> show_main_window() override {
    note("show main window");
    return {};
  }
  bool hide_main_window() override { return false; }
  void sync_activation_policy() override {}

  // A call's answer as one line: {"cmd":name,"ok":value} or {"cmd":name,"err":text}.
  void print_answer(const std::string& name, const Answer& answer);
  void print_line(const std::string& line);

  // Runs the main-thread tasks posted so far (and those they post); call on the loop's thread.
  std::size_t run_main() { return queue_.run_all(); }
  bool exit_requested() const;

  // Calls whose answer has not come yet.
  void call_started();
  void call_answered();
  // Runs main-thread tasks until every started call has answered.
  void drain();

 private:
  void note(const std::string& text);

  std::FILE* out_;
  std::FILE* err_;
  std::mutex out_mutex_;
  vz::core::ManualMainQueue queue_;
  mutable std::mutex mutex_;
  std::condition_variable answered_;
  std::size_t open_calls_ = 0;
  bool registered_ = false;
  bool exit_requested_ = false;
};

// Runs the setup step on `data` (the data and store folder) with the stand-in backend and this
// shell, then reads JSON lines of calls from `in` until its end or quit_app. Returns the exit
// code: 1 when the setup fails.
// `cloud_base_url` (empty: none) puts the product backend, with its cloud client on that service,
// in place of the stand-in backend, so the account commands reach a real (or stub) service.
int run_command_lines(const std::string& data, std::FILE* in, HeadlessShell& shell,
                      const std::string& cloud_base_url = {});

}  // namespace vz::app
