#include "vz/collect/media/video_reader.h"

#include "vz/collect/media/writer.h"  // av_error_text

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cmath>

namespace vz::collect {
namespace {

std::string av_text(int code) { return av_error_text(code); }

}  // namespace

struct VideoReader::State {
  ~State() {
    sws_freeContext(scaler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
  }
  std::string path;
  AVFormatContext* format = nullptr;
  AVCodecContext* decoder = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  SwsContext* scaler = nullptr;
  int stream = -1;
  AVRational time_base{1, 1000};
  bool held = false;         // `frame` holds a decoded picture
  bool demuxed_all = false;  // the end of the file was sent to the decoder
};

VideoReader::VideoReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
VideoReader::VideoReader(VideoReader&&) noexcept = default;
VideoReader& VideoReader::operator=(VideoReader&&) noexcept = default;
VideoReader::~VideoReader() = default;

std::expected<VideoReader, std::string> VideoReader::open(const std::filesystem::path& path) {
  auto s = std::make_unique<State>();
  s->path = path.string();
  const auto fail = [&](const std::string& why) { return std::unexpected(s->path + ": " + why); };
  if (int r = avformat_open_input(&s->format, ("file:" + path.native()).c_str(), nullptr, nullptr); r < 0) {
    return fail(av_text(r));
  }
  if (int r = avformat_find_stream_info(s->format, nullptr); r < 0) return fail(av_text(r));
  const AVCodec* codec = nullptr;
  s->stream = av_find_best_stream(s->format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (s->stream == AVERROR_STREAM_NOT_FOUND) return fail("no video");
  if (s->stream < 0 || !codec) return fail(s->stream < 0 ? av_text(s->stream) : "no decoder for its video");
  const AVStream* stream = s->format->streams[s->stream];
  s->time_base = stream->time_base;
  s->decoder = avcodec_alloc_context3(codec);
  s->packet = av_packet_alloc();
  s->frame = av_frame_alloc();
  if (!s->decoder || !s->packet || !s->frame) return fail("out of memory");
  if (int r = avcodec_parameters_to_context(s->decoder, stream->codecpar); r < 0) return fail(av_text(r));
  s->decoder->thread_count = 1;
  if (int r = avcodec_open2(s->decoder, codec, nullptr); r < 0) return fail(av_text(r));
  return VideoReader(std::move(s));
}

std::expected<void, std::string> VideoReader::seek(double ms) {
  State& s = *state_;
  const auto target = static_cast<std::int64_t>(std::floor(ms / 1000.0 * s.time_base.den / s.time_base.num));
  if (int r = av_seek_frame(s.format, s.stream, target, AVSEEK_FLAG_BACKWARD); r < 0) {
    return std::unexpected(s.path + ": seek: " + av_text(r));
  }
  avcodec_flush_buffers(s.decoder);
  s.held = false;
  s.demuxed_all = false;
  return {};
}

std::expected<std::optional<double>, std::string> VideoReader::next() {
  State& s = *state_;
  s.held = false;
  for (;;) {
    const int got = avcodec_receive_frame(s.decoder, s.frame);
    if (got == 0) {
      s.held = true;
      std::int64_t pts = s.frame->best_effort_timestamp;
      if (pts == AV_NOPTS_VALUE) pts = s.frame->pts;
      return static_cast<double>(pts) * 1000.0 * s.time_base.num / s.time_base.den;
    }
    if (got == AVERROR_EOF) return std::nullopt;
    if (got != AVERROR(EAGAIN)) return std::unexpected(s.path + ": decoding: " + av_text(got));
    if (s.demuxed_all) return std::nullopt;
    // Feed the decoder the next packet of the stream, or the end.
    for (;;) {
      const int read = av_read_frame(s.format, s.packet);
      if (read < 0) {
        // The end of the file, or a stop of the demuxer over a damaged tail (what a crash
        // leaves), ends the stream; a failed read of the file itself is an error, with its cause.
        const int io = s.format->pb ? s.format->pb->error : 0;
        if (read != AVERROR_EOF && io < 0) return std::unexpected(s.path + ": reading: " + av_error_text(read, io));
        s.demuxed_all = true;
        if (int r = avcodec_send_packet(s.decoder, nullptr); r < 0 && r != AVERROR_EOF) {
          return std::unexpected(s.path + ": decoding: " + av_text(r));
        }
        break;
      }
      if (s.packet->stream_index != s.stream) {
        av_packet_unref(s.packet);
        continue;
      }
      const int sent = avcodec_send_packet(s.decoder, s.packet);
      av_packet_unref(s.packet);
      if (sent < 0 && sent != AVERROR(EAGAIN)) return std::unexpected(s.path + ": decoding: " + av_text(sent));
      break;
    }
  }
}

std::expected<RgbPicture, std::string> VideoReader::rgb() {
  RgbPicture out;
  if (auto filled = rgb_into(out); !filled) return std::unexpected(std::move(filled.error()));
  return out;
}

std::expected<void, std::string> VideoReader::rgb_into(RgbPicture& out) {
  State& s = *state_;
  if (!s.held) return std::unexpected(s.path + ": no decoded frame");
  const AVFrame* frame = s.frame;
  if (frame->width <= 0 || frame->height <= 0 || frame->width > static_cast<int>(kMaxVideoSide) ||
      frame->height > static_cast<int>(kMaxVideoSide)) {
    return std::unexpected(s.path + ": a decoded frame of " + std::to_string(frame->width) + " x " +
                           std::to_string(frame->height));
  }
  out.width = static_cast<std::uint32_t>(frame->width);
  out.height = static_cast<std::uint32_t>(frame->height);
  out.pixels.resize(std::size_t{out.width} * out.height * 3);
  s.scaler = sws_getCachedContext(s.scaler, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                  frame->width, frame->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
  if (!s.scaler) return std::unexpected(s.path + ": can't convert its pixel format");
  // The recorder writes BT.601 limited range; the picture is full-range RGB.
  const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
  sws_setColorspaceDetails(s.scaler, bt601, 0, bt601, 1, 0, 1 << 16, 1 << 16);
  std::uint8_t* planes[1] = {out.pixels.data()};
  const int strides[1] = {static_cast<int>(out.width * 3)};
  sws_scale(s.scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
  return {};
}

std::expected<YuvView, std::string> VideoReader::yuv() const {
  const State& s = *state_;
  if (!s.held) return std::unexpected(s.path + ": no decoded frame");
  const AVFrame* frame = s.frame;
  YuvView view;
  switch (frame->format) {
    case AV_PIX_FMT_NV12: view.layout = YuvView::Layout::kNv12; break;
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P: view.layout = YuvView::Layout::kPlanar; break;
    default: {
      const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format));
      return std::unexpected(s.path + ": frames in " + (name ? name : "an unknown format") + ", not 4:2:0");
    }
  }
  if (frame->width <= 0 || frame->height <= 0) return std::unexpected(s.path + ": a decoded frame without pixels");
  view.width = static_cast<std::uint32_t>(frame->width);
  view.height = static_cast<std::uint32_t>(frame->height);
  const int planes = view.layout == YuvView::Layout::kNv12 ? 2 : 3;
  for (int i = 0; i < planes; ++i) {
    if (frame->linesize[i] <= 0) return std::unexpected(s.path + ": a decoded frame stored bottom-up");
    view.planes[i] = frame->data[i];
    view.strides[i] = static_cast<std::size_t>(frame->linesize[i]);
  }
  return view;
}

}  // namespace vz::collect
