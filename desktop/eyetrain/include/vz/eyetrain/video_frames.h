#pragma once
// Every frame of a video file, in presentation order, as packed RGB with its time.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

namespace vz::eyetrain {

// Gets the frame's time (ms), width, height and w x h x 3 bytes (R, G, B, rows top to bottom).
// The bytes are reused for the next frame. Returns false to stop reading.
using VideoFrameCallback =
    std::function<bool(double t_ms, std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgb)>;

// The number of frames handed to `callback`, or "{path}: no video", "reading {path}: {why}".
[[nodiscard]] std::expected<std::uint64_t, std::string> decode_video_frames(const std::filesystem::path& path,
                                                                            const VideoFrameCallback& callback);

}  // namespace vz::eyetrain
