#include "fake_output.h"

#include <cmath>

namespace vz::camera::test {

std::expected<OutputBuffer, int> RecordingOutput::dequeue(const CameraFormat& format) {
  for (std::size_t i = 0; i < buffers_.size(); ++i) {
    Slot& slot = buffers_[i];
    if (slot.out) continue;
    slot.out = true;
    slot.bytes.assign(packed_size(format), 0xEE);  // not black, not the picture: unwritten bytes show
    return OutputBuffer{packed_view(format, slot.bytes.data()), i};
  }
  return std::unexpected(kStatusPoolThreshold);
}

std::expected<void, int> RecordingOutput::queue(const OutputBuffer& buffer, std::uint64_t pts_ns,
                                                std::uint64_t duration_ns) {
  Slot& slot = buffers_.at(buffer.id);
  sent.push_back({buffer.image.format(), pts_ns, duration_ns, slot.bytes});
  if (!holding_) slot.out = false;
  return {};
}

void RecordingOutput::discard(const OutputBuffer& buffer) { buffers_.at(buffer.id).out = false; }

void RecordingOutput::give_back() {
  for (Slot& slot : buffers_) slot.out = false;
}

int RecordingOutput::free_buffers() const {
  int free = 0;
  for (const Slot& slot : buffers_) free += slot.out ? 0 : 1;
  return free;
}

std::shared_ptr<HeapImage> pattern_bgra(int width, int height) {
  auto image = std::make_shared<HeapImage>(CameraFormat{kPixelBGRA, width, height});
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = image->bytes.data() + (static_cast<std::size_t>(y) * width + x) * 4;
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = static_cast<std::uint8_t>(x + y);
      p[3] = 255;
    }
  }
  return image;
}

std::shared_ptr<HeapImage> smooth_bgra(int width, int height) {
  auto image = std::make_shared<HeapImage>(CameraFormat{kPixelBGRA, width, height});
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) / width;
      const double v = static_cast<double>(y) / height;
      std::uint8_t* p = image->bytes.data() + (static_cast<std::size_t>(y) * width + x) * 4;
      p[0] = static_cast<std::uint8_t>(40 + 170 * u);
      p[1] = static_cast<std::uint8_t>(60 + 120 * v);
      p[2] = static_cast<std::uint8_t>(128 + 100 * std::sin(3.0 * u + 2.0 * v));
      p[3] = 255;
    }
  }
  return image;
}

}  // namespace vz::camera::test
