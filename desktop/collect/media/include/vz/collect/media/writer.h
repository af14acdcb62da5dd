#pragma once
// Writer: RGBA frames in, an H.264 (High profile, no B-frames) MP4 file out.
//
// The recorder opens one Writer per part, the eye-model take recorder writes its takes with it,
// and the clip cutter re-encodes clips with it. Times are whole milliseconds: the movie and the
// track time scale are 1000, and a frame's presentation time is the t_ms it was appended with.
//
// The file is a fragmented MP4 (an empty moov up front, then a fragment at the first key frame
// after every 10 s), so a process that dies while recording loses at most the last fragment.
//
// Threads: append() converts the frame on the caller's thread into a free frame of a fixed pool
// and queues it; an encoder thread ("vz-rec-encode") encodes and writes. A Writer is used by one
// thread at a time and may be moved to another (the finisher) to be finished or cancelled.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "vz/collect/media/nv12.h"

namespace vz::collect {

struct WriterConfig {
  std::uint32_t bitrate = 0;            // average bit rate, bits per second
  std::uint32_t keyframe_interval = 0;  // longest distance between key frames, in frames
  bool realtime = false;                // frames come live: wait 0.2 s for room, else 30 s
  std::uint32_t threads = 1;            // encoder threads, 0 for as many as the machine suits
};

class Writer {
 public:
  static constexpr std::chrono::milliseconds kFinishLimit{60000};

  // Creates the file at `path` (its bytes unchanged) and starts the encoder. `fps` is the
  // expected frame rate. Fails with "frame size {w}x{h}: needs even, non-zero sides" for odd or
  // zero sides, else with the encoder's or the file's error.
  [[nodiscard]] static std::expected<Writer, std::string> create(const std::filesystem::path& path, std::uint32_t width,
                                                                 std::uint32_t height, std::uint32_t fps,
                                                                 const WriterConfig& config);

  Writer(Writer&& other) noexcept;
  Writer& operator=(Writer&& other) noexcept;
  // Stops the encoder without finishing: the file keeps the fragments written so far.
  ~Writer();

  // Converts and queues one frame (width x height x 4 bytes or more, R first, the fourth byte
  // ignored) at presentation time t_ms; callers pass increasing times. True: queued. False: no
  // room within ready_wait(); the frame is dropped and nothing else changes. An error text:
  // "frame of {n} bytes for {w}x{h}", or "writer stopped: {why}" once the encoder has failed.
  [[nodiscard]] std::expected<bool, std::string> append(std::span<const std::uint8_t> rgba, std::int64_t t_ms);

  // Queues a decoded 4:2:0 picture of the writer's size as it is: its samples reach the encoder
  // unchanged (no colour conversion). Waits, and answers, as append(); a picture of another size
  // is "frame of {w}x{h} for {W}x{H}".
  [[nodiscard]] std::expected<bool, std::string> append_yuv(const YuvView& picture, std::int64_t t_ms);

  // The same without waiting: false at once when the pool has no free frame (callers on a
  // capture thread, which must never wait on the encoder).
  [[nodiscard]] std::expected<bool, std::string> try_append(std::span<const std::uint8_t> rgba, std::int64_t t_ms);

  // Waits up to ready_wait() for room for one frame: true, false on time-out, or
  // "writer stopped: {why}".
  [[nodiscard]] std::expected<bool, std::string> wait_ready();

  // Encodes what is queued, completes the file and closes it, waiting at most `limit`:
  // "finishing the file timed out" after it, "finishing the file: {why}" when it failed.
  [[nodiscard]] std::expected<void, std::string> finish(std::chrono::milliseconds limit = kFinishLimit) &&;

  // Abandons the file and removes it.
  void cancel() &&;

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::chrono::milliseconds ready_wait() const { return ready_wait_; }

  // Test hooks: while held, the encoder takes no frame; fail_encoder makes the next frame it
  // takes fail as a write error would.
  void hold_encoder_for_test(bool hold);
  void fail_encoder_for_test();

  struct State;

 private:
  Writer(std::shared_ptr<State> state, std::uint32_t width, std::uint32_t height, std::chrono::milliseconds ready_wait);
  void stop_encoder();
  std::expected<bool, std::string> wait_ready_for(std::chrono::milliseconds wait);
  // Takes a free pool frame (waiting up to `wait`), lets `fill` write it and queues it at t_ms.
  template <typename Fill>
  std::expected<bool, std::string> queue_within(Fill fill, std::int64_t t_ms, std::chrono::milliseconds wait);
  std::expected<bool, std::string> append_within(std::span<const std::uint8_t> rgba, std::int64_t t_ms,
                                                 std::chrono::milliseconds wait);

  std::shared_ptr<State> state_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::chrono::milliseconds ready_wait_{0};
};

// "{description} ({domain} {code})" for a libav error code; "unknown error" for 0. With a cause,
// the failure underneath it follows: "{text}; underneath: {cause's text}".
std::string av_error_text(int code, std::optional<int> cause = std::nullopt);

}  // namespace vz::collect
