#include "vz/collect/media/frame_reader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

#include "vz/collect/media/video_reader.h"

namespace vz::collect {
namespace {

// A frame this close to the asked time is the one shown then.
constexpr double kSameFrameMs = 0.5;
constexpr double kHalfWindowMs = 50;

struct Span {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
};

// The source rows (or columns) behind each output one.
std::vector<Span> blocks(std::uint32_t source, std::uint32_t target) {
  std::vector<Span> out(target);
  for (std::uint32_t i = 0; i < target; ++i) {
    const auto from = static_cast<std::uint32_t>(std::uint64_t{source} * i / target);
    const auto end = static_cast<std::uint32_t>(std::uint64_t{source} * (i + 1) / target);
    out[i] = {from, std::min(std::max(from + 1, end), source)};
  }
  return out;
}

// Exact division of a block's sum (at most 255 times the block's size d) by d through one 64-bit
// multiplication and shift: with m = ceil(2^k / d) and 2^k >= 256 d^2 the error stays below 1/d,
// so the quotient is never pushed over the next integer, and n * m stays under 2^64 for d < 2^24.
// Larger blocks divide plainly.
class Divisor {
 public:
  explicit Divisor(std::uint64_t d) : d_(d) {
    if (d == 0 || d >= (std::uint64_t{1} << 24)) return;
    shift_ = 8 + 2 * static_cast<std::uint32_t>(std::bit_width(d));
    magic_ = ((std::uint64_t{1} << shift_) + d - 1) / d;
  }
  std::uint64_t divide(std::uint64_t n) const { return shift_ != 0 ? (n * magic_) >> shift_ : n / d_; }

 private:
  std::uint64_t d_;
  std::uint64_t magic_ = 0;
  std::uint32_t shift_ = 0;
};

// Adds the block's source rows byte by byte into `down`, a register at a time (the build's
// optimisation level doesn't vectorise loops of unknown length), the rest one by one. Sixteen
// bytes widen into two registers of eight 16-bit sums; the rare blocks taller than 257 rows add
// four bytes at a time into 32-bit sums.
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
using Words8 = std::uint16_t __attribute__((vector_size(16)));
using Bytes4 = std::uint8_t __attribute__((vector_size(4)));
using Longs4 = std::uint32_t __attribute__((vector_size(16)));

void add_rows(const std::uint8_t* first, std::size_t stride, std::uint32_t count, std::size_t row_bytes,
              std::uint16_t* down) {
  static_assert(std::endian::native == std::endian::little, "the bytes widen by interleaving with zeros");
  const Bytes16 zero{};
  std::size_t i = 0;
  for (; i + 16 <= row_bytes; i += 16) {
    Words8 low{}, high{};
    const std::uint8_t* at = first + i;
    for (std::uint32_t y = 0; y < count; ++y, at += stride) {
      Bytes16 bytes;
      std::memcpy(&bytes, at, sizeof bytes);
      low += reinterpret_cast<Words8>(
          __builtin_shuffle(bytes, zero, Bytes16{0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23}));
      high += reinterpret_cast<Words8>(
          __builtin_shuffle(bytes, zero, Bytes16{8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31}));
    }
    std::memcpy(down + i, &low, sizeof low);
    std::memcpy(down + i + 8, &high, sizeof high);
  }
  for (; i < row_bytes; ++i) {
    std::uint16_t sum = 0;
    for (std::uint32_t y = 0; y < count; ++y)
      sum = static_cast<std::uint16_t>(sum + first[std::size_t{y} * stride + i]);
    down[i] = sum;
  }
}

void add_rows(const std::uint8_t* first, std::size_t stride, std::uint32_t count, std::size_t row_bytes,
              std::uint32_t* down) {
  std::size_t i = 0;
  for (; i + 4 <= row_bytes; i += 4) {
    Longs4 sums{};
    const std::uint8_t* at = first + i;
    for (std::uint32_t y = 0; y < count; ++y, at += stride) {
      Bytes4 bytes;
      std::memcpy(&bytes, at, sizeof bytes);
      sums += __builtin_convertvector(bytes, Longs4);
    }
    std::memcpy(down + i, &sums, sizeof sums);
  }
  for (; i < row_bytes; ++i) {
    std::uint32_t sum = 0;
    for (std::uint32_t y = 0; y < count; ++y) sum += first[std::size_t{y} * stride + i];
    down[i] = sum;
  }
}

// Each output pixel of one row: its block's columns of `down` added, divided by the block's size.
// `kWidth` > 0 says every block is that many columns wide and they follow each other from column 0
// (a source whose width is a small multiple of the output's), which unrolls the inner loop.
template <std::uint32_t kWidth, typename Sum>
void average_columns(const Sum* down, std::uint32_t bytes_per_pixel, std::span<const Span> columns,
                     std::span<const Divisor> divisors, std::uint8_t* line) {
  // Sums of 16-bit rows over at most 8192 columns fit 32 bits.
  using Total = std::conditional_t<sizeof(Sum) == 2, std::uint32_t, std::uint64_t>;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    Total sums[3] = {0, 0, 0};
    const Sum* p = down + std::size_t{columns[c].from} * bytes_per_pixel;
    const std::uint32_t block_columns = kWidth > 0 ? kWidth : columns[c].to - columns[c].from;
#pragma GCC unroll 8
    for (std::uint32_t x = 0; x < block_columns; ++x, p += bytes_per_pixel) {
      sums[0] += p[0];
      sums[1] += p[1];
      sums[2] += p[2];
    }
    line[c * 3] = static_cast<std::uint8_t>(divisors[c].divide(sums[0]));
    line[c * 3 + 1] = static_cast<std::uint8_t>(divisors[c].divide(sums[1]));
    line[c * 3 + 2] = static_cast<std::uint8_t>(divisors[c].divide(sums[2]));
  }
}

template <typename Sum>
void average_into(const std::uint8_t* pixels, std::size_t stride, std::uint32_t bytes_per_pixel, std::size_t row_bytes,
                  std::span<const Span> rows, std::span<const Span> columns, std::uint32_t out_width,
                  std::uint8_t* out) {
  const std::uint32_t width = columns.back().to;
  const std::uint32_t even = width % out_width == 0 ? width / out_width : 0;
  auto average = [&] {
    switch (even) {
      case 1: return &average_columns<1, Sum>;
      case 2: return &average_columns<2, Sum>;
      case 3: return &average_columns<3, Sum>;
      case 4: return &average_columns<4, Sum>;
      case 6: return &average_columns<6, Sum>;
      case 8: return &average_columns<8, Sum>;
      default: return &average_columns<0, Sum>;
    }
  }();
  std::vector<Sum> down(row_bytes);
  std::vector<Divisor> divisors;
  divisors.reserve(columns.size());
  std::uint32_t height_of_divisors = 0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::uint32_t block_rows = rows[r].to - rows[r].from;
    if (block_rows != height_of_divisors) {
      divisors.clear();
      for (const Span column : columns) divisors.emplace_back(std::uint64_t{block_rows} * (column.to - column.from));
      height_of_divisors = block_rows;
    }
    add_rows(pixels + std::size_t{rows[r].from} * stride, stride, block_rows, row_bytes, down.data());
    average(down.data(), bytes_per_pixel, columns, divisors, out + r * std::size_t{out_width} * 3);
  }
}

}  // namespace

