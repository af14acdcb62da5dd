#include "vz/collect/media/nv12.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vz::collect {
namespace {

bool fits(std::size_t rgba_size, std::uint32_t width, std::uint32_t height, std::size_t y_size, std::size_t y_stride,
          std::size_t uv_size, std::size_t uv_stride) {
  const std::size_t w = width, h = height;
  const std::size_t chroma_rows = (h + 1) / 2;
  const std::size_t chroma_bytes = 2 * ((w + 1) / 2);
  // Sizes come from u32 sides, so these products cannot overflow a 64-bit size_t except for
  // absurd strides; those are refused by the division form.
  if (rgba_size / 4 / (w ? w : 1) < (w ? h : 0)) return false;
  if (y_stride < w || uv_stride < chroma_bytes) return false;
  if (h && (y_size / h < y_stride)) return false;
  if (chroma_rows && (uv_size / chroma_rows < uv_stride)) return false;
  return true;
}

inline std::uint8_t luma(const std::uint8_t* p) {
  return static_cast<std::uint8_t>(((66 * p[0] + 129 * p[1] + 25 * p[2] + 128) >> 8) + 16);
}

// Cb and Cr of one 2x2 block, from its four pixels.
inline void chroma(const std::uint8_t* ac, const std::uint8_t* ad, const std::uint8_t* bc, const std::uint8_t* bd,
                   std::uint8_t* out) {
  const int r = (ac[0] + ad[0] + bc[0] + bd[0] + 2) >> 2;
  const int g = (ac[1] + ad[1] + bc[1] + bd[1] + 2) >> 2;
  const int b = (ac[2] + ad[2] + bc[2] + bd[2] + 2) >> 2;
  out[0] = static_cast<std::uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
  out[1] = static_cast<std::uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
}

void luma_row_scalar(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t from, std::uint32_t width) {
  for (std::uint32_t x = from; x < width; ++x) dst[x] = luma(src + 4 * x);
}

void chroma_row_scalar(const std::uint8_t* row_a, const std::uint8_t* row_b, std::uint8_t* dst,
                       std::uint32_t from_column, std::uint32_t width) {
  const std::uint32_t columns = (width + 1) / 2;
  for (std::uint32_t j = from_column; j < columns; ++j) {
    const std::uint32_t c = 2 * j;
    const std::uint32_t d = c + 1 < width ? c + 1 : width - 1;
    chroma(row_a + 4 * c, row_a + 4 * d, row_b + 4 * c, row_b + 4 * d, dst + 2 * j);
  }
}

#if defined(__x86_64__)

// R, G and B of 8 pixels as 16-bit lanes.
struct Rgb16 {
  __m128i r, g, b;
};

inline Rgb16 load_rgb16(const std::uint8_t* p) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  const __m128i byte = _mm_set1_epi32(0xFF);
  // Each 32-bit lane holds one pixel; the masked channel is at most 255, so the signed pack
  // keeps it exact.
  return {_mm_packs_epi32(_mm_and_si128(lo, byte), _mm_and_si128(hi, byte)),
          _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(lo, 8), byte), _mm_and_si128(_mm_srli_epi32(hi, 8), byte)),
          _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(lo, 16), byte), _mm_and_si128(_mm_srli_epi32(hi, 16), byte))};
}

// Y of 8 pixels in 16-bit lanes. The sum stays below 2^16, so wrapping 16-bit products and a
// logical shift give the exact result.
inline __m128i luma8(const Rgb16& c) {
  __m128i sum = _mm_add_epi16(_mm_mullo_epi16(c.r, _mm_set1_epi16(66)), _mm_mullo_epi16(c.g, _mm_set1_epi16(129)));
  sum = _mm_add_epi16(sum, _mm_mullo_epi16(c.b, _mm_set1_epi16(25)));
  sum = _mm_add_epi16(sum, _mm_set1_epi16(128));
  return _mm_add_epi16(_mm_srli_epi16(sum, 8), _mm_set1_epi16(16));
}

inline void store_luma16(std::uint8_t* dst, const Rgb16& first, const Rgb16& second) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(luma8(first), luma8(second)));
}

