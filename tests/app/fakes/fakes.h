#pragma once
// Test doubles for the backend and the shell: they record every call and answer as scripted.
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend/backend.h"
#include "vz/app/app_state.h"
#include "vz/app/store.h"
#include "vz/core/main_queue.h"

namespace vz::app::test {

class FakeBackend final : public Backend {
 public:
  std::vector<Camera> cameras() override {
    std::lock_guard lock(mutex);
    return camera_list;
  }
  void set_enabled(bool enabled) override {
    std::lock_guard lock(mutex);
    enabled_calls.push_back(enabled);
  }
  void set_look_params(const vz::core::LookParams& params) override {
    std::lock_guard lock(mutex);
    look_params.push_back(params);
  }
  std::expected<void, std::string> set_face_model(
      const std::optional<std::filesystem::path>& path) override {
    std::function<std::expected<void, std::string>(const std::filesystem::path&)> answer;
    {
      std::lock_guard lock(mutex);
      face_models.push_back(path ? *path : std::filesystem::path());
      answer = face_model_answer;
    }
    if (answer && path) return answer(*path);
    return {};
  }
  bool signed_in() override { return is_signed_in; }
  bool wants_shape_model() override { return mock; }

  std::mutex mutex;
  std::vector<Camera> camera_list;
  std::vector<bool> enabled_calls;
  std::vector<vz::core::LookParams> look_params;
  std::vector<std::filesystem::path> face_models;
  std::function<std::expected<void, std::string>(const std::filesystem::path&)> face_model_answer;
  bool is_signed_in = false;
  bool mock = false;
};

class FakeShell final : public ShellPort {
 public:
  std::expected<void, std::string> emit(const std::string& event, const std::string& text) override {
    std::lock_guard lock(mutex);
    events.emplace_back(event, text);
    if (emit_error) return std::unexpected(*emit_error);
    return {};
  }
  void post_main(vz::core::MainQueue::Task task) override { queue.post(std::move(task)); }
  std::expected<void, std::string> build_menu(const StateSnapshot&) override {
    std::lock_guard lock(mutex);
    ++menus;
    if (menu_error) return std::unexpected(*menu_error);
    return {};
  }
  void apply_compact() override {
    std::lock_guard lock(mutex);
    ++compact_applied;
    events_at_compact.push_back(events.size());
  }

  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;
  std::optional<std::string> emit_error;
  std::optional<std::string> menu_error;
  int menus = 0;
  int compact_applied = 0;
  std::vector<std::size_t> events_at_compact;
  vz::core::ManualMainQueue queue;
};

// A clock the test moves by hand; the store's writer sleeps until it moves.
class ManualStoreClock final : public StoreClock {
 public:
  TimePoint now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void wait_until(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                  TimePoint deadline) override {
    {
      std::lock_guard own(mutex_);
      waiting_deadline_ = deadline;
      last_seen_ = now_;
      ++waits_;
    }
    waiting_.notify_all();
    wake.wait(lock);
  }
  // Moves time on and wakes the writer.
  void advance(std::chrono::nanoseconds by, Store& store) {
    {
      std::lock_guard lock(mutex_);
      now_ += by;
    }
    store.wake_writer();
  }
  // Blocks until the writer has started its n-th timed wait.
  void await_waits(int n) {
    std::unique_lock lock(mutex_);
    waiting_.wait(lock, [&] { return waits_ >= n; });
  }
  // Blocks until the writer went to sleep after reading a time of at least `t`.
  void await_wait_seeing(TimePoint t) {
    std::unique_lock lock(mutex_);
    waiting_.wait(lock, [&] { return waits_ > 0 && last_seen_ >= t; });
  }
  int waits() {
    std::lock_guard lock(mutex_);
    return waits_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable waiting_;
  TimePoint now_{};
  TimePoint waiting_deadline_{};
  TimePoint last_seen_{};
  int waits_ = 0;
};

}  // namespace vz::app::test