std::vector<std::uint8_t> area_average(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                                       std::size_t stride, std::uint32_t bytes_per_pixel, std::uint32_t out_width,
                                       std::uint32_t out_height) {
  std::vector<std::uint8_t> out(std::size_t{out_width} * out_height * 3);
  if (width == 0 || height == 0 || out_width == 0 || out_height == 0) return out;
  const std::vector<Span> rows = blocks(height, out_height);
  const std::vector<Span> columns = blocks(width, out_width);
  // The block's rows are first added byte by byte down each column, then each output pixel adds
  // its block's columns. Blocks of up to 257 rows of 255 fit 16 bits, which doubles the lanes;
  // taller ones (at most 8192 rows) fit 32.
  const std::size_t row_bytes = std::size_t{width} * bytes_per_pixel;
  std::uint32_t tallest = 0;
  for (const Span row : rows) tallest = std::max(tallest, row.to - row.from);
  if (tallest <= 257)
    average_into<std::uint16_t>(pixels, stride, bytes_per_pixel, row_bytes, rows, columns, out_width, out.data());
  else
    average_into<std::uint32_t>(pixels, stride, bytes_per_pixel, row_bytes, rows, columns, out_width, out.data());
  return out;
}

std::vector<std::uint8_t> resize_320x180(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || rgb.size() < std::uint64_t{width} * height * 3) return {};
  return area_average(rgb.data(), width, height, std::size_t{width} * 3, 3, 320, 180);
}

std::expected<std::vector<std::optional<std::vector<std::uint8_t>>>, std::string> frames_at(
    const std::filesystem::path& path, std::span<const double> times, std::uint32_t width, std::uint32_t height) {
  auto reader = VideoReader::open(path);
  if (!reader) return std::unexpected(std::move(reader.error()));
  std::vector<std::optional<std::vector<std::uint8_t>>> out;
  out.reserve(times.size());
  for (const double t : times) {
    std::optional<std::vector<std::uint8_t>> picture;
    const double start = std::floor(std::max(t - kHalfWindowMs, 0.0));
    if (auto sought = reader->seek(start); !sought) return std::unexpected(std::move(sought.error()));
    for (;;) {
      auto pts = reader->next();
      if (!pts) return std::unexpected(std::move(pts.error()));
      if (!*pts || **pts > start + 2 * kHalfWindowMs) break;
      if (std::abs(**pts - t) >= kSameFrameMs) continue;
      auto frame = reader->rgb();
      if (!frame) return std::unexpected(std::move(frame.error()));
      picture = area_average(frame->pixels.data(), frame->width, frame->height, std::size_t{frame->width} * 3, 3, width,
                             height);
      break;
    }
    out.push_back(std::move(picture));
  }
  return out;
}

}  // namespace vz::collect
