#include "vz/collect/places/place_samples.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "vz/collect/cloud/transfer.h"
#include "vz/collect/media/frame_reader.h"
#include "vz/collect/media/jpeg.h"
#include "vz/collect/places/filled_line.h"
#include "vz/collect/places/place_views.h"
#include "vz/core/log.h"

namespace vz::collect {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 180;
constexpr double kWindowSeconds = 15;
constexpr int kJpegQuality = 80;

float round4(float value) { return std::round(value * 10000.0f) / 10000.0f; }
float round3(double value) { return static_cast<float>(std::round(value * 1000.0) / 1000.0); }

bool usable_block(const std::optional<PlaceBlock>& block) {
  return block && block->model == kPlaceModelId && block->dim == kPlaceDim &&
         std::ranges::any_of(block->samples, [](const PlaceSample& s) { return s.fp.size() == kPlaceDim; });
}

std::optional<PlaceBox> box_of(const std::optional<std::array<double, 4>>& head) {
  if (!head) return std::nullopt;
  return PlaceBox{static_cast<float>((*head)[0]), static_cast<float>((*head)[1]), static_cast<float>((*head)[2]),
                  static_cast<float>((*head)[3])};
}

// Mean face and room colours (fractions of 255): the face region is the middle half of the head
// box's width and 0.35 to 0.85 of its height; the room is every pixel outside the person boxes.
std::optional<std::vector<float>> colours(std::span<const std::uint8_t> rgb, const std::array<double, 4>& head) {
  const auto [x0, y0, x1, y1] = head;
  if (!(x1 > x0) || !(y1 > y0)) return std::nullopt;
  const double w = x1 - x0, h = y1 - y0;
  const std::vector<PlaceBox> boxes = person_boxes(box_of(head));
  std::array<double, 6> sums{};
  std::uint64_t face = 0, room = 0;
  for (std::uint32_t r = 0; r < kHeight; ++r) {
    const double y = (r + 0.5) / kHeight;
    for (std::uint32_t c = 0; c < kWidth; ++c) {
      const double x = (c + 0.5) / kWidth;
      const std::uint8_t* p = rgb.data() + (std::size_t{r} * kWidth + c) * 3;
      if (x0 + 0.25 * w <= x && x < x0 + 0.75 * w && y0 + 0.35 * h <= y && y < y0 + 0.85 * h) {
        for (int k = 0; k < 3; ++k) sums[k] += p[k];
        ++face;
        continue;
      }
      const bool person =
          std::ranges::any_of(boxes, [&](const PlaceBox& b) { return b.x0 < x && x < b.x1 && b.y0 < y && y < b.y1; });
      if (person) continue;
      for (int k = 0; k < 3; ++k) sums[3 + k] += p[k];
      ++room;
    }
  }
  if (face == 0 || room == 0) return std::nullopt;
  std::vector<float> out(6);
  for (int k = 0; k < 3; ++k) {
    out[k] = round3(sums[k] / static_cast<double>(face) / 255.0);
    out[3 + k] = round3(sums[3 + k] / static_cast<double>(room) / 255.0);
  }
  return out;
}

std::uint8_t to_byte(float value) {
  if (std::isnan(value)) return 0;
  return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0f, 255.0f));
}

}  // namespace

std::optional<std::vector<float>> place_block_centroid(const PlaceBlock& block) {
  if (block.model != kPlaceModelId || block.dim != kPlaceDim) return std::nullopt;
  std::vector<float> sum(kPlaceDim, 0.0f);
  bool any = false;
  for (const PlaceSample& sample : block.samples) {
    if (sample.fp.size() != kPlaceDim) continue;
    any = true;
    for (std::size_t i = 0; i < kPlaceDim; ++i) sum[i] += sample.fp[i];
  }
  if (!any) return std::nullopt;
  return l2_normalize(sum);
}

