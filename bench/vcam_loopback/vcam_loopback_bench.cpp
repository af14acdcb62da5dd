// The frame copy into a v4l2loopback device against a memcpy of the same 1080p BGRA frame, in one
// run: read BM_LoopbackFrameBgra1080 as a ratio of BM_MemcpyBgra1080. Budget: at most 2x.
//
// The frame goes the way the camera sends it when only the device reads: a staging buffer from
// the LoopbackOutput, then queue(), the format check and the device's write. The loopback module
// is not loaded here, so a device that copies each frame once into its own buffer stands in for
// it (the module's write() is one copy from our memory into its buffer).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "vz/camera/formats.h"
#include "vz/camera/loopback_output.h"

namespace {

using namespace vz::camera;

constexpr CameraFormat kBgra1080{kPixelBGRA, 1920, 1080};

std::vector<std::uint8_t> picture() {
  std::vector<std::uint8_t> bytes(packed_size(kBgra1080));
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
  return bytes;
}

class CopyingDevice final : public LoopbackDevice {
 public:
  std::expected<void, int> set_format(const CameraFormat& format) override {
    buffer_.resize(packed_size(format));
    return {};
  }
  std::expected<void, int> write_frame(const ImageView& image) override {
    std::memcpy(buffer_.data(), image.planes[0], packed_size(image.format()));
    benchmark::ClobberMemory();
    return {};
  }

 private:
  std::vector<std::uint8_t> buffer_;
};

class OneDevice final : public VideoDevices {
 public:
  std::vector<Entry> list() override { return {{"/dev/video9", std::string(kCameraName)}}; }
  std::expected<std::unique_ptr<LoopbackDevice>, std::string> open(const std::string&) override {
    return std::make_unique<CopyingDevice>();
  }
};

class NoReaders final : public SourceOutput {
 public:
  std::expected<OutputBuffer, int> dequeue(const CameraFormat&) override { return std::unexpected(-1); }
  std::expected<void, int> queue(const OutputBuffer&, std::uint64_t, std::uint64_t) override { return {}; }
  void discard(const OutputBuffer&) override {}
};

void BM_MemcpyBgra1080(benchmark::State& state) {
  std::vector<std::uint8_t> from = picture(), to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * from.size()));
}
BENCHMARK(BM_MemcpyBgra1080)->Unit(benchmark::kMillisecond);

void BM_LoopbackFrameBgra1080(benchmark::State& state) {
  NoReaders pipewire;
  OneDevice devices;
  LoopbackOutput loopback(pipewire, devices, {}, [](const std::string&) {});
  loopback.look_for_device();
  const std::vector<std::uint8_t> frame = picture();
  {
    // The staging buffer holds a frame, as after the device's forward copy.
    auto buffer = loopback.dequeue(kBgra1080);
    std::memcpy(buffer->image.planes[0], frame.data(), frame.size());
    (void)loopback.queue(*buffer, 0, 0);
  }
  for (auto _ : state) {
    auto buffer = loopback.dequeue(kBgra1080);
    benchmark::DoNotOptimize(loopback.queue(*buffer, 0, 0));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_LoopbackFrameBgra1080)->Unit(benchmark::kMillisecond);

}  // namespace
