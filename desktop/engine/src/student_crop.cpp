// The student's two pixel operations: sampling its window out of two frames into the six-plane
// input, and compositing its patch back. Both spread rows over the shared thread pool; every row
// is computed the same way on any thread, so the bytes never depend on the split.
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "vz/engine/half.h"
#include "vz/engine/slot.h"
#include "vz/engine/student.h"

namespace vz::engine {

namespace {

bool finite(const StudentWindow& w) {
  return std::isfinite(w.x) && std::isfinite(w.y) && std::isfinite(w.w) && std::isfinite(w.h);
}

std::string frame_text(const Frame& f) {
  return std::to_string(f.width) + "x" + std::to_string(f.height) + "x" + std::to_string(f.channels);
}

// Byte b as the model sees it: b / 127.5 - 1.
const std::array<float, 256>& unit_values() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int b = 0; b < 256; ++b) t[b] = static_cast<float>(b) / 127.5f - 1.0f;
    return t;
  }();
  return table;
}

// One sample position along an axis: the first tap, whether the second one is inside the frame,
// and the two weights.
struct CropTap {
  uint64_t first = 0;
  bool second_inside = false;
  float w0 = 0, w1 = 0;
};

// Output cell i of `cells` samples the frame axis of `size` pixels at (i + 0.5) x scale + origin,
// moved to pixel centres and kept inside the axis. A position that is not a number (an origin
// out of f32's range) lands on the last pixel.
std::vector<CropTap> crop_taps(uint64_t cells, float scale, float origin, uint64_t size) {
  std::vector<CropTap> taps(cells);
  const float extent = static_cast<float>(size);
  const float last = static_cast<float>(size - 1);
  for (uint64_t i = 0; i < cells; ++i) {
    const float at = (static_cast<float>(i) + 0.5f) * scale + origin;
    const float normalised = 2.0f * at / extent - 1.0f;
    float p = ((normalised + 1.0f) * extent - 1.0f) * 0.5f;
    p = std::fmax(std::fmin(p, last), 0.0f);  // fmin answers `last` for a NaN
    const float floor = std::floor(p);
    const auto first = static_cast<uint64_t>(floor);
    taps[i] = {first, first + 1 < size, floor + 1.0f - p, p - floor};
  }
  return taps;
}

template <class Element>
Element element_of(float value) {
  if constexpr (std::is_same_v<Element, uint16_t>) {
    return half_from_float(value);
  } else {
    return value;
  }
}

// Writes planes first_plane .. first_plane + 2 of `out` from one frame.
template <class Element>
void crop_frame(Element* out, uint64_t height, uint64_t width, uint64_t first_plane, const Frame& frame,
                const std::vector<CropTap>& columns, const std::vector<CropTap>& rows) {
  const auto& unit = unit_values();
  const uint64_t plane = height * width;
  const uint64_t stride = frame.width * frame.channels;
  const uint64_t channels = frame.channels;
  tbb::parallel_for(tbb::blocked_range<uint64_t>(0, height), [&](const tbb::blocked_range<uint64_t>& range) {
    for (uint64_t j = range.begin(); j != range.end(); ++j) {
      const CropTap& row = rows[j];
      const uint8_t* top = frame.pixels.data() + row.first * stride;
      const uint8_t* bottom = row.second_inside ? top + stride : nullptr;
      for (uint64_t c = 0; c < 3; ++c) {
        Element* dst = out + (first_plane + c) * plane + j * width;
        for (uint64_t i = 0; i < width; ++i) {
          const CropTap& col = columns[i];
          const uint64_t x0 = col.first * channels + c;
          const uint64_t x1 = x0 + channels;
          float sum = unit[top[x0]] * (col.w0 * row.w0);
          if (col.second_inside) sum += unit[top[x1]] * (col.w1 * row.w0);
          if (bottom) {
            sum += unit[bottom[x0]] * (col.w0 * row.w1);
            if (col.second_inside) sum += unit[bottom[x1]] * (col.w1 * row.w1);
          }
          dst[i] = element_of<Element>(sum);
        }
      }
    }
  });
}

