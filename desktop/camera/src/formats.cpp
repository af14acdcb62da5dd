#include "vz/camera/formats.h"

#include <time.h>

namespace vz::camera {

std::uint64_t host_time_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(now.tv_nsec);
}

std::size_t packed_size(const CameraFormat& format) {
  const auto w = static_cast<std::size_t>(format.width);
  const auto h = static_cast<std::size_t>(format.height);
  if (format.pixelFormat == kPixel420v) return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
  return w * h * 4;
}

ImageView packed_view(const CameraFormat& format, std::uint8_t* data) {
  ImageView view;
  view.pixel_format = format.pixelFormat;
  view.width = format.width;
  view.height = format.height;
  view.planes[0] = data;
  if (format.pixelFormat == kPixel420v) {
    view.strides[0] = format.width;
    view.planes[1] = data + static_cast<std::size_t>(format.width) * format.height;
    view.strides[1] = ((format.width + 1) / 2) * 2;
  } else {
    view.strides[0] = format.width * 4;
  }
  return view;
}

}  // namespace vz::camera