// Rounded means of the 2x2 blocks of 16 pixels of two rows (8 blocks) from their channel lanes.
inline __m128i block_means(__m128i a0, __m128i a1, __m128i b0, __m128i b1) {
  const __m128i ones = _mm_set1_epi16(1);
  const __m128i sums =
      _mm_packs_epi32(_mm_madd_epi16(_mm_add_epi16(a0, b0), ones), _mm_madd_epi16(_mm_add_epi16(a1, b1), ones));
  return _mm_srli_epi16(_mm_add_epi16(sums, _mm_set1_epi16(2)), 2);
}

// One signed chroma formula over 8 lanes. The sums lie within -28,432 ... 28,816 with the
// rounding term: exact in signed 16 bits, and the arithmetic shift rounds toward minus infinity.
inline __m128i chroma8(__m128i r, __m128i g, __m128i b, short kr, short kg, short kb) {
  __m128i sum = _mm_add_epi16(_mm_mullo_epi16(r, _mm_set1_epi16(kr)), _mm_mullo_epi16(g, _mm_set1_epi16(kg)));
  sum = _mm_add_epi16(sum, _mm_mullo_epi16(b, _mm_set1_epi16(kb)));
  const __m128i round = _mm_set1_epi16(128);
  return _mm_add_epi16(_mm_srai_epi16(_mm_add_epi16(sum, round), 8), round);
}

// How far the vector path got in a row pair: pixels of luma, columns of chroma pairs.
struct RowProgress {
  std::uint32_t luma = 0;
  std::uint32_t chroma = 0;
};

// Converts one pair of source rows 16 pixels at a time, then the luma of 8 more; every source
// pixel is loaded once. Row b may be row a (the last row of an odd height); its luma is then not
// written (y_b is null).
RowProgress row_pair_sse2(const std::uint8_t* row_a, const std::uint8_t* row_b, std::uint8_t* y_a, std::uint8_t* y_b,
                          std::uint8_t* uv, std::uint32_t width) {
  std::uint32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const Rgb16 a0 = load_rgb16(row_a + 4 * x), a1 = load_rgb16(row_a + 4 * x + 32);
    const Rgb16 b0 = load_rgb16(row_b + 4 * x), b1 = load_rgb16(row_b + 4 * x + 32);
    store_luma16(y_a + x, a0, a1);
    if (y_b) store_luma16(y_b + x, b0, b1);
    const __m128i r = block_means(a0.r, a1.r, b0.r, b1.r);
    const __m128i g = block_means(a0.g, a1.g, b0.g, b1.g);
    const __m128i b = block_means(a0.b, a1.b, b0.b, b1.b);
    const __m128i cb = chroma8(r, g, b, -38, -74, 112);
    const __m128i cr = chroma8(r, g, b, 112, -94, -18);
    // Cb in the low byte and Cr in the high byte of each lane: stored little-endian as Cb, Cr.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + x), _mm_or_si128(cb, _mm_slli_epi16(cr, 8)));
  }
  if (x + 8 <= width) {
    // Luma only: the chroma of these pixels is left to the scalar path.
    const __m128i zero = _mm_setzero_si128();
    _mm_storel_epi64(reinterpret_cast<__m128i*>(y_a + x), _mm_packus_epi16(luma8(load_rgb16(row_a + 4 * x)), zero));
    if (y_b) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(y_b + x), _mm_packus_epi16(luma8(load_rgb16(row_b + 4 * x)), zero));
    }
    return {x + 8, x / 2};
  }
  return {x, x / 2};
}

// The same row-pair step 32 pixels at a time in 256-bit registers. The in-lane packs leave
// groups of four pixels in the order 0, 2, 4, 6 | 1, 3, 5, 7 for luma and the same for pairs of
// chroma blocks; one cross-lane permute per store puts them back.
struct Rgb16x16 {
  __m256i r, g, b;
};

