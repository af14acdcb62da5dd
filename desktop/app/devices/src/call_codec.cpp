// The preview's H.264 round trip on libavcodec (x264 in, the native decoder out) and the slot
// the page polls.
#include "vz/app/devices/call_codec.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <utility>

#include "vz/app/state/face_status.h"
#include "vz/collect/media/nv12.h"
#include "vz/core/log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace vz::app {

// ---- call quality ----------------------------------------------------------------------------

CallQualityValues call_quality_values(std::uint8_t step) {
  const unsigned s = step > kMaxCallQuality ? kMaxCallQuality : step;
  const double q = s / 16.0;
  const auto width = static_cast<std::uint32_t>(std::round(std::pow(2.0, 2 * q) * 320.0 / 32.0)) * 32;
  const double kbps = q <= 0.5 ? std::round(std::pow(2.4, 2 * q) * 250.0)
                               : std::round(std::pow(25.0 / 6.0, 2 * q - 1) * 600.0);
  return {width, s == kMaxCallQuality ? 0 : width, static_cast<std::uint32_t>(kbps)};
}

// ---- the preview slot ------------------------------------------------------------------------

std::uint32_t PreviewSlot::next_number() const { return queue.empty() ? 1 : queue.back().number + 1; }

void PreviewSlot::publish(PreviewFrame frame) {
  std::optional<PreviewEntry> dropped;  // released after the lock
  {
    std::lock_guard lock(mutex);
    const std::uint32_t number = next_number();
    if (queue.size() >= kDepth) {
      dropped = std::move(queue.front());
      queue.pop_front();
    }
    queue.push_back(PreviewEntry{number, std::move(frame)});
  }
  changed.notify_all();
}

// ---- the codec -------------------------------------------------------------------------------

namespace {

using Failure = std::string;

std::string named(const char* call, int code) { return std::string(call) + ": " + std::to_string(code); }

struct CodecContextFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScaleFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using ScalePtr = std::unique_ptr<SwsContext, ScaleFree>;

bool is_again(int code) { return code == AVERROR(EAGAIN) || code == AVERROR_EOF; }

}  // namespace

// One encoder and decoder pair for one frame size.
class CallCodec {
 public:
  static std::expected<std::unique_ptr<CallCodec>, Failure> build(std::uint32_t width, std::uint32_t height,
                                                                  std::uint32_t kbps, const CallCodecOptions& options) {
    // The library's own chatter (encoder summaries) stays out of the log.
    static std::once_flag quiet_library;
    std::call_once(quiet_library, [] { av_log_set_level(AV_LOG_ERROR); });
    const AVCodec* h264 = avcodec_find_encoder_by_name(options.encoder.c_str());
    if (!h264) return std::unexpected("no encoder " + options.encoder);
    auto codec = std::unique_ptr<CallCodec>(new CallCodec);
    codec->width = width;
    codec->height = height;

    // Low-latency rate control first; an encoder that refuses the tune is opened once more without.
    int opened = 0;
    for (bool tuned : {true, false}) {
      CodecContext context(avcodec_alloc_context3(h264));
      if (!context) return std::unexpected(Failure("no encoder context"));
      AVCodecContext& c = *context;
      c.width = static_cast<int>(width);
      c.height = static_cast<int>(height);
      c.pix_fmt = AV_PIX_FMT_NV12;
      c.time_base = AVRational{1, 1000};
      c.framerate = AVRational{30, 1};
      c.max_b_frames = 0;  // real time: no reordering
      c.gop_size = -1;     // no periodic key frames (x264-params below)
      c.bit_rate = static_cast<std::int64_t>(kbps) * 1000;
      c.rc_max_rate = c.bit_rate * 3 / 2;
      c.rc_buffer_size = static_cast<int>(c.rc_max_rate);  // 1.5 x the rate within one second
      c.colorspace = AVCOL_SPC_SMPTE170M;
      c.color_primaries = AVCOL_PRI_SMPTE170M;
      c.color_trc = AVCOL_TRC_BT709;
      c.color_range = AVCOL_RANGE_MPEG;
      AVDictionary* settings = nullptr;
      av_dict_set(&settings, "preset", options.preset.empty() ? kCallCodecPreset : options.preset.c_str(), 0);
      if (tuned) av_dict_set(&settings, "tune", "zerolatency", 0);
      av_dict_set(&settings, "profile", "baseline", 0);
      av_dict_set(&settings, "x264-params", "keyint=infinite", 0);
      opened = avcodec_open2(&c, h264, &settings);
      av_dict_free(&settings);
      if (opened >= 0) {
        codec->encoder = std::move(context);
        break;
      }
    }
    if (!codec->encoder) return std::unexpected(named("avcodec_open2", opened));

    codec->picture.reset(av_frame_alloc());
    codec->packet.reset(av_packet_alloc());
    codec->drained.reset(av_packet_alloc());
    codec->decoded.reset(av_frame_alloc());
    if (!codec->picture || !codec->packet || !codec->drained || !codec->decoded)
      return std::unexpected(Failure("out of memory"));
    codec->picture->format = AV_PIX_FMT_NV12;
    codec->picture->width = static_cast<int>(width);
    codec->picture->height = static_cast<int>(height);
    if (int got = av_frame_get_buffer(codec->picture.get(), 0); got < 0)
      return std::unexpected(named("av_frame_get_buffer", got));
    codec->created = std::chrono::steady_clock::now();
    return codec;
  }

