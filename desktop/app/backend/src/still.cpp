#include "vz/backend/still.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace vz::backend {

namespace {

struct TjCloser {
  void operator()(void* handle) const { tjDestroy(handle); }
};

struct Taps {
  uint32_t a = 0, b = 0;  // the two neighbouring source indices
  double f = 0;           // weight of b
};

// Source taps of n output samples over [origin, origin + side), clamped to [0, limit - 1].
std::vector<Taps> sample_taps(double origin, double side, uint32_t n, uint32_t limit) {
  std::vector<Taps> taps(n);
  const double step = side / n;
  const double last = static_cast<double>(limit - 1);
  for (uint32_t i = 0; i < n; ++i) {
    const double s = std::clamp(origin + step * (i + 0.5) - 0.5, 0.0, last);
    const double a = std::floor(s);
    taps[i].a = static_cast<uint32_t>(a);
    taps[i].b = std::min(taps[i].a + 1, limit - 1);
    taps[i].f = s - a;
  }
  return taps;
}

}  // namespace

core::Json rounded(double value, int digits) {
  if (!std::isfinite(value)) return nullptr;
  const double scale = std::pow(10.0, digits);
  return std::round(value * scale) / scale;
}

bool turned_enough(float direction, float yaw) {
  if (std::isnan(direction)) return false;
  return std::copysign(1.0f, direction) * yaw >= 15.0f;
}

std::vector<uint8_t> rgba_to_rgb(std::span<const uint8_t> rgba) {
  std::vector<uint8_t> rgb(rgba.size() / 4 * 3);
  for (std::size_t i = 0, o = 0; o < rgb.size(); i += 4, o += 3) {
    rgb[o] = rgba[i];
    rgb[o + 1] = rgba[i + 1];
    rgb[o + 2] = rgba[i + 2];
  }
  return rgb;
}

std::expected<std::vector<uint8_t>, std::string> encode_jpeg(std::span<const uint8_t> rgb, uint32_t side) {
  if (side == 0 || side > static_cast<uint32_t>(std::numeric_limits<int>::max())) {
    return std::unexpected("jpeg: no picture to encode");
  }
  if (rgb.size() != uint64_t{side} * side * 3) {
    return std::unexpected("jpeg: " + std::to_string(side) + "x" + std::to_string(side) + " RGB needs " +
                           std::to_string(uint64_t{side} * side * 3) + " bytes, got " + std::to_string(rgb.size()));
  }
  std::unique_ptr<void, TjCloser> handle(tjInitCompress());
  if (!handle) return std::unexpected(std::string("jpeg: ") + tjGetErrorStr2(nullptr));
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  const int side_i = static_cast<int>(side);
  if (tjCompress2(handle.get(), rgb.data(), side_i, 0, side_i, TJPF_RGB, &out, &out_size, TJSAMP_420, kJpegQuality,
                  0) != 0) {
    std::string error = std::string("jpeg: ") + tjGetErrorStr2(handle.get());
    tjFree(out);
    return std::unexpected(std::move(error));
  }
  std::vector<uint8_t> bytes(out, out + out_size);
  tjFree(out);
  return bytes;
}

std::expected<FaceCrop, std::string> face_crop(std::span<const uint8_t> rgba, uint32_t width, uint32_t height,
                                               std::span<const std::array<float, 2>> landmarks) {
  const unsigned __int128 needed = static_cast<unsigned __int128>(uint64_t{width} * height) * 4;
  if (width == 0 || height == 0) return std::unexpected("the picture is empty");
  if (rgba.size() < needed) {
    return std::unexpected(std::to_string(width) + "x" + std::to_string(height) + " RGBA needs more than the " +
                           std::to_string(rgba.size()) + " bytes given");
  }
  constexpr double inf = std::numeric_limits<double>::infinity();
  double left = inf, top = inf, right = -inf, bottom = -inf;
  for (const auto& [x, y] : landmarks) {
    if (!std::isnan(x)) left = std::min<double>(left, x), right = std::max<double>(right, x);
    if (!std::isnan(y)) top = std::min<double>(top, y), bottom = std::max<double>(bottom, y);
  }
  if (!std::isfinite(left) || !std::isfinite(right) || !std::isfinite(top) || !std::isfinite(bottom)) {
    return std::unexpected(std::string(kNoFaceBoxText));
  }
  const double h = std::max(bottom - top, 1.0);
  const double side = 1.8 * h;
  const double x0 = (left + right) / 2 - side / 2;
  const double y0 = top - 0.55 * h;
  if (!std::isfinite(side) || !std::isfinite(x0) || !std::isfinite(y0))
    return std::unexpected(std::string(kNoFaceBoxText));
  const uint32_t n = static_cast<uint32_t>(std::clamp(std::round(side), double{kCropMin}, double{kCropMax}));

  const std::vector<Taps> columns = sample_taps(x0, side, n, width);
  const std::vector<Taps> rows = sample_taps(y0, side, n, height);
  std::vector<uint8_t> rgb(std::size_t{n} * n * 3);
  const std::size_t stride = std::size_t{width} * 4;
  uint8_t* out = rgb.data();
  for (const Taps& row : rows) {
    const uint8_t* upper = rgba.data() + row.a * stride;
    const uint8_t* lower = rgba.data() + row.b * stride;
    const double fy = row.f;
    for (const Taps& col : columns) {
      const double fx = col.f;
      const uint8_t* p00 = upper + std::size_t{col.a} * 4;
      const uint8_t* p10 = upper + std::size_t{col.b} * 4;
      const uint8_t* p01 = lower + std::size_t{col.a} * 4;
      const uint8_t* p11 = lower + std::size_t{col.b} * 4;
      for (int c = 0; c < 3; ++c) {
        const double v = (1 - fy) * ((1 - fx) * p00[c] + fx * p10[c]) + fy * ((1 - fx) * p01[c] + fx * p11[c]);
        *out++ = static_cast<uint8_t>(std::min(std::floor(v + 0.5), 255.0));
      }
    }
  }

  auto jpeg = encode_jpeg(rgb, n);
  if (!jpeg) return std::unexpected(jpeg.error());
  FaceCrop crop;
  crop.jpeg = std::move(*jpeg);
  crop.meta = core::Json::object();
  crop.meta["frame_w"] = width;
  crop.meta["frame_h"] = height;
  crop.meta["x"] = rounded(x0, 1);
  crop.meta["y"] = rounded(y0, 1);
  crop.meta["side"] = rounded(side, 1);
  crop.meta["size"] = n;
  crop.meta["face"] = core::Json::array({rounded((left - x0) / side, 4), rounded((top - y0) / side, 4),
                                         rounded((right - x0) / side, 4), rounded((bottom - y0) / side, 4)});
  return crop;
}

}  // namespace vz::backend