std::vector<std::uint64_t> place_sample_frames(const Track& track) {
  const auto n = track.n;
  const auto step = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::max(track.fps, 1.0) * kWindowSeconds));
  const std::uint64_t count = (n + step - 1) / step;
  std::vector<std::uint64_t> windows;
  if (count > kMaxPlaceSamples) {
    for (std::uint64_t k = 0; k < kMaxPlaceSamples; ++k) windows.push_back(k * count / kMaxPlaceSamples);
  } else {
    for (std::uint64_t k = 0; k < count; ++k) windows.push_back(k);
  }
  const auto& head = track.cols.head;
  std::vector<std::uint64_t> frames;
  for (const std::uint64_t window : windows) {
    const std::uint64_t start = window * step, end = std::min(start + step, n);
    std::optional<std::uint64_t> chosen;
    for (std::uint64_t f = start; f < end && !chosen; ++f) {
      if (f < head.size() && head[f]) chosen = f;
    }
    for (std::uint64_t f = start; f < end && !chosen; ++f) {
      if (track.usable_at(f)) chosen = f;
    }
    if (chosen && *chosen < track.cols.pts_ms.size()) frames.push_back(*chosen);
  }
  return frames;
}

std::vector<std::uint8_t> place_thumbnail(std::span<const std::uint8_t> rgb, const std::array<double, 4>& head) {
  const std::vector<PlaceBox> boxes = person_boxes(box_of(head));
  constexpr float kEmpty = std::numeric_limits<float>::quiet_NaN();
  const std::size_t stride = std::size_t{kWidth} * 3;
  std::vector<float> picture(stride * kHeight);
  std::vector<bool> person(kWidth);
  for (std::uint32_t r = 0; r < kHeight; ++r) {
    const float top = static_cast<float>(r) / kHeight, bottom = static_cast<float>(r + 1) / kHeight;
    for (std::uint32_t c = 0; c < kWidth; ++c) {
      const float left = static_cast<float>(c) / kWidth, right = static_cast<float>(c + 1) / kWidth;
      person[c] = std::ranges::any_of(
          boxes, [&](const PlaceBox& b) { return right > b.x0 && left < b.x1 && bottom > b.y0 && top < b.y1; });
    }
    const std::uint8_t* src = rgb.data() + r * stride;
    float* line = picture.data() + r * stride;
    for (std::size_t i = 0; i < stride; ++i) line[i] = static_cast<float>(src[i]);
    // Each run of person pixels [a, b) is bridged from the room pixels beside it.
    for (std::uint32_t a = 0; a < kWidth;) {
      if (!person[a]) {
        ++a;
        continue;
      }
      std::uint32_t b = a;
      while (b < kWidth && person[b]) ++b;
      const bool has_left = a > 0, has_right = b < kWidth;
      for (std::uint32_t c = a; c < b; ++c) {
        for (int k = 0; k < 3; ++k) {
          float value = kEmpty;
          if (has_left && has_right) {
            const float t = static_cast<float>(c - a + 1) / static_cast<float>(b - a + 1);
            value = (1.0f - t) * line[(a - 1) * 3 + k] + t * line[b * 3 + k];
          } else if (has_left) {
            value = line[(a - 1) * 3 + k];
          } else if (has_right) {
            value = line[b * 3 + k];
          }
          line[c * 3 + k] = value;
        }
      }
      a = b;
    }
  }
  // Lines without any room take the nearest line that had some (the upper one of two as near).
  std::vector<std::optional<std::size_t>> sources(kHeight);
  bool any_filled = false;
  for (std::size_t r = 0; r < kHeight; ++r) any_filled = any_filled || !std::isnan(picture[r * stride]);
  if (any_filled) {
    for (std::size_t r = 0; r < kHeight; ++r) {
      if (std::isnan(picture[r * stride])) sources[r] = nearest_filled_line(picture, kWidth, 0, kHeight, r);
    }
    for (std::size_t r = 0; r < kHeight; ++r) {
      if (!sources[r]) continue;
      for (std::size_t k = 0; k < stride; ++k)
        picture[r * stride + k] = filled_line_value(sources[r], picture, kWidth, k);
    }
  }
  // Whole numbers, an empty value black, then twice a 3-tap mean along the rows and the columns.
  for (float& v : picture) v = static_cast<float>(to_byte(v));
  std::vector<float> pass(picture.size());
  for (int round = 0; round < 2; ++round) {
    for (std::uint32_t r = 0; r < kHeight; ++r) {
      for (std::uint32_t c = 0; c < kWidth; ++c) {
        const std::uint32_t l = c > 0 ? c - 1 : c, rr = c + 1 < kWidth ? c + 1 : c;
        for (int k = 0; k < 3; ++k) {
          const std::size_t row = r * stride;
          pass[row + c * 3 + k] = (picture[row + l * 3 + k] + picture[row + c * 3 + k] + picture[row + rr * 3 + k]) /
                                  3.0f;
        }
      }
    }
    for (std::uint32_t r = 0; r < kHeight; ++r) {
      const std::uint32_t up = r > 0 ? r - 1 : r, down = r + 1 < kHeight ? r + 1 : r;
      for (std::size_t i = 0; i < stride; ++i) {
        picture[r * stride + i] = (pass[up * stride + i] + pass[r * stride + i] + pass[down * stride + i]) / 3.0f;
      }
    }
  }
  std::vector<std::uint8_t> out(picture.size());
  for (std::size_t i = 0; i < picture.size(); ++i) out[i] = to_byte(picture[i]);
  return resize_320x180(out, kWidth, kHeight);
}

