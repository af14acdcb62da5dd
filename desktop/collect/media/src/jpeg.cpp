#include "vz/collect/media/jpeg.h"

#include <turbojpeg.h>

#include <limits>

namespace vz::collect {

std::expected<std::vector<std::uint8_t>, std::string> encode_rgb_jpeg(std::span<const std::uint8_t> rgb,
                                                                      std::uint32_t width, std::uint32_t height,
                                                                      int quality) {
  constexpr auto kMax = static_cast<std::uint32_t>(std::numeric_limits<int>::max() / 3);
  if (width == 0 || height == 0 || width > kMax || height > kMax) return std::unexpected("no picture to encode");
  if (rgb.size() < std::uint64_t{width} * height * 3) return std::unexpected("the picture is shorter than its size");
  tjhandle handle = tjInitCompress();
  if (!handle) return std::unexpected(std::string(tjGetErrorStr2(nullptr)));
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const int failed = tjCompress2(handle, rgb.data(), static_cast<int>(width), 0, static_cast<int>(height), TJPF_RGB,
                                 &buffer, &size, TJSAMP_420, quality, 0);
  std::expected<std::vector<std::uint8_t>, std::string> out;
  if (failed) {
    out = std::unexpected(std::string(tjGetErrorStr2(handle)));
  } else {
    out = std::vector<std::uint8_t>(buffer, buffer + size);
  }
  tjFree(buffer);
  tjDestroy(handle);
  return out;
}

}  // namespace vz::collect
