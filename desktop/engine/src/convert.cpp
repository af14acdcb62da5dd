#include "vz/engine/convert.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "scale_target.h"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vz::engine {

namespace {

using RowConverter = void (*)(const uint8_t* source, uint8_t* out, uint64_t width);

// One row of RGB to RGBA with an opaque alpha.
void rgb_row_to_rgba_plain(const uint8_t* s, uint8_t* d, uint64_t width) {
  // Four bytes at a time; the fourth belongs to the next pixel and is replaced by the opaque
  // alpha. The row's last pixel is copied bytewise so nothing past the row is read.
  uint64_t x = 0;
  for (; x + 1 < width; ++x, s += 3, d += 4) {
    uint32_t word;
    std::memcpy(&word, s, 4);
    if constexpr (std::endian::native == std::endian::little) {
      word |= 0xff000000u;
    } else {
      word |= 0xffu;
    }
    std::memcpy(d, &word, 4);
  }
  for (; x < width; ++x, s += 3, d += 4) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
    d[3] = 255;
  }
}

#if defined(__x86_64__)
// The same, four pixels per byte shuffle.
[[gnu::target("ssse3")]] void rgb_row_to_rgba_ssse3(const uint8_t* s, uint8_t* d, uint64_t width) {
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xff000000u));
  uint64_t x = 0;
  // A step reads 16 bytes for its 12, so it stops while at least 16 bytes are left in the row.
  for (; x + 6 <= width; x += 4) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3 * x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x), _mm_or_si128(_mm_shuffle_epi8(in, spread), opaque));
  }
  rgb_row_to_rgba_plain(s + 3 * x, d + 4 * x, width - x);
}
#endif

RowConverter rgb_row_to_rgba() {
  static const RowConverter chosen = [] {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("ssse3")) return &rgb_row_to_rgba_ssse3;
#endif
    return &rgb_row_to_rgba_plain;
  }();
  return chosen;
}

}  // namespace

Frame convert_channels(const Frame& source, uint64_t channels) {
  if (channels == source.channels) return source.clone();
  const uint64_t width = source.width;
  const uint64_t height = source.height;
  std::vector<uint8_t> out(channels * width * height, 255);
  const uint64_t source_row = source.channels * width;
  const uint64_t rows = source_row == 0 ? 0 : std::min<uint64_t>(height, source.pixels.size() / source_row);
  const uint64_t copied = std::min(source.channels, channels);
  const uint8_t* in = source.pixels.data();
  uint8_t* dst = out.data();
  const uint64_t in_step = source.channels;
  const RowConverter rgb_to_rgba = rgb_row_to_rgba();
  tbb::parallel_for(tbb::blocked_range<uint64_t>(0, rows, 1), [&](const tbb::blocked_range<uint64_t>& range) {
    for (uint64_t y = range.begin(); y != range.end(); ++y) {
      const uint8_t* s = in + y * source_row;
      uint8_t* d = dst + y * channels * width;
      if (in_step == 3 && channels == 4) {
        rgb_to_rgba(s, d, width);
      } else if (in_step == 4 && channels == 3) {
        for (uint64_t x = 0; x < width; ++x, s += 4, d += 3) {
          d[0] = s[0];
          d[1] = s[1];
          d[2] = s[2];
        }
      } else {
        for (uint64_t x = 0; x < width; ++x, s += in_step, d += channels) std::memcpy(d, s, copied);
      }
    }
  });
  return Frame(std::move(out), width, height, channels);
}

namespace {

// The source cells [first, end) that output cell i covers along one axis.
struct BoxSpan {
  uint64_t first = 0;
  uint64_t end = 0;
};

std::vector<BoxSpan> box_spans(uint64_t source, uint64_t target) {
  std::vector<BoxSpan> spans(target);
  for (uint64_t i = 0; i < target; ++i) {
    const uint64_t first = i * source / target;
    spans[i] = {first, std::min(std::max((i + 1) * source / target, first + 1), source)};
  }
  return spans;
}

}  // namespace

Frame resize_frame(const Frame& source, uint64_t width, uint64_t height) {
  ScaleTarget target = scale_target(source, width, height);
  if (!target.readable) return target.take_frame();
  width = target.width;
  height = target.height;
  const uint64_t c = target.channels;
  const uint64_t source_row = target.source_row;
  uint8_t* const out = target.pixels.data();
  const std::vector<BoxSpan> columns = box_spans(source.width, width);
  const std::vector<BoxSpan> rows = box_spans(source.height, height);
  tbb::parallel_for(tbb::blocked_range<uint64_t>(0, height, 1), [&](const tbb::blocked_range<uint64_t>& range) {
    // Column sums of the row band first, then the box of each output pixel along them.
    std::vector<uint32_t> line(source_row);
    for (uint64_t y = range.begin(); y != range.end(); ++y) {
      const BoxSpan& band = rows[y];
      std::fill(line.begin(), line.end(), 0u);
      for (uint64_t sy = band.first; sy < band.end; ++sy) {
        const uint8_t* s = source.pixels.data() + sy * source_row;
        uint32_t* l = line.data();
        for (uint64_t i = 0; i < source_row; ++i) l[i] += s[i];
      }
      const uint32_t band_height = static_cast<uint32_t>(band.end - band.first);
      uint8_t* d = out + y * width * c;
      for (uint64_t x = 0; x < width; ++x) {
        const BoxSpan& box = columns[x];
        const uint32_t area = static_cast<uint32_t>(box.end - box.first) * band_height;
        for (uint64_t ch = 0; ch < c; ++ch) {
          uint32_t sum = 0;
          for (uint64_t sx = box.first; sx < box.end; ++sx) sum += line[sx * c + ch];
          d[x * c + ch] = static_cast<uint8_t>((sum + area / 2) / area);
        }
      }
    }
  });
  return target.take_frame();
}

}  // namespace vz::engine