template <class Element>
void crop_into(std::vector<Element>& data, uint64_t height, uint64_t width, const Frame& current, const Frame& older,
               const StudentWindow& box) {
  const float sx = static_cast<float>(box.w / static_cast<double>(width));
  const float sy = static_cast<float>(box.h / static_cast<double>(height));
  const float ox = static_cast<float>(box.x);
  const float oy = static_cast<float>(box.y);
  uint64_t first_plane = 0;
  for (const Frame* frame : {&current, &older}) {
    const std::vector<CropTap> columns = crop_taps(width, sx, ox, frame->width);
    const std::vector<CropTap> rows = crop_taps(height, sy, oy, frame->height);
    crop_frame(data.data(), height, width, first_plane, *frame, columns, rows);
    first_plane += 3;
  }
}

}  // namespace

std::expected<void, std::string> student_crop(StudentInput& target, const Frame& current, const Frame& older,
                                              const StudentWindow& window) {
  const uint64_t height = target.height, width = target.width;
  if (width != 0 && height > std::numeric_limits<uint64_t>::max() / 6 / width) {
    return std::unexpected("a student input of " + std::to_string(height) + "x" + std::to_string(width) +
                           " is too large");
  }
  const uint64_t count = 6 * height * width;
  if (target.kind == StudentKind::kF16) {
    target.halves.resize(count);
  } else {
    target.values.resize(count);
  }
  for (const Frame* frame : {&current, &older}) {
    if (!is_readable(*frame)) {
      return std::unexpected("can't crop a " + frame_text(*frame) + " frame held in " +
                             std::to_string(frame->pixels.size()) + " bytes");
    }
  }
  if (!finite(window)) {
    if (target.kind == StudentKind::kF16) {
      std::fill(target.halves.begin(), target.halves.end(), uint16_t{0});
    } else {
      std::fill(target.values.begin(), target.values.end(), 0.0f);
    }
    return {};
  }
  if (count == 0) return {};
  if (target.kind == StudentKind::kF16) {
    crop_into(target.halves, height, width, current, older, window);
  } else {
    crop_into(target.values, height, width, current, older, window);
  }
  return {};
}

// ---- blend ----

namespace {

// A patch coordinate in 1/1024 pixel, rounded to nearest with ties to even. Positions far outside
// any patch saturate: they only ever select taps outside it.
int64_t fixed_1024(double value) {
  constexpr double kLimit = 0x1p40;
  if (!(value == value)) return 0;
  return static_cast<int64_t>(std::nearbyint(std::clamp(value, -kLimit, kLimit)));
}

// A covered column or row: the patch cell it starts at and the fraction to the next, in 1/32.
struct BlendTap {
  int64_t index = 0;
  int32_t fraction = 0;
};

BlendTap blend_tap(int64_t c) {
  const int64_t t = c + 16;
  return {t >> 10, static_cast<int32_t>((t >> 5) & 31)};
}

uint8_t mix_byte(float value) {
  if (!(value > 0.0f)) return 0;
  if (value >= 255.0f) return 255;
  return static_cast<uint8_t>(value);
}

bool holds_pixels(const Frame& f) {
  if (f.channels < 3) return false;
  if (f.width == 0 || f.height == 0) return true;
  return is_readable(f);
}

}  // namespace

