// The backend's port over capture slot 0: a subscription is kept aside until the start when the
// slot has no capture yet, so that the backend can check the start's error itself.
#include <map>

#include "vz/voices/mic_capture.h"

namespace vz::voices {
namespace {

constexpr uint32_t kRecorderSlot = 0;

class SlotPort final : public backend::SharedMicCapture {
 public:
  backend::MicSubscription mic_subscribe(MicCallback callback) override {
    std::lock_guard lock(mutex_);
    const uint64_t id = next_id_++;
    if (std::optional<uint64_t> joined = mic_join(kRecorderSlot, callback)) {
      live_[id] = *joined;
      return {id, kRecorderSlot, false};
    }
    pending_[id] = std::move(callback);
    return {id, kRecorderSlot, true};
  }

  void mic_unsubscribe(uint64_t id, uint32_t) override {
    std::optional<uint64_t> live;
    {
      std::lock_guard lock(mutex_);
      pending_.erase(id);
      if (auto found = live_.find(id); found != live_.end()) {
        live = found->second;
        live_.erase(found);
      }
    }
    if (live) voices::mic_unsubscribe(kRecorderSlot, *live);
  }

  std::optional<collect::DeviceInfo> capture_info() override { return voices::capture_info(kRecorderSlot); }

  std::expected<void, std::string> mic_checked_start() override {
    std::map<uint64_t, MicCallback> pending;
    {
      std::lock_guard lock(mutex_);
      pending.swap(pending_);
    }
    for (auto& [id, callback] : pending) {
      auto subscribed = voices::mic_subscribe(kRecorderSlot, std::move(callback));
      if (!subscribed) return std::unexpected(subscribed.error());
      std::lock_guard lock(mutex_);
      live_[id] = *subscribed;
    }
    return {};
  }

 private:
  std::mutex mutex_;
  uint64_t next_id_ = 1;
  std::map<uint64_t, MicCallback> pending_;  // port id → callback, until the start
  std::map<uint64_t, uint64_t> live_;        // port id → slot subscriber id
};

}  // namespace

std::shared_ptr<backend::SharedMicCapture> product_mic_capture() {
  static const std::shared_ptr<backend::SharedMicCapture> port = std::make_shared<SlotPort>();
  return port;
}

}  // namespace vz::voices
