#include "vz/app/state/store.h"

#include <utility>
#include <vector>

#include "vz/core/files.h"
#include "vz/core/log.h"
#include "vz/core/thread.h"

namespace vz::app {
namespace {

class SteadyStoreClock final : public StoreClock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  void wait_until(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, TimePoint deadline) override {
    wake.wait_until(lock, deadline);
  }
};

}  // namespace

std::shared_ptr<StoreClock> steady_store_clock() {
  static auto clock = std::make_shared<SteadyStoreClock>();
  return clock;
}

std::shared_ptr<Store> Store::create(std::filesystem::path folder, StoreOptions options) {
  std::shared_ptr<Store> store(new Store(std::move(folder), std::move(options)));
  Store* raw = store.get();
  store->writer_ =
      vz::core::start_named_thread("vz-store", [raw](std::stop_token stop) { raw->run_writer(std::move(stop)); });
  return store;
}

Store::Store(std::filesystem::path folder, StoreOptions options)
    : folder_(std::move(folder)),
      quiet_period_(options.quiet_period),
      clock_(options.clock ? std::move(options.clock) : steady_store_clock()),
      after_flush_(std::move(options.after_flush)) {}

Store::~Store() {
  {
    std::lock_guard lock(pending_mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();
}

void Store::queue(const std::string& name, std::string text) {
  {
    std::lock_guard lock(pending_mutex_);
    pending_[name] = std::move(text);
    last_request_ = clock_->now();
  }
  wake_.notify_all();
}

void Store::wake_writer() {
  { std::lock_guard lock(pending_mutex_); }
  wake_.notify_all();
}

void Store::run_writer(std::stop_token) {
  std::unique_lock lock(pending_mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
    if (stopping_) return;
    // Write only after a full quiet period since the newest request of any file.
    for (;;) {
      if (stopping_) return;
      StoreClock::TimePoint deadline = last_request_ + quiet_period_;
      if (clock_->now() >= deadline) break;
      clock_->wait_until(wake_, lock, deadline);
    }
    lock.unlock();
    flush();
    lock.lock();
  }
}

void Store::flush() {
  std::lock_guard write(write_mutex_);
  std::map<std::string, std::string> batch;
  {
    std::lock_guard lock(pending_mutex_);
    batch.swap(pending_);
  }
  for (const auto& [name, text] : batch) {
    auto written = vz::core::write_json_atomic(folder_, name, text);
    if (!written) {
      vz::core::log_line(vz::core::kAppLog, "couldn't save " + name + ": " + written.error().message());
    }
  }
  if (after_flush_) after_flush_();
}

}  // namespace vz::app
