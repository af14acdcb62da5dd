#pragma once
// The microphone worker's ports as the product makes them, except the capture subscription, the
// log and the video delay, which stay here: for tests that drive the worker against a real ring
// and broker with blocks of their own.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <expected>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vz/app/devices/mic_ext.h"
#include "vz/mic/ring.h"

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
    ports.log = [this](const std::string& line) {
      std::lock_guard lock(log_mutex_);
      lines.push_back(line);
    };
    ports.video_delay = &video_delay;
    ports.publish = [](const HealthFlags&) {};
  }
  ProductMicPorts(const ProductMicPorts&) = delete;
  ProductMicPorts& operator=(const ProductMicPorts&) = delete;

  // A call program reads Vesmor Microphone at 48 kHz from `ring`, which the test reads in its
  // place; the broker stays.
  void call_reads(MicRing* ring) {
    ports.virtual_mic = [] { return VirtualMicState{.reading = true, .nominal_rate = 48000}; };
    ports.connect = [ring](MicRing** connected, uint32_t* port) {
      *connected = ring;
      *port = 1;
      return 0;
    };
    ports.broker_alive = [](uint32_t) { return true; };
    ports.disconnect = [](MicRing*, uint32_t) {};
  }

  // Hands a captured block to the worker's subscription, if it has one.
  void deliver(backend::MicEvent event) {
    std::lock_guard lock(mutex_);
    if (capture_) (*capture_)(std::move(event));
  }

  // Plays a tone (440 Hz unless told) at 48 kHz as the microphone would: a 10 ms block handed over
  // each time one has been captured, on the host clock, until `stop` is set.
  void play_tone_until(const std::atomic<bool>& stop, double frequency = 440) {
    const uint64_t start = vz_mic_host_ticks();
    uint64_t phase = 0;
    for (uint64_t i = 0; !stop.load(); ++i) {
      std::this_thread::sleep_until(
          std::chrono::steady_clock::time_point(std::chrono::nanoseconds(start + (i + 1) * 10'000'000)));
      backend::MicChunk chunk;
      chunk.rate = 48000;
      chunk.host_time_ns = start + i * 10'000'000;
      chunk.samples.resize(480);
      for (float& sample : chunk.samples)
        sample = 0.4f *
                 static_cast<float>(std::sin(2 * std::numbers::pi * frequency * static_cast<double>(phase++) / 48000));
      deliver(backend::MicEvent{chunk});
    }
  }

  bool logged(const std::string& line) const {
    std::lock_guard lock(log_mutex_);
    return std::ranges::find(lines, line) != lines.end();
  }

  std::vector<std::string> lines;  // what the worker logged; read it directly once the worker stopped
  std::atomic<uint64_t> video_delay{0};
  MicExtPorts ports = product_mic_ext_ports(nullptr);

 private:
  std::mutex mutex_;
  std::optional<backend::MicCallback> capture_;
  mutable std::mutex log_mutex_;
};

}  // namespace vz::app::test
