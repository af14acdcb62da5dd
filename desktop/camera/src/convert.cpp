#include "vz/camera/convert.h"

#include <cstring>

#include <algorithm>
#include <thread>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace vz::camera {

namespace {

bool is_ours(const ImageView& image) {
  if (image.width <= 0 || image.height <= 0 || image.planes[0] == nullptr) return false;
  if (image.pixel_format == kPixelBGRA) return image.strides[0] >= image.width * 4;
  if (image.pixel_format == kPixel420v) {
    return image.planes[1] != nullptr && image.strides[0] >= image.width &&
           image.strides[1] >= ((image.width + 1) / 2) * 2;
  }
  return false;
}

AVPixelFormat av_format(std::uint32_t pixel_format) {
  return pixel_format == kPixel420v ? AV_PIX_FMT_NV12 : AV_PIX_FMT_BGRA;
}

void fill_rows(std::uint8_t* row, int stride, int rows, int bytes, std::uint8_t value) {
  for (int y = 0; y < rows; ++y) std::memset(row + static_cast<std::ptrdiff_t>(y) * stride, value, bytes);
}

void fill_bgra_black(std::uint8_t* row, int stride, int rows, int pixels) {
  for (int y = 0; y < rows; ++y) {
    std::uint8_t* p = row + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < pixels; ++x, p += 4) {
      p[0] = 0;
      p[1] = 0;
      p[2] = 0;
      p[3] = 255;
    }
  }
}

// Paints everything of `image` outside `keep` black.
void fill_bars(const ImageView& image, const Rect& keep) {
  const int w = image.width;
  const int h = image.height;
  if (image.pixel_format == kPixelBGRA) {
    std::uint8_t* base = image.planes[0];
    const int stride = image.strides[0];
    fill_bgra_black(base, stride, keep.y, w);
    fill_bgra_black(base + static_cast<std::ptrdiff_t>(keep.y + keep.height) * stride, stride, h - keep.y - keep.height,
                    w);
    for (int y = keep.y; y < keep.y + keep.height; ++y) {
      std::uint8_t* row = base + static_cast<std::ptrdiff_t>(y) * stride;
      fill_bgra_black(row, stride, 1, keep.x);
      fill_bgra_black(row + static_cast<std::ptrdiff_t>(keep.x + keep.width) * 4, stride, 1, w - keep.x - keep.width);
    }
    return;
  }
  // NV12: the rectangle is even, so luma and chroma bars line up.
  std::uint8_t* y_plane = image.planes[0];
  const int ys = image.strides[0];
  fill_rows(y_plane, ys, keep.y, w, 16);
  fill_rows(y_plane + static_cast<std::ptrdiff_t>(keep.y + keep.height) * ys, ys, h - keep.y - keep.height, w, 16);
  for (int y = keep.y; y < keep.y + keep.height; ++y) {
    std::uint8_t* row = y_plane + static_cast<std::ptrdiff_t>(y) * ys;
    std::memset(row, 16, keep.x);
    std::memset(row + keep.x + keep.width, 16, w - keep.x - keep.width);
  }
  std::uint8_t* uv = image.planes[1];
  const int uvs = image.strides[1];
  const int cw = ((w + 1) / 2) * 2;
  const int ch = (h + 1) / 2;
  const int ky = keep.y / 2;
  const int kh = (keep.height + 1) / 2;
  fill_rows(uv, uvs, ky, cw, 128);
  fill_rows(uv + static_cast<std::ptrdiff_t>(ky + kh) * uvs, uvs, ch - ky - kh, cw, 128);
  for (int y = ky; y < ky + kh; ++y) {
    std::uint8_t* row = uv + static_cast<std::ptrdiff_t>(y) * uvs;
    std::memset(row, 128, keep.x);
    std::memset(row + keep.x + keep.width, 128, cw - keep.x - keep.width);
  }
}

}  // namespace

