#pragma once
// The small JPEG copies the page shows instead of picture files: a 240 x 300 tile and a frame of
// at most 2048 pixels a side, kept in memory under "describe/<n>.jpg" names, the oldest dropped
// first once they pass 128 MiB.
#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "vz/app/pictures/chat_pictures.h"
#include "vz/app/state/chat_store.h"

namespace vz::app {

using TileBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

class DescribeCache {
 public:
  static constexpr std::uint64_t kBudget = 134'217'728;

  // Stores a picture and answers its name "describe/<n>.jpg"; numbers never repeat in a run.
  std::string save_describe_picture(std::vector<std::uint8_t> bytes);
  // The bytes under "<n>.jpg", or null. A reader keeps its bytes even once they are evicted.
  TileBytes describe_cache_get(const std::string& key) const;

 private:
  std::atomic<std::uint64_t> counter_{0};
  mutable std::mutex mutex_;
  std::unordered_map<std::string, TileBytes> bytes_;
  std::deque<std::string> order_;
  std::uint64_t total_ = 0;
};

// `picture` resized to `width` x `height` with a separable triangle filter (its support widened
// by the scale when shrinking).
RgbPicture resize_triangle(const RgbPicture& picture, std::uint32_t width, std::uint32_t height);

// The tile: the centre 4:5 portrait (the whole width when narrower) at 240 x 300, JPEG q88.
std::expected<std::vector<std::uint8_t>, std::string> reencode_jpeg(std::span<const std::uint8_t> bytes);
// The frame: the picture with its longer side at most 2048 pixels, JPEG q88.
std::expected<std::vector<std::uint8_t>, std::string> picture_to_jpeg(std::span<const std::uint8_t> bytes);

// The picture map: each picture file's tiles, made once and handed out while both are cached.
// Its lock is held over the file read and the encodes, and is taken before the cache's.
class PictureTiles {
 public:
  explicit PictureTiles(std::shared_ptr<DescribeCache> cache) : cache_(std::move(cache)) {}
  std::optional<TileTree> describe_pictures(const std::filesystem::path& picture);

 private:
  std::shared_ptr<DescribeCache> cache_;
  std::mutex mutex_;
  std::unordered_map<std::string, TileTree> trees_;  // keyed by the path's generic form
};

// The chat store's hook that makes tiles through `tiles`.
DescribePictures describe_pictures_hook(std::shared_ptr<PictureTiles> tiles);

}  // namespace vz::app