void blend_patch(Frame& frame, const StudentPatch& patch, float strength) {
  const uint64_t pw = patch.width, ph = patch.height;
  if ((pw != 0 && ph > std::numeric_limits<uint64_t>::max() / 4 / pw) || patch.rgba.size() != 4 * pw * ph) {
    fail_fatally("patch size");
  }
  if (!holds_pixels(frame)) fail_fatally("frame size");
  const StudentWindow& box = patch.window;
  if (!finite(box) || pw == 0 || ph == 0) return;

  const double fw = static_cast<double>(frame.width), fh = static_cast<double>(frame.height);
  const double x_end = std::min(std::ceil(box.x + box.w), fw);
  const double y_end = std::min(std::ceil(box.y + box.h), fh);
  const double x_start = std::max(std::floor(box.x), 0.0);
  const double y_start = std::max(std::floor(box.y), 0.0);
  if (!(x_end > x_start) || !(y_end > y_start)) return;
  const auto x0 = static_cast<uint64_t>(x_start), y0 = static_cast<uint64_t>(y_start);
  const auto columns = static_cast<uint64_t>(x_end) - x0, rows = static_cast<uint64_t>(y_end) - y0;

  // The inverse of the crop's sample positions: frame column x_start + i maps to kx x i + bx.
  const double qx = box.w / static_cast<double>(pw), qy = box.h / static_cast<double>(ph);
  const double sx = static_cast<float>(qx), sy = static_cast<float>(qy);
  const double ox = static_cast<float>(box.x + qx * 0.5 - 0.5 - x_start);
  const double oy = static_cast<float>(box.y + qy * 0.5 - 0.5 - y_start);
  const double d = sx * sy;
  const double inv = d == 0 ? 0.0 : 1.0 / d;
  const double kx = inv * sy, ky = inv * sx;
  const double bx = -(kx * ox), by = -(ky * oy);

  std::vector<BlendTap> column_taps(columns);
  const int64_t column_base = fixed_1024(bx * 1024);
  for (uint64_t i = 0; i < columns; ++i) {
    column_taps[i] = blend_tap(column_base + fixed_1024(kx * static_cast<double>(i) * 1024));
  }

  const int64_t last_column = static_cast<int64_t>(pw) - 1, last_row = static_cast<int64_t>(ph) - 1;
  const float scale = strength / 255.0f;
  const uint8_t* rgba = patch.rgba.data();
  const uint64_t channels = frame.channels;
  const uint64_t stride = frame.width * channels;
  uint8_t* pixels = frame.pixels.data();

  tbb::parallel_for(tbb::blocked_range<uint64_t>(0, rows), [&](const tbb::blocked_range<uint64_t>& range) {
    for (uint64_t j = range.begin(); j != range.end(); ++j) {
      const BlendTap row = blend_tap(fixed_1024((ky * static_cast<double>(j) + by) * 1024));
      const int32_t fy = row.fraction;
      const int32_t w_top = 1024 - 32 * fy, w_bottom = 32 * fy;
      const bool top_inside = row.index >= 0 && row.index <= last_row;
      const bool bottom_inside = row.index + 1 >= 0 && row.index + 1 <= last_row;
      const uint64_t top = static_cast<uint64_t>(std::clamp<int64_t>(row.index, 0, last_row)) * pw;
      const uint64_t bottom = static_cast<uint64_t>(std::clamp<int64_t>(row.index + 1, 0, last_row)) * pw;
      uint8_t* out = pixels + (y0 + j) * stride + x0 * channels;
      for (uint64_t i = 0; i < columns; ++i, out += channels) {
        const BlendTap col = column_taps[i];
        const int32_t fx = col.fraction;
        const bool left_inside = col.index >= 0 && col.index <= last_column;
        const bool right_inside = col.index + 1 >= 0 && col.index + 1 <= last_column;
        const uint64_t left = static_cast<uint64_t>(std::clamp<int64_t>(col.index, 0, last_column));
        const uint64_t right = static_cast<uint64_t>(std::clamp<int64_t>(col.index + 1, 0, last_column));
        const int32_t w_tl = (32 - fx) * w_top, w_tr = fx * w_top;
        const int32_t w_bl = (32 - fx) * w_bottom, w_br = fx * w_bottom;
        const uint8_t* tl = rgba + 4 * (top + left);
        const uint8_t* tr = rgba + 4 * (top + right);
        const uint8_t* bl = rgba + 4 * (bottom + left);
        const uint8_t* br = rgba + 4 * (bottom + right);

        int32_t coverage = 0;
        if (top_inside && left_inside) coverage += w_tl * tl[3];
        if (top_inside && right_inside) coverage += w_tr * tr[3];
        if (bottom_inside && left_inside) coverage += w_bl * bl[3];
        if (bottom_inside && right_inside) coverage += w_br * br[3];
        const float a = scale * static_cast<float>((coverage + 16384) >> 15);
        if (a == 0.0f) continue;
        const float keep = 1.0f - a;
        for (int k = 0; k < 3; ++k) {
          const int32_t s = (w_tl * tl[k] + w_tr * tr[k] + w_bl * bl[k] + w_br * br[k] + 16384) >> 15;
          out[k] = mix_byte(keep * static_cast<float>(out[k]) + a * static_cast<float>(s) + 0.5f);
        }
      }
    }
  });
}

}  // namespace vz::engine
