#pragma once
// The microphone worker's ports as the product makes them, except the capture subscription, the
// log and the video delay, which stay here: for tests that drive the worker against a real ring
// and broker with blocks of their own.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vz/app/mic_ext.h"

namespace vz::app::test {

class ProductMicPorts {
 public:
  ProductMicPorts() {
    ports.subscribe = [this](backend::MicCallback callback) -> std::expected<uint64_t, std::string> {
      std::lock_guard lock(mutex_);
      capture_ = std::move(callback);
      return 1;
    };
    ports.unsubscribe = [this](uint64_t) {
      std::lock_guard lock(mutex_);
      capture_.reset();
    };
    ports.log = [this](const std::string& line) { lines.push_back(line); };
    ports.video_delay = &video_delay;
    ports.publish = [](const HealthFlags&) {};
  }
  ProductMicPorts(const ProductMicPorts&) = delete;
  ProductMicPorts& operator=(const ProductMicPorts&) = delete;

  // Hands a captured block to the worker's subscription, if it has one.
  void deliver(backend::MicEvent event) {
    std::lock_guard lock(mutex_);
    if (capture_) (*capture_)(std::move(event));
  }

  bool logged(const std::string& line) const { return std::ranges::find(lines, line) != lines.end(); }

  std::vector<std::string> lines;  // what the worker logged
  std::atomic<uint64_t> video_delay{0};
  MicExtPorts ports = product_mic_ext_ports(nullptr);

 private:
  std::mutex mutex_;
  std::optional<backend::MicCallback> capture_;
};

}  // namespace vz::app::test
