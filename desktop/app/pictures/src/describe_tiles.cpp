// The describe cache, the tile and frame copies, and the picture map in front of them.
#include "vz/app/pictures/describe_tiles.h"

#include <algorithm>
#include <cmath>

#include "vz/core/files.h"
#include "vz/core/paths.h"

namespace vz::app {

namespace fs = std::filesystem;

namespace {

constexpr int kTileQuality = 88;
constexpr std::uint32_t kTileWidth = 240;
constexpr std::uint32_t kTileHeight = 300;
constexpr std::uint32_t kFrameSide = 2048;
// A picture file of a chat or the approval folder; the decoder caps the pixels anyway.
constexpr std::size_t kMaxPictureFile = std::size_t{256} << 20;
constexpr std::string_view kNamePrefix = "describe/";

// For every output position the first input index and the normalised weights that follow it.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<float> weights;  // `width` entries per output position
  std::uint32_t width = 0;
};

Taps triangle_taps(std::uint32_t in, std::uint32_t out) {
  const double scale = static_cast<double>(in) / out;
  const double support = std::max(scale, 1.0);
  Taps taps;
  taps.width = static_cast<std::uint32_t>(std::ceil(support)) * 2 + 1;
  taps.first.resize(out);
  taps.count.resize(out);
  taps.weights.assign(std::size_t{out} * taps.width, 0.0f);
  for (std::uint32_t x = 0; x < out; ++x) {
    const double centre = (x + 0.5) * scale;
    const auto lo = static_cast<std::int64_t>(std::max(0.0, std::floor(centre - support)));
    const auto hi = static_cast<std::int64_t>(std::min<double>(in, std::ceil(centre + support)));
    float* w = &taps.weights[std::size_t{x} * taps.width];
    double sum = 0;
    std::uint32_t n = 0;
    for (std::int64_t i = lo; i < hi && n < taps.width; ++i, ++n) {
      const double d = std::abs((i + 0.5 - centre) / support);
      const double weight = d < 1.0 ? 1.0 - d : 0.0;
      w[n] = static_cast<float>(weight);
      sum += weight;
    }
    if (sum > 0) {
      for (std::uint32_t k = 0; k < n; ++k) w[k] = static_cast<float>(w[k] / sum);
    } else {
      // Shrinking by a huge factor can leave no tap inside the support: take the nearest pixel.
      n = 1;
      w[0] = 1.0f;
    }
    taps.first[x] = static_cast<std::uint32_t>(lo);
    taps.count[x] = n;
  }
  return taps;
}

std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// The centre columns of a 4:5 portrait, or the whole width when the picture is narrower.
RgbPicture portrait_crop(const RgbPicture& picture) {
  const std::uint32_t w = picture.width;
  const std::uint32_t h = picture.height;
  const std::uint32_t cw =
      std::max<std::uint32_t>(1, std::min<std::uint32_t>(static_cast<std::uint32_t>(std::uint64_t{h} * 4 / 5), w));
  const std::uint32_t x0 = (w - cw) / 2;
  if (cw == w) return picture;
  RgbPicture crop{cw, h, std::vector<std::uint8_t>(std::size_t{cw} * h * 3)};
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* from = &picture.rgb[(std::size_t{y} * w + x0) * 3];
    std::copy_n(from, std::size_t{cw} * 3, &crop.rgb[std::size_t{y} * cw * 3]);
  }
  return crop;
}

std::string key_of(const std::string& name) {
  const auto at = name.find(kNamePrefix);
  return at == std::string::npos ? std::string() : name.substr(at + kNamePrefix.size());
}

}  // namespace

std::string DescribeCache::save_describe_picture(std::vector<std::uint8_t> bytes) {
  const std::uint64_t n = counter_.fetch_add(1);
  std::string key = std::to_string(n) + ".jpg";
  auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  std::lock_guard lock(mutex_);
  total_ += shared->size();
  bytes_[key] = std::move(shared);
  order_.push_back(key);
  // The newest picture stays even when it alone is over the budget.
  while (total_ > kBudget && order_.size() >= 2) {
    std::string oldest = std::move(order_.front());
    order_.pop_front();
    if (auto it = bytes_.find(oldest); it != bytes_.end()) {
      total_ -= it->second->size();
      bytes_.erase(it);
    }
  }
  return std::string(kNamePrefix) + key;
}