__attribute__((target("avx2"))) inline Rgb16x16 load_rgb16x16(const std::uint8_t* p) {
  const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  const __m256i byte = _mm256_set1_epi32(0xFF);
  return {_mm256_packs_epi32(_mm256_and_si256(lo, byte), _mm256_and_si256(hi, byte)),
          _mm256_packs_epi32(_mm256_and_si256(_mm256_srli_epi32(lo, 8), byte),
                             _mm256_and_si256(_mm256_srli_epi32(hi, 8), byte)),
          _mm256_packs_epi32(_mm256_and_si256(_mm256_srli_epi32(lo, 16), byte),
                             _mm256_and_si256(_mm256_srli_epi32(hi, 16), byte))};
}

__attribute__((target("avx2"))) inline __m256i luma16x16(const Rgb16x16& c) {
  __m256i sum =
      _mm256_add_epi16(_mm256_mullo_epi16(c.r, _mm256_set1_epi16(66)), _mm256_mullo_epi16(c.g, _mm256_set1_epi16(129)));
  sum = _mm256_add_epi16(sum, _mm256_mullo_epi16(c.b, _mm256_set1_epi16(25)));
  sum = _mm256_add_epi16(sum, _mm256_set1_epi16(128));
  return _mm256_add_epi16(_mm256_srli_epi16(sum, 8), _mm256_set1_epi16(16));
}

__attribute__((target("avx2"))) inline __m256i in_order(__m256i v) {
  return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

__attribute__((target("avx2"))) inline __m256i block_means16(__m256i a0, __m256i a1, __m256i b0, __m256i b1) {
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i sums = _mm256_packs_epi32(_mm256_madd_epi16(_mm256_add_epi16(a0, b0), ones),
                                          _mm256_madd_epi16(_mm256_add_epi16(a1, b1), ones));
  return _mm256_srli_epi16(_mm256_add_epi16(sums, _mm256_set1_epi16(2)), 2);
}

__attribute__((target("avx2"))) inline __m256i chroma16(__m256i r, __m256i g, __m256i b, short kr, short kg, short kb) {
  __m256i sum =
      _mm256_add_epi16(_mm256_mullo_epi16(r, _mm256_set1_epi16(kr)), _mm256_mullo_epi16(g, _mm256_set1_epi16(kg)));
  sum = _mm256_add_epi16(sum, _mm256_mullo_epi16(b, _mm256_set1_epi16(kb)));
  const __m256i round = _mm256_set1_epi16(128);
  return _mm256_add_epi16(_mm256_srai_epi16(_mm256_add_epi16(sum, round), 8), round);
}

__attribute__((target("avx2"))) RowProgress row_pair_avx2(const std::uint8_t* row_a, const std::uint8_t* row_b,
                                                          std::uint8_t* y_a, std::uint8_t* y_b, std::uint8_t* uv,
                                                          std::uint32_t width) {
  std::uint32_t x = 0;
  for (; x + 32 <= width; x += 32) {
    const Rgb16x16 a0 = load_rgb16x16(row_a + 4 * x), a1 = load_rgb16x16(row_a + 4 * x + 64);
    const Rgb16x16 b0 = load_rgb16x16(row_b + 4 * x), b1 = load_rgb16x16(row_b + 4 * x + 64);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y_a + x),
                        in_order(_mm256_packus_epi16(luma16x16(a0), luma16x16(a1))));
    if (y_b) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(y_b + x),
                          in_order(_mm256_packus_epi16(luma16x16(b0), luma16x16(b1))));
    }
    const __m256i r = block_means16(a0.r, a1.r, b0.r, b1.r);
    const __m256i g = block_means16(a0.g, a1.g, b0.g, b1.g);
    const __m256i b = block_means16(a0.b, a1.b, b0.b, b1.b);
    const __m256i cb = chroma16(r, g, b, -38, -74, 112);
    const __m256i cr = chroma16(r, g, b, 112, -94, -18);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(uv + x), in_order(_mm256_or_si256(cb, _mm256_slli_epi16(cr, 8))));
  }
  // The rest of the row by the 16- and 8-pixel steps.
  RowProgress rest = row_pair_sse2(row_a + 4 * x, row_b + 4 * x, y_a + x, y_b ? y_b + x : nullptr, uv + x, width - x);
  return {x + rest.luma, x / 2 + rest.chroma};
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2");

#endif

