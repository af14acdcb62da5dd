#include "vz/engine/convert.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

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

// The source cells one output cell covers along one axis, with their shares.
struct Span {
  uint64_t first = 0;
  std::vector<float> weights;  // sum to 1
};

std::vector<Span> area_spans(uint64_t source, uint64_t target) {
  std::vector<Span> spans(target);
  const double scale = static_cast<double>(source) / static_cast<double>(target);
  for (uint64_t i = 0; i < target; ++i) {
    const double lo = static_cast<double>(i) * scale;
    const double hi = std::min(static_cast<double>(i + 1) * scale, static_cast<double>(source));
    uint64_t first = static_cast<uint64_t>(std::floor(lo));
    uint64_t last = std::min<uint64_t>(source, static_cast<uint64_t>(std::ceil(hi)));
    if (last <= first) last = std::min<uint64_t>(source, first + 1);
    Span& span = spans[i];
    span.first = first;
    const double total = hi - lo > 0 ? hi - lo : 1.0;
    for (uint64_t s = first; s < last; ++s) {
      const double cover = std::min(hi, static_cast<double>(s + 1)) - std::max(lo, static_cast<double>(s));
      span.weights.push_back(static_cast<float>(std::max(cover, 0.0) / total));
    }
  }
  return spans;
}

// line[i] += w x s[i] for i < n: the same multiply and add per value, sixteen at a time.
void accumulate_row(float* line, const uint8_t* s, uint64_t n, float w) {
  uint64_t i = 0;
#if defined(__SSE2__)
  const __m128 weight = _mm_set1_ps(w);
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i low = _mm_unpacklo_epi8(bytes, zero), high = _mm_unpackhi_epi8(bytes, zero);
    const __m128i words[4] = {_mm_unpacklo_epi16(low, zero), _mm_unpackhi_epi16(low, zero),
                              _mm_unpacklo_epi16(high, zero), _mm_unpackhi_epi16(high, zero)};
    for (int part = 0; part < 4; ++part) {
      float* l = line + i + 4 * part;
      _mm_storeu_ps(l, _mm_add_ps(_mm_loadu_ps(l), _mm_mul_ps(weight, _mm_cvtepi32_ps(words[part]))));
    }
  }
#endif
  for (; i < n; ++i) line[i] += w * static_cast<float>(s[i]);
}

// The nearest byte, halves away from zero, like lround then clamping to 0..255, without the call.
inline uint8_t nearest_byte(float value) {
  const double shifted = static_cast<double>(value) + 0.5;  // exact: value is a float
  if (!(shifted > 0.0)) return 0;
  if (shifted >= 255.0) return 255;
  return static_cast<uint8_t>(shifted);
}

}  // namespace

Frame resize_frame(const Frame& source, uint64_t width, uint64_t height) {
  width = std::max<uint64_t>(width, 1);
  height = std::max<uint64_t>(height, 1);
  const uint64_t c = source.channels;
  std::vector<uint8_t> out(width * height * c, 0);
  const uint64_t source_row = source.width * c;
  if (c == 0 || source.width == 0 || source.height == 0 || source.pixels.size() < source_row * source.height) {
    return Frame(std::move(out), width, height, c);
  }
  const std::vector<Span> columns = area_spans(source.width, width);
  const std::vector<Span> rows = area_spans(source.height, height);
  tbb::parallel_for(tbb::blocked_range<uint64_t>(0, height, 1), [&](const tbb::blocked_range<uint64_t>& range) {
    std::vector<float> line(source_row);
    for (uint64_t y = range.begin(); y != range.end(); ++y) {
      std::fill(line.begin(), line.end(), 0.0f);
      const Span& row = rows[y];
      for (std::size_t k = 0; k < row.weights.size(); ++k) {
        const uint8_t* s = source.pixels.data() + (row.first + k) * source_row;
        accumulate_row(line.data(), s, source_row, row.weights[k]);
      }
      uint8_t* d = out.data() + y * width * c;
      if (c == 4) {
        // The same sums as below, the four channels side by side.
        for (uint64_t x = 0; x < width; ++x) {
          const Span& column = columns[x];
          float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
          const float* l = line.data() + column.first * 4;
#if defined(__SSE2__)
          __m128 sums = _mm_setzero_ps();
          for (std::size_t k = 0; k < column.weights.size(); ++k, l += 4) {
            sums = _mm_add_ps(sums, _mm_mul_ps(_mm_set1_ps(column.weights[k]), _mm_loadu_ps(l)));
          }
          _mm_storeu_ps(sum, sums);
#else
          for (std::size_t k = 0; k < column.weights.size(); ++k, l += 4) {
            const float w = column.weights[k];
            for (int ch = 0; ch < 4; ++ch) sum[ch] += w * l[ch];
          }
#endif
          for (int ch = 0; ch < 4; ++ch) d[x * 4 + ch] = nearest_byte(sum[ch]);
        }
        continue;
      }
      for (uint64_t x = 0; x < width; ++x) {
        const Span& column = columns[x];
        for (uint64_t ch = 0; ch < c; ++ch) {
          float sum = 0.0f;
          const float* l = line.data() + column.first * c + ch;
          for (std::size_t k = 0; k < column.weights.size(); ++k) sum += column.weights[k] * l[k * c];
          d[x * c + ch] = nearest_byte(sum);
        }
      }
    }
  });
  return Frame(std::move(out), width, height, c);
}

}  // namespace vz::engine
