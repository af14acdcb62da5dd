#include "vz/mic/feed.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "vz/mic/broker_client.h"

namespace vz::mic {

Feed::Feed(Options options) : options_(std::move(options)), wake_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Feed::~Feed() {
  if (watchdog_.joinable()) {
    watchdog_.request_stop();
    watchdog_.join();
  }
}

void Feed::wake() const {
  const uint64_t one = 1;
  (void)!write(wake_fd_.get(), &one, sizeof one);
}

void Feed::wait_for_wake_or_hang_up(int port) const {
  // Without an eventfd (out of descriptors) the watchdog still passes once a period.
  pollfd fds[2] = {{wake_fd_.get(), POLLIN, 0}, {port, 0, 0}};  // a hang-up needs no events asked
  const auto period = int(options_.watchdog_period.count());
  while (poll(fds, 2, period) < 0 && errno == EINTR) {
  }
  uint64_t count;
  while (read(wake_fd_.get(), &count, sizeof count) > 0) {
  }
}

void Feed::heard_new_ring(const MicRing* ring, uint32_t frames, bool whole) {
  // A quarter second at 48 kHz, a little more at 44.1 kHz.
  constexpr uint64_t kWholeFramesToLetGo = 12000;
  if (!whole) {
    whole_frames_.store(0, std::memory_order_relaxed);
    return;
  }
  if (whole_frames_.fetch_add(frames, std::memory_order_relaxed) + frames < kWholeFramesToLetGo) return;
  MicRing* before = ring_before_.load();
  // A reconnection may have made `ring` itself the ring before meanwhile: that one stays.
  if (before != nullptr && before != ring) ring_before_.compare_exchange_strong(before, nullptr);
}

void Feed::Connect() {
  ++attempts_;
  MicRing* ring = nullptr;
  uint32_t port = 0;
  const int32_t r = vz_mic_connect(VZ_MIC_ROLE_READER, options_.connect_timeout_ms, &ring, &port);
  if (r == 0) {
    // The old mapping stays: the input thread may still be reading it. It is the ring before,
    // unless the ring before that is still kept (the old one never gave its quarter second of
    // whole reads, so that one still holds the sound).
    if (port_ != 0) vz_mic_disconnect(nullptr, port_);
    port_ = port;
    MicRing* none = nullptr;
    ring_before_.compare_exchange_strong(none, ring_.load());
    whole_frames_.store(0, std::memory_order_relaxed);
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
  const std::stop_callback stopping(stop, [this] { wake(); });
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    // Only this thread replaces a connection once there is a ring, so the descriptor stays
    // the one polled until the lock is taken again.
    const int port = running_ && port_ != 0 ? int(port_) : -1;
    lock.unlock();
    wait_for_wake_or_hang_up(port);
    lock.lock();
    if (stop.stop_requested()) break;
    if (running_ && (ring_.load() == nullptr || !vz_mic_broker_alive(port_))) {
      // A connection the broker hung up is let go of now, so that waiting for the next pass
      // doesn't return at once on it; its ring stays in use until another is given.
      if (port_ != 0 && !vz_mic_broker_alive(port_)) {
        vz_mic_disconnect(nullptr, port_);
        port_ = 0;
      }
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
  wake();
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
