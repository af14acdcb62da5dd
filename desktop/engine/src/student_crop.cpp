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
      Element* r = out + first_plane * plane + j * width;
      Element* g = r + plane;
      Element* b = g + plane;
      for (uint64_t i = 0; i < width; ++i) {
        const CropTap& col = columns[i];
        const uint64_t x0 = col.first * channels;
        const uint64_t x1 = x0 + channels;
        const float w00 = col.w0 * row.w0, w10 = col.w1 * row.w0;
        std::array<float, 3> sum;
        for (uint64_t c = 0; c < 3; ++c) sum[c] = unit[top[x0 + c]] * w00;
        if (col.second_inside) {
          for (uint64_t c = 0; c < 3; ++c) sum[c] += unit[top[x1 + c]] * w10;
        }
        if (bottom) {
          const float w01 = col.w0 * row.w1, w11 = col.w1 * row.w1;
          for (uint64_t c = 0; c < 3; ++c) sum[c] += unit[bottom[x0 + c]] * w01;
          if (col.second_inside) {
            for (uint64_t c = 0; c < 3; ++c) sum[c] += unit[bottom[x1 + c]] * w11;
          }
        }
        r[i] = element_of<Element>(sum[0]);
        g[i] = element_of<Element>(sum[1]);
        b[i] = element_of<Element>(sum[2]);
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

// A tap pair along one axis, ready for the pixel loop: the two patch cells clamped into the patch
// (for colour), their integer weights, and the same weights zeroed for cells outside the patch
// (for coverage).
struct BlendAxis {
  uint64_t first = 0, second = 0;
  int32_t w0 = 0, w1 = 0;
  int32_t cover0 = 0, cover1 = 0;
};

BlendAxis blend_axis(BlendTap tap, int64_t cells, int32_t w0, int32_t w1) {
  const auto inside = [cells](int64_t i) { return i >= 0 && i < cells; };
  BlendAxis a;
  a.first = static_cast<uint64_t>(std::clamp<int64_t>(tap.index, 0, cells - 1));
  a.second = static_cast<uint64_t>(std::clamp<int64_t>(tap.index + 1, 0, cells - 1));
  a.w0 = w0, a.w1 = w1;
  a.cover0 = inside(tap.index) ? w0 : 0;
  a.cover1 = inside(tap.index + 1) ? w1 : 0;
  return a;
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

  // Columns weigh 0..32 and rows 0..1024 in steps of 32, so every product is on the 32 x 1024 grid.
  const auto patch_columns = static_cast<int64_t>(pw), patch_rows = static_cast<int64_t>(ph);
  std::vector<BlendAxis> column_axis(columns);
  const int64_t column_base = fixed_1024(bx * 1024);
  for (uint64_t i = 0; i < columns; ++i) {
    const BlendTap tap = blend_tap(column_base + fixed_1024(kx * static_cast<double>(i) * 1024));
    column_axis[i] = blend_axis(tap, patch_columns, 32 - tap.fraction, tap.fraction);
  }

  const float scale = strength / 255.0f;
  const uint8_t* rgba = patch.rgba.data();
  const uint64_t channels = frame.channels;
  const uint64_t stride = frame.width * channels;
  uint8_t* pixels = frame.pixels.data();

  tbb::parallel_for(tbb::blocked_range<uint64_t>(0, rows), [&](const tbb::blocked_range<uint64_t>& range) {
    for (uint64_t j = range.begin(); j != range.end(); ++j) {
      const BlendTap tap = blend_tap(fixed_1024((ky * static_cast<double>(j) + by) * 1024));
      const BlendAxis row = blend_axis(tap, patch_rows, 1024 - 32 * tap.fraction, 32 * tap.fraction);
      const uint8_t* top = rgba + 4 * row.first * pw;
      const uint8_t* bottom = rgba + 4 * row.second * pw;
      uint8_t* out = pixels + (y0 + j) * stride + x0 * channels;
      for (uint64_t i = 0; i < columns; ++i, out += channels) {
        const BlendAxis& col = column_axis[i];
        const uint8_t* tl = top + 4 * col.first;
        const uint8_t* tr = top + 4 * col.second;
        const uint8_t* bl = bottom + 4 * col.first;
        const uint8_t* br = bottom + 4 * col.second;
        const int32_t coverage = row.cover0 * (col.cover0 * tl[3] + col.cover1 * tr[3]) +
                                 row.cover1 * (col.cover0 * bl[3] + col.cover1 * br[3]);
        const float a = scale * static_cast<float>((coverage + 16384) >> 15);
        if (a == 0.0f) continue;
        const float keep = 1.0f - a;
        for (int k = 0; k < 3; ++k) {
          const int32_t s =
              (row.w0 * (col.w0 * tl[k] + col.w1 * tr[k]) + row.w1 * (col.w0 * bl[k] + col.w1 * br[k]) + 16384) >> 15;
          out[k] = mix_byte(keep * static_cast<float>(out[k]) + a * static_cast<float>(s) + 0.5f);
        }
      }
    }
  });
}

}  // namespace vz::engine
