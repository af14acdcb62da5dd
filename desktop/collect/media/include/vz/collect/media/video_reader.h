#pragma once
// Reads the first video stream of a media file: seeks to a time, decodes frames in presentation
// order with their times in milliseconds, and converts the frame at hand to packed RGB (BT.601
// limited range, as the recorder's writer stores it).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vz/collect/media/nv12.h"

namespace vz::collect {

// A decoded picture: rows of width * 3 bytes, R, G, B.
struct RgbPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// Frames wider or higher than this are refused rather than converted.
inline constexpr std::uint32_t kMaxVideoSide = 8192;

class VideoReader {
 public:
  // "{path}: no video" when the file has no video stream; the demuxer's or decoder's error
  // otherwise ("{path}: {why}").
  [[nodiscard]] static std::expected<VideoReader, std::string> open(const std::filesystem::path& path);
  VideoReader(VideoReader&&) noexcept;
  VideoReader& operator=(VideoReader&&) noexcept;
  ~VideoReader();

  // Positions the reader so that decoding starts at the key frame at or before `ms`.
  [[nodiscard]] std::expected<void, std::string> seek(double ms);
  // Decodes the next frame and holds it: its presentation time in ms, or none at the end.
  [[nodiscard]] std::expected<std::optional<double>, std::string> next();
  // The held frame as packed RGB; an error without a frame or for a side over kMaxVideoSide.
  [[nodiscard]] std::expected<RgbPicture, std::string> rgb();
  // The same into `out`, whose storage is reused (it only grows) from frame to frame.
  [[nodiscard]] std::expected<void, std::string> rgb_into(RgbPicture& out);
  // The held frame's own 4:2:0 samples, valid until the next call of next() or seek(); an error
  // without a frame or for another pixel format.
  [[nodiscard]] std::expected<YuvView, std::string> yuv() const;

 private:
  struct State;
  explicit VideoReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vz::collect