TileBytes DescribeCache::describe_cache_get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = bytes_.find(key);
  return it == bytes_.end() ? nullptr : it->second;
}

RgbPicture resize_triangle(const RgbPicture& picture, std::uint32_t width, std::uint32_t height) {
  if (width == picture.width && height == picture.height) return picture;
  const Taps across = triangle_taps(picture.width, width);
  const Taps down = triangle_taps(picture.height, height);
  // Across first, into floats of the input's height.
  std::vector<float> rows(std::size_t{width} * picture.height * 3);
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    const std::uint8_t* in = &picture.rgb[std::size_t{y} * picture.width * 3];
    float* out = &rows[std::size_t{y} * width * 3];
    for (std::uint32_t x = 0; x < width; ++x) {
      const float* w = &across.weights[std::size_t{x} * across.width];
      float r = 0, g = 0, b = 0;
      for (std::uint32_t k = 0; k < across.count[x]; ++k) {
        const std::uint8_t* p = in + std::size_t{across.first[x] + k} * 3;
        r += w[k] * p[0];
        g += w[k] * p[1];
        b += w[k] * p[2];
      }
      out[x * 3] = r;
      out[x * 3 + 1] = g;
      out[x * 3 + 2] = b;
    }
  }
  RgbPicture result{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
  const std::size_t stride = std::size_t{width} * 3;
  std::vector<float> acc(stride);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const float* w = &down.weights[std::size_t{y} * down.width];
    for (std::uint32_t k = 0; k < down.count[y]; ++k) {
      const float* row = &rows[(down.first[y] + k) * stride];
      for (std::size_t i = 0; i < stride; ++i) acc[i] += w[k] * row[i];
    }
    std::uint8_t* out = &result.rgb[y * stride];
    for (std::size_t i = 0; i < stride; ++i) out[i] = to_byte(acc[i]);
  }
  return result;
}

std::expected<std::vector<std::uint8_t>, std::string> reencode_jpeg(std::span<const std::uint8_t> bytes) {
  auto picture = decode_picture(bytes);
  if (!picture) return std::unexpected(picture.error());
  return encode_look_jpeg(resize_triangle(portrait_crop(*picture), kTileWidth, kTileHeight), kTileQuality);
}

std::expected<std::vector<std::uint8_t>, std::string> picture_to_jpeg(std::span<const std::uint8_t> bytes) {
  auto picture = decode_picture(bytes);
  if (!picture) return std::unexpected(picture.error());
  const std::uint32_t longer = std::max(picture->width, picture->height);
  if (longer <= kFrameSide) return encode_look_jpeg(*picture, kTileQuality);
  const double scale = static_cast<double>(kFrameSide) / longer;
  const auto w = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(scale * picture->width));
  const auto h = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(scale * picture->height));
  return encode_look_jpeg(resize_triangle(*picture, w, h), kTileQuality);
}

std::optional<TileTree> PictureTiles::describe_pictures(const fs::path& picture) {
  // The chat's paths are normal already; only others are normalised (which costs a parse).
  std::string normalised;
  if (!vz::core::is_lexically_normal(picture.native())) normalised = picture.lexically_normal().generic_string();
  const std::string& path = normalised.empty() ? picture.native() : normalised;
  std::lock_guard lock(mutex_);
  if (auto it = trees_.find(path); it != trees_.end()) {
    if (cache_->describe_cache_get(key_of(it->second.tile)) && cache_->describe_cache_get(key_of(it->second.frame))) {
      return it->second;
    }
  }
  auto read = vz::core::read_file_capped(picture, kMaxPictureFile);
  if (!read) return std::nullopt;
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(read->data()), read->size());
  auto tile = reencode_jpeg(bytes);
  if (!tile) return std::nullopt;
  auto frame = picture_to_jpeg(bytes);
  if (!frame) return std::nullopt;
  TileTree tree;
  tree.tile = cache_->save_describe_picture(std::move(*tile));
  tree.frame = cache_->save_describe_picture(std::move(*frame));
  trees_[path] = tree;
  return tree;
}

DescribePictures describe_pictures_hook(std::shared_ptr<PictureTiles> tiles) {
  return [tiles = std::move(tiles)](const fs::path& picture) { return tiles->describe_pictures(picture); };
}

}  // namespace vz::app