Rect letterbox_rect(int src_w, int src_h, int dst_w, int dst_h, bool even) {
  Rect rect{0, 0, dst_w, dst_h};
  if (src_w <= 0 || src_h <= 0 || dst_w <= 0 || dst_h <= 0) return rect;
  const auto sw = static_cast<long long>(src_w);
  const auto sh = static_cast<long long>(src_h);
  if (sw * dst_h > static_cast<long long>(dst_w) * sh) {
    // Wider than the destination: full width, bars above and below.
    rect.height = static_cast<int>((static_cast<long long>(dst_w) * sh * 2 + sw) / (2 * sw));
  } else {
    rect.width = static_cast<int>((static_cast<long long>(dst_h) * sw * 2 + sh) / (2 * sh));
  }
  if (even) {
    rect.width &= ~1;
    rect.height &= ~1;
  }
  if (rect.width < 1) rect.width = even ? 2 : 1;
  if (rect.height < 1) rect.height = even ? 2 : 1;
  rect.width = std::min(rect.width, dst_w);
  rect.height = std::min(rect.height, dst_h);
  rect.x = (dst_w - rect.width) / 2;
  rect.y = (dst_h - rect.height) / 2;
  if (even) {
    rect.x &= ~1;
    rect.y &= ~1;
  }
  return rect;
}

void fill_black(const ImageView& image) { fill_bars(image, Rect{0, 0, 0, 0}); }

bool copy_image(const ImageView& from, const ImageView& to) {
  if (!is_ours(from) || !is_ours(to) || from.format() != to.format()) return false;
  const int planes = from.pixel_format == kPixel420v ? 2 : 1;
  for (int p = 0; p < planes; ++p) {
    const int rows = p == 0 ? from.height : (from.height + 1) / 2;
    const int bytes = from.pixel_format == kPixel420v ? (p == 0 ? from.width : ((from.width + 1) / 2) * 2)
                                                      : from.width * 4;
    if (from.strides[p] == to.strides[p] && from.strides[p] == bytes) {
      std::memcpy(to.planes[p], from.planes[p], static_cast<std::size_t>(bytes) * rows);
      continue;
    }
    for (int y = 0; y < rows; ++y) {
      std::memcpy(to.planes[p] + static_cast<std::ptrdiff_t>(y) * to.strides[p],
                  from.planes[p] + static_cast<std::ptrdiff_t>(y) * from.strides[p], bytes);
    }
  }
  return true;
}

struct ImageConverter::State {
  SwsContext* context = nullptr;
  // What the context was made for; another shape or format makes it anew.
  int src_w = 0, src_h = 0, dst_w = 0, dst_h = 0;
  AVPixelFormat src_format = AV_PIX_FMT_NONE, dst_format = AV_PIX_FMT_NONE;
  AVFrame* src = nullptr;
  AVFrame* dst = nullptr;
  AVBufferRef* src_ref = nullptr;  // stand-ins: the frames point at memory we don't own
  AVBufferRef* dst_ref = nullptr;

  ~State() {
    sws_freeContext(context);
    av_frame_free(&src);
    av_frame_free(&dst);
    av_buffer_unref(&src_ref);
    av_buffer_unref(&dst_ref);
  }
};

namespace {

void keep_memory(void*, std::uint8_t*) {}

// A context for one shape, BT.709 with full-range RGB and video-range YUV, scaling bilinearly in
// slices on a few threads (a 1080p frame must convert within a quarter of a frame time).
SwsContext* make_context(int src_w, int src_h, AVPixelFormat src_format, int dst_w, int dst_h,
                         AVPixelFormat dst_format) {
  SwsContext* context = sws_alloc_context();
  if (context == nullptr) return nullptr;
  const int threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
  const bool options_set =
      av_opt_set_int(context, "srcw", src_w, 0) >= 0 && av_opt_set_int(context, "srch", src_h, 0) >= 0 &&
      av_opt_set_int(context, "src_format", src_format, 0) >= 0 && av_opt_set_int(context, "dstw", dst_w, 0) >= 0 &&
      av_opt_set_int(context, "dsth", dst_h, 0) >= 0 && av_opt_set_int(context, "dst_format", dst_format, 0) >= 0 &&
      av_opt_set_int(context, "sws_flags", SWS_BILINEAR | SWS_ACCURATE_RND, 0) >= 0 &&
      av_opt_set_int(context, "threads", threads, 0) >= 0;
  if (!options_set || sws_init_context(context, nullptr, nullptr) < 0) {
    sws_freeContext(context);
    return nullptr;
  }
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  const int src_range = src_format == AV_PIX_FMT_NV12 ? 0 : 1;
  const int dst_range = dst_format == AV_PIX_FMT_NV12 ? 0 : 1;
  if (sws_setColorspaceDetails(context, bt709, src_range, bt709, dst_range, 0, 1 << 16, 1 << 16) < 0) {
    sws_freeContext(context);
    return nullptr;
  }
  return context;
}

void point_frame(AVFrame* frame, AVBufferRef* ref, AVPixelFormat format, int width, int height, std::uint8_t* plane0,
                 int stride0, std::uint8_t* plane1, int stride1) {
  frame->format = format;
  frame->width = width;
  frame->height = height;
  frame->data[0] = plane0;
  frame->linesize[0] = stride0;
  frame->data[1] = plane1;
  frame->linesize[1] = plane1 != nullptr ? stride1 : 0;
  frame->buf[0] = ref;  // borrowed; cleared again before the frame is freed or reused
}

}  // namespace

