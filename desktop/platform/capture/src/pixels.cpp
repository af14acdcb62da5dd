#include "vz/capture/pixels.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <turbojpeg.h>

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vz::capture {

namespace {

using RowConverter = void (*)(const uint8_t* source, uint8_t* out, uint64_t width);

void bgra_row_to_rgba_plain(const uint8_t* s, uint8_t* d, uint64_t width) {
  for (uint64_t x = 0; x < width; ++x, s += 4, d += 4) {
    d[0] = s[2];
    d[1] = s[1];
    d[2] = s[0];
    d[3] = 255;
  }
}

#if defined(__x86_64__)
// The same, four pixels per byte shuffle.
[[gnu::target("ssse3")]] void bgra_row_to_rgba_ssse3(const uint8_t* s, uint8_t* d, uint64_t width) {
  const __m128i swap = _mm_setr_epi8(2, 1, 0, -1, 6, 5, 4, -1, 10, 9, 8, -1, 14, 13, 12, -1);
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xff000000u));
  uint64_t x = 0;
  for (; x + 4 <= width; x += 4) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x), _mm_or_si128(_mm_shuffle_epi8(in, swap), opaque));
  }
  bgra_row_to_rgba_plain(s + 4 * x, d + 4 * x, width - x);
}
#endif

RowConverter bgra_row_to_rgba() {
  static const RowConverter chosen = [] {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("ssse3")) return &bgra_row_to_rgba_ssse3;
#endif
    return &bgra_row_to_rgba_plain;
  }();
  return chosen;
}

uint64_t min_row_bytes(PixelFormat format, uint64_t width) {
  switch (format) {
    case PixelFormat::kBgra: return width * 4;
    case PixelFormat::kYuyv: return (width + 1) / 2 * 4;
    case PixelFormat::kNv12: return width;
    default: return 0;
  }
}

inline uint8_t clamp_byte(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

// BT.601 video range, as cameras deliver it.
inline void yuv_to_rgba(int y, int u, int v, uint8_t* out) {
  const int c = 298 * (y - 16) + 128;
  const int d = u - 128;
  const int e = v - 128;
  out[0] = clamp_byte((c + 409 * e) >> 8);
  out[1] = clamp_byte((c - 100 * d - 208 * e) >> 8);
  out[2] = clamp_byte((c + 516 * d) >> 8);
  out[3] = 255;
}

template <class RowFn>
void for_rows(uint64_t height, RowFn row) {
  tbb::parallel_for(tbb::blocked_range<uint64_t>(0, height, 1), [&](const tbb::blocked_range<uint64_t>& range) {
    for (uint64_t y = range.begin(); y != range.end(); ++y) row(y);
  });
}

bool decode_jpeg(const RawFrame& frame, std::vector<uint8_t>& rgba) {
  tjhandle handle = tjInitDecompress();
  if (!handle) return false;
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  auto* data = const_cast<unsigned char*>(frame.data.data());
  const auto size = static_cast<unsigned long>(frame.data.size());
  bool ok = tjDecompressHeader3(handle, data, size, &width, &height, &subsampling, &colorspace) == 0 &&
            static_cast<uint32_t>(width) == frame.width && static_cast<uint32_t>(height) == frame.height;
  if (ok) {
    std::vector<uint8_t> out(static_cast<uint64_t>(frame.width) * frame.height * 4);
    ok = tjDecompress2(handle, data, size, out.data(), width, width * 4, height, TJPF_RGBA, 0) == 0;
    if (ok) rgba = std::move(out);
  }
  tjDestroy(handle);
  return ok;
}

}  // namespace

uint64_t needed_bytes(const RawFrame& frame) {
  const uint64_t w = frame.width;
  const uint64_t h = frame.height;
  const uint64_t line = frame.bytes_per_line;
  if (w == 0 || h == 0) return 0;
  const uint64_t row = min_row_bytes(frame.format, w);
  switch (frame.format) {
    case PixelFormat::kBgra:
    case PixelFormat::kYuyv: return line * (h - 1) + row;
    case PixelFormat::kNv12: return line * h + line * ((h + 1) / 2 - 1) + (w + 1) / 2 * 2;
    default: return 0;
  }
}

bool convert_to_rgba(const RawFrame& frame, std::vector<uint8_t>& rgba) {
  const uint64_t w = frame.width;
  const uint64_t h = frame.height;
  if (w == 0 || h == 0) return false;
  if (frame.format == PixelFormat::kMjpeg) return decode_jpeg(frame, rgba);
  const uint64_t row = min_row_bytes(frame.format, w);
  if (row == 0 || frame.bytes_per_line < row || frame.data.size() < needed_bytes(frame)) return false;

  // Written in place: every check that can fail is above, and every byte below is set.
  std::vector<uint8_t>& out = rgba;
  out.resize(w * h * 4);
  const uint8_t* src = frame.data.data();
  const uint64_t line = frame.bytes_per_line;
  switch (frame.format) {
    case PixelFormat::kBgra: {
      const RowConverter convert_row = bgra_row_to_rgba();
      for_rows(h, [&](uint64_t y) { convert_row(src + y * line, out.data() + y * w * 4, w); });
      break;
    }
    case PixelFormat::kYuyv:
      for_rows(h, [&](uint64_t y) {
        const uint8_t* s = src + y * line;
        uint8_t* d = out.data() + y * w * 4;
        uint64_t x = 0;
        for (; x + 1 < w; x += 2, s += 4, d += 8) {
          yuv_to_rgba(s[0], s[1], s[3], d);
          yuv_to_rgba(s[2], s[1], s[3], d + 4);
        }
        if (x < w) yuv_to_rgba(s[0], s[1], s[3], d);
      });
      break;
    case PixelFormat::kNv12: {
      const uint8_t* chroma = src + line * h;
      for_rows(h, [&](uint64_t y) {
        const uint8_t* luma = src + y * line;
        const uint8_t* uv = chroma + y / 2 * line;
        uint8_t* d = out.data() + y * w * 4;
        uint64_t x = 0;
        for (; x + 1 < w; x += 2, uv += 2, d += 8) {
          yuv_to_rgba(luma[x], uv[0], uv[1], d);
          yuv_to_rgba(luma[x + 1], uv[0], uv[1], d + 4);
        }
        if (x < w) yuv_to_rgba(luma[x], uv[0], uv[1], d);
      });
      break;
    }
    default: return false;
  }
  return true;
}

}  // namespace vz::capture