  // The round trip of one frame: the decoded RGBA pixels, none when the encoder or the decoder has
  // nothing yet, or the failure.
  std::expected<std::optional<std::vector<std::uint8_t>>, Failure> round_trip(const PreviewFrame& frame,
                                                                              std::int64_t& last_pts) {
    // Encode.
    AVFrame& pic = *picture;
    if (int got = av_frame_make_writable(&pic); got < 0) return std::unexpected(named("av_frame_make_writable", got));
    const std::size_t y_bytes = static_cast<std::size_t>(pic.linesize[0]) * height;
    const std::size_t uv_bytes = static_cast<std::size_t>(pic.linesize[1]) * height / 2;
    if (!collect::rgba_to_nv12(*frame.pixels, width, height, std::span(pic.data[0], y_bytes),
                               static_cast<std::size_t>(pic.linesize[0]), std::span(pic.data[1], uv_bytes),
                               static_cast<std::size_t>(pic.linesize[1])))
      return std::unexpected(Failure("no pixel buffer planes"));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - created).count();
    // Milliseconds since the codec was built; x264 needs them strictly increasing.
    pic.pts = std::max(static_cast<std::int64_t>(seconds * 1000.0), last_pts + 1);
    pic.pkt_duration = 33;
    last_pts = pic.pts;
    if (int sent = avcodec_send_frame(encoder.get(), &pic); sent < 0)
      return std::unexpected(named("avcodec_send_frame", sent));
    int got = avcodec_receive_packet(encoder.get(), packet.get());
    if (is_again(got)) return std::optional<std::vector<std::uint8_t>>();
    if (got < 0) return std::unexpected(named("avcodec_receive_packet", got));
    // Drain anything else the encoder holds (nothing, without look-ahead), keeping the first.
    while (avcodec_receive_packet(encoder.get(), drained.get()) >= 0) av_packet_unref(drained.get());

    // Decode.
    if (!decoder) {
      const AVCodec* h264 = avcodec_find_decoder(AV_CODEC_ID_H264);
      if (!h264) return std::unexpected(Failure("no decoder h264"));
      CodecContext context(avcodec_alloc_context3(h264));
      if (!context) return std::unexpected(Failure("no decoder context"));
      context->thread_count = 1;
      context->flags |= AV_CODEC_FLAG_LOW_DELAY;
      if (int opened = avcodec_open2(context.get(), h264, nullptr); opened < 0)
        return std::unexpected(named("avcodec_open2", opened));
      decoder = std::move(context);
    }
    int sent = avcodec_send_packet(decoder.get(), packet.get());
    av_packet_unref(packet.get());
    if (sent < 0) return std::unexpected(named("avcodec_send_packet", sent));
    got = avcodec_receive_frame(decoder.get(), decoded.get());
    if (is_again(got)) return std::optional<std::vector<std::uint8_t>>();
    if (got < 0) return std::unexpected(named("avcodec_receive_frame", got));