ImageConverter::ImageConverter() : state_(std::make_unique<State>()) {}

ImageConverter::~ImageConverter() = default;

bool ImageConverter::transfer(const ImageView& from, const ImageView& to) {
  if (!is_ours(from) || !is_ours(to)) return false;
  const bool to_nv12 = to.pixel_format == kPixel420v;
  if (to_nv12 && (to.width % 2 != 0 || to.height % 2 != 0)) return false;
  const Rect rect = letterbox_rect(from.width, from.height, to.width, to.height, to_nv12);
  const AVPixelFormat src_format = av_format(from.pixel_format);
  const AVPixelFormat dst_format = av_format(to.pixel_format);
  State& s = *state_;
  if (s.context == nullptr || s.src_w != from.width || s.src_h != from.height || s.dst_w != rect.width ||
      s.dst_h != rect.height || s.src_format != src_format || s.dst_format != dst_format) {
    sws_freeContext(s.context);
    s.context = make_context(from.width, from.height, src_format, rect.width, rect.height, dst_format);
    s.src_format = AV_PIX_FMT_NONE;
    if (s.context == nullptr) return false;
    s.src_w = from.width;
    s.src_h = from.height;
    s.dst_w = rect.width;
    s.dst_h = rect.height;
    s.src_format = src_format;
    s.dst_format = dst_format;
  }
  if (s.src == nullptr) s.src = av_frame_alloc();
  if (s.dst == nullptr) s.dst = av_frame_alloc();
  static std::uint8_t anchor = 0;
  if (s.src_ref == nullptr) s.src_ref = av_buffer_create(&anchor, 1, keep_memory, nullptr, 0);
  if (s.dst_ref == nullptr) s.dst_ref = av_buffer_create(&anchor, 1, keep_memory, nullptr, 0);
  if (s.src == nullptr || s.dst == nullptr || s.src_ref == nullptr || s.dst_ref == nullptr) return false;

  fill_bars(to, rect);
  point_frame(s.src, s.src_ref, src_format, from.width, from.height, from.planes[0], from.strides[0],
              from.pixel_format == kPixel420v ? from.planes[1] : nullptr, from.strides[1]);
  if (to_nv12) {
    point_frame(s.dst, s.dst_ref, dst_format, rect.width, rect.height,
                to.planes[0] + static_cast<std::ptrdiff_t>(rect.y) * to.strides[0] + rect.x, to.strides[0],
                to.planes[1] + static_cast<std::ptrdiff_t>(rect.y / 2) * to.strides[1] + rect.x, to.strides[1]);
  } else {
    point_frame(s.dst, s.dst_ref, dst_format, rect.width, rect.height,
                to.planes[0] + static_cast<std::ptrdiff_t>(rect.y) * to.strides[0] + rect.x * 4, to.strides[0], nullptr,
                0);
  }
  const int result = sws_scale_frame(s.context, s.dst, s.src);
  s.src->buf[0] = nullptr;
  s.dst->buf[0] = nullptr;
  return result >= 0;
}

}  // namespace vz::camera
