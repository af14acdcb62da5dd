#include "vz/collect/media/writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "pixel_buffer.h"
#include "vz/core/atomic_write.h"
#include "vz/core/thread.h"

namespace vz::collect {
namespace {

// Frames the encoder may hold at once: one being encoded and a short queue. A live source that
// outruns the encoder gets "not ready" instead of an ever longer queue.
constexpr int kPoolFrames = 4;
// A fragment is closed at the first key frame this long (in microseconds) after the previous
// one began. The muxer cuts it itself, once it knows where the next sample starts, so every
// sample keeps its exact duration.
constexpr const char* kMinFragmentUs = "10000000";
// x264 preset, picked with bench_recorder on an 8-core machine under a load of about 10:
// 1080p took 27 ms a frame with "veryfast" and 18 ms with "superfast" (720p: 14 and 10 ms).
// Live recording shares the machine with tracking and rendering, so the faster one is used; the
// part bit rate (0.15 bit a pixel) leaves it enough room.
constexpr const char* kPreset = "superfast";

std::string size_text(std::uint32_t width, std::uint32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace

std::string av_error_text(int code, std::optional<int> cause) {
  if (code == 0) return "unknown error";
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  std::string out = std::string(text) + " (libav " + std::to_string(code) + ")";
  if (cause && *cause != 0) out += "; underneath: " + av_error_text(*cause);
  return out;
}

struct Writer::State {
  ~State() {
    for (AVFrame*& frame : pool) av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    if (format) {
      if (format->pb) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }

  // Owned by the encoder thread once it runs (before: by create()).
  AVCodecContext* codec = nullptr;
  AVFormatContext* format = nullptr;
  AVStream* stream = nullptr;
  AVPacket* packet = nullptr;
  std::int64_t frame_ms = 33;
  std::filesystem::path path;

  // Shared under `mutex`.
  enum class Command { kNone, kFinish, kAbandon };
  std::mutex mutex;
  std::condition_variable work;      // the encoder waits for frames or a command
  std::condition_variable room;      // appenders wait for a free frame
  std::condition_variable finished;  // finish() waits for the end of the file
  std::vector<AVFrame*> pool;        // all frames, freed with the state
  std::vector<AVFrame*> free_frames;
  std::deque<AVFrame*> queued;
  Command command = Command::kNone;
  std::optional<std::string> failure;  // set once the encoder failed: it takes no more frames
  std::optional<std::string> finish_error;
  bool done = false;     // the encoder thread has ended
  bool gave_up = false;  // finish() timed out: a held encoder ends
  bool held = false;
  bool fail_next = false;

  // Encoder thread body.
  void run() {
    for (;;) {
      AVFrame* frame = nullptr;
      bool inject_failure = false;
      {
        std::unique_lock lock(mutex);
        work.wait(lock, [&] {
          if (command == Command::kAbandon || gave_up) return true;
          if (held) return false;
          return !queued.empty() || command == Command::kFinish;
        });
        if (command == Command::kAbandon || gave_up) break;
        if (!queued.empty()) {
          frame = queued.front();
          queued.pop_front();
          inject_failure = std::exchange(fail_next, false);
        }
      }
      if (frame) {
        int error = 0;
        {
          std::lock_guard lock(mutex);
          if (failure) error = -1;  // already failed: frames only go back to the pool
        }
        if (error == 0) error = inject_failure ? AVERROR(EIO) : encode(frame);
        std::lock_guard lock(mutex);
        if (error < 0 && !failure) failure = av_error_text(error);
        free_frames.push_back(frame);
        room.notify_one();
        continue;
      }
      // Finish: drain the encoder, write the index and close the file.
      std::optional<std::string> error;
      {
        std::lock_guard lock(mutex);
        error = failure;
      }
      if (!error) {
        int result = encode(nullptr);
        if (result >= 0) result = av_write_trailer(format);
        if (result >= 0) result = avio_closep(&format->pb);
        if (result < 0) error = av_error_text(result);
        // On the drive before anyone renames the file into place.
        if (!error) {
          if (auto synced = core::sync_file(path); !synced) error = synced.error().message();
        }
      }
      std::lock_guard lock(mutex);
      finish_error = error;
      break;
    }
    std::lock_guard lock(mutex);
    done = true;
    finished.notify_all();
    room.notify_all();
  }

  // Sends one frame (or the end of the stream for nullptr) and writes every packet that comes out.
  int encode(AVFrame* frame) {
    int result = avcodec_send_frame(codec, frame);
    if (result < 0) return result;
    for (;;) {
      result = avcodec_receive_packet(codec, packet);
      if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return 0;
      if (result < 0) return result;
      // The last sample of the file keeps one nominal frame's duration; the muxer gives every
      // other sample the distance to the next one.
      if (packet->duration <= 0) packet->duration = frame_ms;
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      result = av_write_frame(format, packet);
      av_packet_unref(packet);
      if (result < 0) return result;
    }
  }
};

std::expected<void, std::string> fill_pixel_buffer(AVFrame* frame, std::span<const std::uint8_t> rgba,
                                                   std::uint32_t width, std::uint32_t height) {
  // The encoder may still hold a reference to the frame's buffer; a writable copy is made then.
  if (av_frame_make_writable(frame) < 0) return std::unexpected("couldn't lock a pixel buffer");
  if (!frame->data[0] || !frame->data[1]) return std::unexpected("pixel buffer without planes");
  const std::size_t y_stride = static_cast<std::size_t>(frame->linesize[0]);
  const std::size_t uv_stride = static_cast<std::size_t>(frame->linesize[1]);
  const bool converted = rgba_to_nv12(rgba, width, height, std::span(frame->data[0], height * y_stride), y_stride,
                                      std::span(frame->data[1], (height + 1) / 2 * uv_stride), uv_stride);
  if (!converted) return std::unexpected("pixel buffer too small for " + size_text(width, height));
  frame->color_primaries = AVCOL_PRI_SMPTE170M;
  frame->color_trc = AVCOL_TRC_BT709;
  frame->colorspace = AVCOL_SPC_SMPTE170M;
  frame->color_range = AVCOL_RANGE_MPEG;
  return {};
}

namespace {

std::expected<void, std::string> fill_from_yuv(AVFrame* frame, const YuvView& picture) {
  if (av_frame_make_writable(frame) < 0) return std::unexpected("couldn't lock a pixel buffer");
  if (!frame->data[0] || !frame->data[1]) return std::unexpected("pixel buffer without planes");
  const std::size_t y_stride = static_cast<std::size_t>(frame->linesize[0]);
  const std::size_t uv_stride = static_cast<std::size_t>(frame->linesize[1]);
  const std::size_t height = picture.height;
  if (!copy_yuv_to_nv12(picture, std::span(frame->data[0], height * y_stride), y_stride,
                        std::span(frame->data[1], (height + 1) / 2 * uv_stride), uv_stride)) {
    return std::unexpected("pixel buffer too small for " + size_text(picture.width, picture.height));
  }
  // The decoded picture is taken to be what the recorder wrote: the same colour description.
  frame->color_primaries = AVCOL_PRI_SMPTE170M;
  frame->color_trc = AVCOL_TRC_BT709;
  frame->colorspace = AVCOL_SPC_SMPTE170M;
  frame->color_range = AVCOL_RANGE_MPEG;
  return {};
}

}  // namespace

std::expected<Writer, std::string> Writer::create(const std::filesystem::path& path, std::uint32_t width,
                                                  std::uint32_t height, std::uint32_t fps, const WriterConfig& config) {
  if (width == 0 || height == 0 || width % 2 || height % 2) {
    return std::unexpected("frame size " + size_text(width, height) + ": needs even, non-zero sides");
  }
  static std::once_flag quiet_library;
  std::call_once(quiet_library, [] { av_log_set_level(AV_LOG_ERROR); });
  auto state = std::make_shared<State>();
  state->path = path;
  state->frame_ms = (1000 + (fps ? fps : 30) / 2) / (fps ? fps : 30);

  const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
  if (!h264) return std::unexpected("no H.264 encoder");
  state->codec = avcodec_alloc_context3(h264);
  state->packet = av_packet_alloc();
  if (!state->codec || !state->packet) return std::unexpected(av_error_text(AVERROR(ENOMEM)));
  AVCodecContext* codec = state->codec;
  codec->width = static_cast<int>(width);
  codec->height = static_cast<int>(height);
  codec->pix_fmt = AV_PIX_FMT_NV12;
  codec->time_base = AVRational{1, 1000};
  codec->framerate = AVRational{static_cast<int>(fps ? fps : 30), 1};
  codec->bit_rate = config.bitrate;
  codec->gop_size = static_cast<int>(config.keyframe_interval);
  codec->max_b_frames = 0;
  // Frame threads: the stream is the same kind, only some frames later out of the encoder.
  codec->thread_count = static_cast<int>(config.threads);
  codec->profile = FF_PROFILE_H264_HIGH;
  codec->color_primaries = AVCOL_PRI_SMPTE170M;
  codec->color_trc = AVCOL_TRC_BT709;
  codec->colorspace = AVCOL_SPC_SMPTE170M;
  codec->color_range = AVCOL_RANGE_MPEG;
  av_opt_set(codec->priv_data, "preset", kPreset, 0);
  av_opt_set(codec->priv_data, "profile", "high", 0);
  av_opt_set_int(codec->priv_data, "coder", 1, 0);  // CABAC

  // The file protocol takes the path's bytes as they are; without the prefix a name such as
  // "a:b.mp4" would be read as a protocol.
  const std::string url = "file:" + path.native();
  int result = avformat_alloc_output_context2(&state->format, nullptr, "mp4", nullptr);
  if (result < 0 || !state->format) return std::unexpected("MP4 writer: " + av_error_text(result));
  AVFormatContext* format = state->format;
  if (format->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

  result = avcodec_open2(codec, h264, nullptr);
  if (result < 0) return std::unexpected("the encoder refused the H.264 settings: " + av_error_text(result));

  state->stream = avformat_new_stream(format, nullptr);
  if (!state->stream) return std::unexpected("the MP4 writer refused the H.264 input");
  state->stream->time_base = AVRational{1, 1000};
  result = avcodec_parameters_from_context(state->stream->codecpar, codec);
  if (result < 0) return std::unexpected("the MP4 writer refused the H.264 input: " + av_error_text(result));

  result = avio_open(&format->pb, url.c_str(), AVIO_FLAG_WRITE);
  if (result < 0) return std::unexpected("MP4 writer: " + av_error_text(result));
  // Every fragment goes to the file as soon as the muxer has cut it, not when the I/O buffer
  // fills: a crash then loses only the fragment being recorded.
  format->flush_packets = 1;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
  av_dict_set(&options, "min_frag_duration", kMinFragmentUs, 0);
  av_dict_set(&options, "movie_timescale", "1000", 0);
  av_dict_set(&options, "video_track_timescale", "1000", 0);
  result = avformat_write_header(format, &options);
  av_dict_free(&options);
  if (result < 0) {
    avio_closep(&format->pb);
    ::unlink(path.c_str());
    return std::unexpected("writing the file header: " + av_error_text(result));
  }
  avio_flush(format->pb);

  for (int k = 0; k < kPoolFrames; ++k) {
    AVFrame* frame = av_frame_alloc();
    if (frame) {
      state->pool.push_back(frame);
      frame->format = AV_PIX_FMT_NV12;
      frame->width = codec->width;
      frame->height = codec->height;
    }
    if (!frame || av_frame_get_buffer(frame, 0) < 0) {
      avio_closep(&format->pb);
      ::unlink(path.c_str());
      return std::unexpected(av_error_text(AVERROR(ENOMEM)));
    }
    state->free_frames.push_back(frame);
  }

  const std::chrono::milliseconds ready_wait = config.realtime ? std::chrono::milliseconds(200)
                                                               : std::chrono::milliseconds(30000);
  // The thread ends by itself once told to; finish() and the destructor wait for `done`.
  try {
    core::start_detached_thread("vz-rec-encode", [state] { state->run(); });
  } catch (const std::system_error& error) {
    avio_closep(&format->pb);
    ::unlink(path.c_str());
    return std::unexpected(std::string("encoder thread: ") + error.what());
  }
  return Writer(std::move(state), width, height, ready_wait);
}

Writer::Writer(std::shared_ptr<State> state, std::uint32_t width, std::uint32_t height,
               std::chrono::milliseconds ready_wait)
    : state_(std::move(state)), width_(width), height_(height), ready_wait_(ready_wait) {}

Writer::Writer(Writer&& other) noexcept = default;

Writer& Writer::operator=(Writer&& other) noexcept {
  if (this != &other) {
    stop_encoder();
    state_ = std::move(other.state_);
    width_ = other.width_;
    height_ = other.height_;
    ready_wait_ = other.ready_wait_;
  }
  return *this;
}

Writer::~Writer() { stop_encoder(); }

void Writer::stop_encoder() {
  if (!state_) return;
  std::unique_lock lock(state_->mutex);
  state_->command = State::Command::kAbandon;
  state_->work.notify_all();
  state_->finished.wait(lock, [&] { return state_->done; });
  lock.unlock();
  state_.reset();
}

std::expected<bool, std::string> Writer::wait_ready() { return wait_ready_for(ready_wait_); }

std::expected<bool, std::string> Writer::wait_ready_for(std::chrono::milliseconds wait) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  s.room.wait_for(lock, wait, [&] { return s.failure || s.done || !s.free_frames.empty(); });
  if (s.failure) return std::unexpected("writer stopped: " + *s.failure);
  if (s.done) return std::unexpected("writer stopped: " + av_error_text(0));
  return !s.free_frames.empty();
}

std::expected<bool, std::string> Writer::append(std::span<const std::uint8_t> rgba, std::int64_t t_ms) {
  return append_within(rgba, t_ms, ready_wait_);
}

std::expected<bool, std::string> Writer::try_append(std::span<const std::uint8_t> rgba, std::int64_t t_ms) {
  return append_within(rgba, t_ms, std::chrono::milliseconds(0));
}

template <typename Fill>
std::expected<bool, std::string> Writer::queue_within(Fill fill, std::int64_t t_ms, std::chrono::milliseconds wait) {
  auto ready = wait_ready_for(wait);
  if (!ready || !*ready) return ready;

  State& s = *state_;
  AVFrame* frame;
  {
    std::lock_guard lock(s.mutex);
    frame = s.free_frames.back();
    s.free_frames.pop_back();
  }
  std::expected<void, std::string> filled = fill(frame);
  std::lock_guard lock(s.mutex);
  if (!filled) {
    s.free_frames.push_back(frame);
    return std::unexpected(filled.error());
  }
  frame->pts = t_ms;
  s.queued.push_back(frame);
  s.work.notify_one();
  return true;
}

std::expected<bool, std::string> Writer::append_within(std::span<const std::uint8_t> rgba, std::int64_t t_ms,
                                                       std::chrono::milliseconds wait) {
  const std::size_t needed = 4 * std::size_t(width_) * height_;
  if (rgba.size() < needed) {
    return std::unexpected("frame of " + std::to_string(rgba.size()) + " bytes for " + size_text(width_, height_));
  }
  return queue_within([&](AVFrame* frame) { return fill_pixel_buffer(frame, rgba.first(needed), width_, height_); },
                      t_ms, wait);
}

std::expected<bool, std::string> Writer::append_yuv(const YuvView& picture, std::int64_t t_ms) {
  if (picture.width != width_ || picture.height != height_) {
    return std::unexpected("frame of " + size_text(picture.width, picture.height) + " for " +
                           size_text(width_, height_));
  }
  return queue_within([&](AVFrame* frame) { return fill_from_yuv(frame, picture); }, t_ms, ready_wait_);
}

std::expected<void, std::string> Writer::finish(std::chrono::milliseconds limit) && {
  std::shared_ptr<State> state = std::move(state_);
  std::unique_lock lock(state->mutex);
  state->command = State::Command::kFinish;
  state->work.notify_all();
  if (!state->finished.wait_for(lock, limit, [&] { return state->done; })) {
    // The encoder thread keeps the state alive and ends by itself; a held one ends now.
    state->gave_up = true;
    state->work.notify_all();
    return std::unexpected("finishing the file timed out");
  }
  if (state->finish_error) return std::unexpected("finishing the file: " + *state->finish_error);
  return {};
}

void Writer::cancel() && {
  std::filesystem::path path = state_->path;
  stop_encoder();
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

void Writer::hold_encoder_for_test(bool hold) {
  std::lock_guard lock(state_->mutex);
  state_->held = hold;
  state_->work.notify_all();
}

void Writer::fail_encoder_for_test() {
  std::lock_guard lock(state_->mutex);
  state_->fail_next = true;
}

}  // namespace vz::collect