    // YUV (BT.601, limited range) to RGBA with opaque alpha.
    const AVFrame& out = *decoded;
    const std::array<int, 3> source = {out.width, out.height, out.format};
    scaler.reset(sws_getCachedContext(scaler.release(), out.width, out.height, static_cast<AVPixelFormat>(out.format),
                                      static_cast<int>(width), static_cast<int>(height), AV_PIX_FMT_RGBA, SWS_BILINEAR,
                                      nullptr, nullptr, nullptr));
    if (!scaler) return std::unexpected(Failure("no pixel converter"));
    if (source != scaler_source) {  // a converter for another source: its matrix once
      const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
      sws_setColorspaceDetails(scaler.get(), bt601, 0, bt601, 1, 0, 1 << 16, 1 << 16);
      scaler_source = source;
    }
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
    std::uint8_t* planes[4] = {rgba.data(), nullptr, nullptr, nullptr};
    int strides[4] = {static_cast<int>(width) * 4, 0, 0, 0};
    const int rows = sws_scale(scaler.get(), out.data, out.linesize, 0, out.height, planes, strides);
    av_frame_unref(decoded.get());
    if (rows <= 0) return std::unexpected(named("sws_scale", rows));
    return std::optional<std::vector<std::uint8_t>>(std::move(rgba));
  }

  std::uint64_t width = 0, height = 0;

 private:
  CallCodec() = default;

  CodecContext encoder;
  CodecContext decoder;  // built at the first encoded frame
  FramePtr picture;
  PacketPtr packet;
  PacketPtr drained;  // what the encoder held beyond the first packet
  FramePtr decoded;
  ScalePtr scaler;
  std::array<int, 3> scaler_source{};  // width, height and format the converter was made for
  std::chrono::steady_clock::time_point created;
};

// ---- the sink --------------------------------------------------------------------------------

CallPreview::CallPreview(std::shared_ptr<PreviewSlot> slot, std::uint32_t kbps, CallCodecOptions options)
    : slot_(std::move(slot)), options_(std::move(options)), kbps_(kbps) {}

CallPreview::~CallPreview() = default;

void CallPreview::take(PreviewFrame frame) {
  std::optional<std::vector<std::uint8_t>> decoded;
  {
    std::lock_guard lock(mutex_);
    const std::uint64_t w = frame.width, h = frame.height;
    const bool intact = frame.pixels && frame.pixels->size() == w * h * 4;
    const bool pass = kbps_ == 0 || w < 16 || h < 16 || (w % 2) != 0 || (h % 2) != 0 || disabled_ || !intact;
    if (!pass) {
      std::optional<Failure> failed;
      if (!codec_ || codec_->width != w || codec_->height != h) {
        codec_.reset();
        last_pts_ = -1;
        auto built = CallCodec::build(frame.width, frame.height, kbps_, options_);
        if (built)
          codec_ = std::move(*built);
        else
          failed = built.error();
      }
      if (!failed) {
        auto result = codec_->round_trip(frame, last_pts_);
        if (result)
          decoded = std::move(*result);
        else
          failed = result.error();
      }
      if (failed) {
        core::log_line("callcodec: ", *failed + "; the preview shows frames uncompressed from now on");
        disabled_ = true;
        codec_.reset();
        decoded.reset();
      }
    }
  }
  if (decoded) {
    frame.pixels = std::make_shared<const std::vector<std::uint8_t>>(std::move(*decoded));
  }
  if (slot_) slot_->publish(std::move(frame));
}

bool CallPreview::disabled() const {
  std::lock_guard lock(mutex_);
  return disabled_;
}
bool CallPreview::has_codec() const {
  std::lock_guard lock(mutex_);
  return codec_ != nullptr;
}
std::pair<std::uint64_t, std::uint64_t> CallPreview::codec_size() const {
  std::lock_guard lock(mutex_);
  return codec_ ? std::pair(codec_->width, codec_->height) : std::pair<std::uint64_t, std::uint64_t>(0, 0);
}
std::int64_t CallPreview::last_pts() const {
  std::lock_guard lock(mutex_);
  return last_pts_;
}

void apply_call_quality(vz::backend::Backend& backend, const std::shared_ptr<PreviewSlot>& slot, std::uint8_t step) {
  const CallQualityValues values = call_quality_values(step);
  backend.set_call_quality(values.vcam_width);
  auto preview = std::make_shared<CallPreview>(slot, values.kbps);
  backend.set_preview_sink(values.preview_width, [preview](PreviewFrame frame) { preview->take(std::move(frame)); });
}

void connect_call_outputs(vz::backend::Backend& backend, const std::shared_ptr<PreviewSlot>& preview,
                          std::uint8_t call_quality, const std::shared_ptr<FrameStats>& stats) {
  apply_call_quality(backend, preview, call_quality);
  // Every tracked frame's report reaches the guided recording's statistics.
  backend.set_frame_callback([stats](const vz::engine::FrameReport& report) {
    if (stats) stats->frames.record(report);
  });
}

}  // namespace vz::app
