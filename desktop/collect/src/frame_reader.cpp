#include "vz/collect/frame_reader.h"

#include <algorithm>
#include <cmath>

#include "vz/collect/video_reader.h"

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

}  // namespace

std::vector<std::uint8_t> area_average(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                                       std::size_t stride, std::uint32_t bytes_per_pixel, std::uint32_t out_width,
                                       std::uint32_t out_height) {
  std::vector<std::uint8_t> out(std::size_t{out_width} * out_height * 3);
  if (width == 0 || height == 0) return out;
  const std::vector<Span> rows = blocks(height, out_height);
  const std::vector<Span> columns = blocks(width, out_width);
  // The block's rows are first added byte by byte down each column (a block of at most 8192 rows
  // of 255 fits 32 bits), then each output pixel adds its block's columns.
  const std::size_t row_bytes = std::size_t{width} * bytes_per_pixel;
  std::vector<std::uint32_t> down(row_bytes);
  for (std::uint32_t r = 0; r < out_height; ++r) {
    std::ranges::fill(down, 0u);
    for (std::uint32_t y = rows[r].from; y < rows[r].to; ++y) {
      const std::uint8_t* row = pixels + std::size_t{y} * stride;
      for (std::size_t i = 0; i < row_bytes; ++i) down[i] += row[i];
    }
    std::uint8_t* line = out.data() + std::size_t{r} * out_width * 3;
    for (std::uint32_t c = 0; c < out_width; ++c) {
      std::uint64_t sums[3] = {0, 0, 0};
      for (std::uint32_t x = columns[c].from; x < columns[c].to; ++x) {
        const std::uint32_t* p = down.data() + std::size_t{x} * bytes_per_pixel;
        sums[0] += p[0];
        sums[1] += p[1];
        sums[2] += p[2];
      }
      const std::uint64_t count = std::uint64_t{rows[r].to - rows[r].from} * (columns[c].to - columns[c].from);
      for (int k = 0; k < 3; ++k) line[c * 3 + k] = static_cast<std::uint8_t>(sums[k] / count);
    }
  }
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
      picture = area_average(frame->pixels.data(), frame->width, frame->height, std::size_t{frame->width} * 3, 3,
                             width, height);
      break;
    }
    out.push_back(std::move(picture));
  }
  return out;
}

}  // namespace vz::collect