std::optional<std::vector<std::uint8_t>> sample_places(const Uploader& uploader, const fs::path& video, Track& track) {
  return sample_places(uploader.place_model(), video, track);
}

std::optional<std::vector<std::uint8_t>> sample_places(const std::shared_ptr<const PlaceModel>& model,
                                                       const fs::path& video, Track& track) {
  if (!model || usable_block(track.place)) return std::nullopt;
  std::error_code missing;
  if (!fs::exists(video, missing) || track.n == 0) return std::nullopt;
  const std::vector<std::uint64_t> frames = place_sample_frames(track);
  if (frames.empty()) return std::nullopt;

  std::vector<double> times;
  times.reserve(frames.size());
  for (const std::uint64_t f : frames) times.push_back(track.cols.pts_ms[f]);
  auto pictures = frames_at(video, times, kWidth, kHeight);
  if (!pictures) {
    core::log_line(core::kCollectLog, "place samples of " + video.string() + ": " + pictures.error());
    return std::nullopt;
  }

  struct Kept {
    std::size_t sample;
    std::vector<std::uint8_t> picture;
    std::array<double, 4> head;
  };
  PlaceBlock block{std::string(kPlaceModelId), kPlaceDim, {}};
  std::vector<Kept> with_head;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    auto& picture = (*pictures)[i];
    if (!picture) continue;
    const std::uint64_t f = frames[i];
    const std::optional<std::array<double, 4>> head = f < track.cols.head.size() ? track.cols.head[f] : std::nullopt;
    auto vectors = model->vectors(PlaceFrame{*picture, kWidth, kHeight}, box_of(head));
    if (!vectors) {
      core::log_line(core::kCollectLog, "place: frame " + std::to_string(f) + ": " + vectors.error());
      continue;
    }
    if (vectors->room.size() != kPlaceDim) continue;
    PlaceSample sample{f, std::move(vectors->room), std::nullopt, std::nullopt};
    for (float& v : sample.fp) v = round4(v);
    if (vectors->person && vectors->person->size() == kPlaceDim) {
      sample.person = std::move(vectors->person);
      for (float& v : *sample.person) v = round4(v);
    }
    if (head) sample.rgb = colours(*picture, *head);
    block.samples.push_back(std::move(sample));
    if (head) with_head.push_back({block.samples.size() - 1, std::move(*picture), *head});
  }
  if (block.samples.empty()) return std::nullopt;

  std::optional<std::vector<std::uint8_t>> jpeg;
  if (const auto centroid = place_block_centroid(block); centroid && !with_head.empty()) {
    const Kept* nearest = nullptr;
    float best = 0;
    for (const Kept& kept : with_head) {
      const float distance = cosine_distance(block.samples[kept.sample].fp, *centroid);
      if (!nearest || distance < best) {
        nearest = &kept;
        best = distance;
      }
    }
    auto encoded = encode_rgb_jpeg(place_thumbnail(nearest->picture, nearest->head), kWidth, kHeight, kJpegQuality);
    if (!encoded) {
      core::log_line(core::kCollectLog, "place samples of " + video.string() + ": thumbnail: " + encoded.error());
      return std::nullopt;
    }
    jpeg = std::move(*encoded);
  }
  track.place = std::move(block);
  return jpeg;
}

}  // namespace vz::collect
