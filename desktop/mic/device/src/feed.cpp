#include "vz/mic/feed.h"

#include <pthread.h>

#include "vz/mic/broker_client.h"

namespace vz::mic {

Feed::Feed(Options options) : options_(std::move(options)) {}

Feed::~Feed() {
  if (watchdog_.joinable()) {
    watchdog_.request_stop();
    watchdog_.join();
  }
}

void Feed::Connect() {
  ++attempts_;
  MicRing* ring = nullptr;
  uint32_t port = 0;
  const int32_t r = vz_mic_connect(VZ_MIC_ROLE_READER, options_.connect_timeout_ms, &ring, &port);
  if (r == 0) {
    // The old mapping stays: the input thread may still be reading it.
    if (port_ != 0) vz_mic_disconnect(nullptr, port_);
    port_ = port;
    ring_.store(ring);
    status_ = "feed: connected";
    options_.log(LOG_NOTICE, "feed: connected to the broker");
  } else {
    const char* what = r == -1 ? "no broker" : r == -2 ? "refused by the broker" : "failed";
    std::string text = std::string("feed: ") + what + " (" + std::to_string(r) + ")";
    if (text != status_) options_.log(LOG_ERR, text);
    status_ = std::move(text);
  }
  progressed_.notify_all();
}

void Feed::Start() {
  watchdog_ = std::jthread([this](std::stop_token stop) { watch(stop); });
}

void Feed::watch(std::stop_token stop) {
  pthread_setname_np(pthread_self(), "vz-mic-watchdog");
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    wakeup_.wait_for(lock, stop, options_.watchdog_period, [this] { return woken_; });
    woken_ = false;
    if (stop.stop_requested()) break;
    if (running_ && (ring_.load() == nullptr || !vz_mic_broker_alive(port_))) {
      try {
        Connect();
      } catch (...) {
        // Out of memory while building a status text; the next pass tries again.
      }
    }
    ++passes_;
    progressed_.notify_all();
  }
}

void Feed::StartIO() {
  std::lock_guard lock(mutex_);
  running_ = true;
  if (ring_.load() == nullptr) Connect();
  if (!watchdog_.joinable()) Start();
  woken_ = true;
  wakeup_.notify_all();
}

void Feed::StopIO() {
  std::lock_guard lock(mutex_);
  running_ = false;
}

std::string Feed::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

Feed::Progress Feed::progress() const {
  std::lock_guard lock(mutex_);
  return Progress{status_, attempts_, passes_};
}

bool Feed::wait_until(const std::function<bool(const Progress&)>& done, std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  return progressed_.wait_for(lock, wait, [&] { return done(Progress{status_, attempts_, passes_}); });
}

Feed& TheFeed() {
  static Feed* feed = new Feed();  // never destroyed: the input thread may outlive every static
  return *feed;
}

}  // namespace vz::mic
