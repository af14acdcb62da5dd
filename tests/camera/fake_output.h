#pragma once
// Test doubles of the device's surroundings: a source output that records what it is sent and
// can keep its buffers like a slow consumer, timers that only remember whether they run, a sink
// client that records releases, and sink pictures on the heap.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "vz/camera/device.h"

namespace vz::camera::test {

struct SentFrame {
  CameraFormat format;
  std::uint64_t pts_ns;
  std::uint64_t duration_ns;
  std::vector<std::uint8_t> bytes;  // packed as packed_view lays them out
};

class RecordingOutput final : public SourceOutput {
 public:
  explicit RecordingOutput(int buffers = 8) : buffers_(static_cast<std::size_t>(buffers)) {}

  std::expected<OutputBuffer, int> dequeue(const CameraFormat& format) override;
  std::expected<void, int> queue(const OutputBuffer& buffer, std::uint64_t pts_ns, std::uint64_t duration_ns) override;
  void discard(const OutputBuffer& buffer) override;

  // While holding, sent buffers stay with the "consumer" until give_back().
  void hold(bool on) { holding_ = on; }
  void give_back();
  int free_buffers() const;

  std::vector<SentFrame> sent;

 private:
  struct Slot {
    std::vector<std::uint8_t> bytes;
    bool out = false;
  };
  std::vector<Slot> buffers_;
  bool holding_ = false;
};

class FakeTimers final : public DeviceTimers {
 public:
  void set_sink_poll(bool running) override { sink_poll = running; }
  void set_placeholder_tick(bool running) override { placeholder_tick = running; }
  bool sink_poll = false;
  bool placeholder_tick = false;
};

class RecordingClient final : public SinkClient {
 public:
  void release(std::uint32_t buffer_id) override { released.push_back(buffer_id); }
  void scheduled_output(std::uint64_t sequence, std::uint64_t) override { scheduled.push_back(sequence); }
  std::vector<std::uint32_t> released;
  std::vector<std::uint64_t> scheduled;
};

class HeapImage final : public SinkImage {
 public:
  explicit HeapImage(const CameraFormat& format) : bytes(packed_size(format)) {
    view_ = packed_view(format, bytes.data());
  }
  const ImageView& image() const override { return view_; }
  std::vector<std::uint8_t> bytes;

 private:
  ImageView view_;
};

// A BGRA picture whose pixel (x, y) is (B, G, R) = (x, y, x + y) modulo 256, alpha 255.
std::shared_ptr<HeapImage> pattern_bgra(int width, int height);
// A smooth BGRA picture (no sharp edges), for comparing scalers.
std::shared_ptr<HeapImage> smooth_bgra(int width, int height);

}  // namespace vz::camera::test
