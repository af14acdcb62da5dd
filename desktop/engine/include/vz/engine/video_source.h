#pragma once
// A video file that stands in for the camera: probed with ffprobe, decoded by an ffmpeg child at
// the file's own pace into raw RGB frames, and offered through a queue of at most four frames.
//
// The file's path never reaches the tools as typed: it must name an existing regular file, and
// both tools get "file:<absolute path>", so no name can turn into an option or a protocol.
//
// Both tools read the same stream, the file's first video stream that is not a cover picture,
// and ffmpeg turns the picture as the file's rotation asks, so the probe answers the turned size.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "vz/core/process.h"
#include "vz/core/thread.h"
#include "vz/engine/frame_ring.h"
#include "vz/engine/slot.h"
#include "vz/engine/waits.h"

namespace vz::engine {

// Frames the reader has decoded and the engine has not taken yet. Closed when the reader
// finishes (end of file, read error) and when the owner stops it.
using VideoQueue = Slot<CapturedFrame>;
inline constexpr std::size_t kVideoQueueFrames = 4;

// Largest picture we accept from a probe: a side the GPU takes, and at most 8K in pixels, so the
// frames in flight (queue, ring, stages) stay within memory.
inline constexpr uint64_t kMaxVideoSide = 16384;
inline constexpr uint64_t kMaxVideoPixels = 7680 * 4320;

struct VideoProbe {
  uint64_t width = 0;
  uint64_t height = 0;
  double fps = 0;
};

// Reads ffprobe's answer ("width,height,rate[,rotation]" on the first non-blank line); a quarter
// turn swaps width and height, as ffmpeg turns the frames. `path` only appears in error texts.
[[nodiscard]] std::expected<VideoProbe, std::string> parse_probe(std::string_view path, bool exited_ok,
                                                                 std::string_view out, std::string_view err);

// The file the tools get: the canonical absolute path of an existing regular file, or the
// error text shown as the camera status.
[[nodiscard]] std::expected<std::filesystem::path, std::string> video_file(std::string_view path);

// Body of the reader thread: reads width x height x 3 byte frames from `fd` until end of file
// or a read error, numbering them from 0, and queues each once fewer than four wait. A partial
// last frame is dropped. Closes the queue when it finishes; a closed queue ends it.
void ffmpeg_frame_reader(VideoQueue& queue, uint64_t width, uint64_t height, int fd);

// A running decode. Destroying it stops the reader and kills ffmpeg.
class VideoSource {
 public:
  VideoSource(core::Child child, std::shared_ptr<VideoQueue> queue, core::Thread reader);
  VideoSource(VideoSource&&) = default;
  VideoSource& operator=(VideoSource&&) = delete;
  ~VideoSource();

  VideoQueue& queue() { return *queue_; }

 private:
  core::Child child_;
  std::shared_ptr<VideoQueue> queue_;
  core::Thread reader_;
};

// Probes the file and starts ffmpeg and the reader. Blocks while ffprobe runs, at most
// `probe_limit`: a probe that hangs (a stalled network mount, a broken file) would otherwise hold
// the camera thread for good.
[[nodiscard]] std::expected<std::unique_ptr<VideoSource>, std::string> open_video(
    std::string_view path, std::chrono::milliseconds probe_limit = EngineWaits{}.probe);

}  // namespace vz::engine