template <bool kVector>
bool convert(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
             std::span<std::uint8_t> y_plane, std::size_t y_stride, std::span<std::uint8_t> uv_plane,
             std::size_t uv_stride) {
  if (!fits(rgba.size(), width, height, y_plane.size(), y_stride, uv_plane.size(), uv_stride)) {
    return false;
  }
  if (width == 0) return true;
  const std::size_t src_stride = 4 * std::size_t(width);
  for (std::uint32_t i = 0; i < (height + 1) / 2; ++i) {
    const std::uint32_t a = 2 * i;
    const std::uint32_t b = a + 1 < height ? a + 1 : height - 1;
    const std::uint8_t* row_a = rgba.data() + a * src_stride;
    const std::uint8_t* row_b = rgba.data() + b * src_stride;
    std::uint8_t* uv = uv_plane.data() + i * uv_stride;
    std::uint8_t* y_a = y_plane.data() + a * y_stride;
    std::uint8_t* y_b = a + 1 < height ? y_plane.data() + (a + 1) * y_stride : nullptr;
    std::uint32_t luma_done = 0, chroma_done = 0;
#if defined(__x86_64__)
    if constexpr (kVector) {
      const RowProgress done = kHasAvx2 ? row_pair_avx2(row_a, row_b, y_a, y_b, uv, width)
                                        : row_pair_sse2(row_a, row_b, y_a, y_b, uv, width);
      luma_done = done.luma;
      chroma_done = done.chroma;
    }
#endif
    luma_row_scalar(row_a, y_a, luma_done, width);
    if (y_b) luma_row_scalar(row_b, y_b, luma_done, width);
    chroma_row_scalar(row_a, row_b, uv, chroma_done, width);
  }
  return true;
}

}  // namespace

bool rgba_to_nv12(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                  std::span<std::uint8_t> y_plane, std::size_t y_stride, std::span<std::uint8_t> uv_plane,
                  std::size_t uv_stride) {
  return convert<true>(rgba, width, height, y_plane, y_stride, uv_plane, uv_stride);
}

bool rgba_to_nv12_scalar(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                         std::span<std::uint8_t> y_plane, std::size_t y_stride, std::span<std::uint8_t> uv_plane,
                         std::size_t uv_stride) {
  return convert<false>(rgba, width, height, y_plane, y_stride, uv_plane, uv_stride);
}

bool copy_yuv_to_nv12(const YuvView& picture, std::span<std::uint8_t> y_plane, std::size_t y_stride,
                      std::span<std::uint8_t> uv_plane, std::size_t uv_stride) {
  const std::size_t width = picture.width;
  const std::size_t height = picture.height;
  const std::size_t chroma_w = (width + 1) / 2;
  const std::size_t chroma_h = (height + 1) / 2;
  const bool nv12 = picture.layout == YuvView::Layout::kNv12;
  if (y_stride < width || uv_stride < 2 * chroma_w || y_plane.size() < height * y_stride ||
      uv_plane.size() < chroma_h * uv_stride || !picture.planes[0] || !picture.planes[1] ||
      picture.strides[0] < width ||
      (nv12 ? picture.strides[1] < 2 * chroma_w
            : !picture.planes[2] || picture.strides[1] < chroma_w || picture.strides[2] < chroma_w)) {
    return false;
  }
  for (std::size_t row = 0; row < height; ++row) {
    std::memcpy(y_plane.data() + row * y_stride, picture.planes[0] + row * picture.strides[0], width);
  }
  for (std::size_t row = 0; row < chroma_h; ++row) {
    std::uint8_t* out = uv_plane.data() + row * uv_stride;
    if (nv12) {
      std::memcpy(out, picture.planes[1] + row * picture.strides[1], 2 * chroma_w);
      continue;
    }
    const std::uint8_t* cb = picture.planes[1] + row * picture.strides[1];
    const std::uint8_t* cr = picture.planes[2] + row * picture.strides[2];
    for (std::size_t i = 0; i < chroma_w; ++i) {
      out[2 * i] = cb[i];
      out[2 * i + 1] = cr[i];
    }
  }
  return true;
}

}  // namespace vz::collect
