// vcam-read: a PipeWire consumer of the node "Vesmor Camera", standing in for a call program.
//
//   vcam-read --format N [--frames N] [--save N] [--keep K] [--out DIR] [--timeout-ms T]
//             [--code] [--region X,Y,W,H --reference FILE]
//
// Offers exactly one of the camera's formats (by index), so negotiation picks it. For every
// frame it prints one line:
//   frame <n> <BGRA|NV12> <width>x<height> pts=<ns> seq=<n> first=<v0>,<v1>,<v2>
// where first is the first pixel (B, G, R for BGRA; Y, Cb, Cr for NV12). The first `save`
// frames are written to DIR as frame-<n>.png (NV12 converted for viewing) and, for NV12, also as
// frame-<n>.nv12. The first K buffers are kept and never given back (a slow consumer).
// With --code (BGRA only) the line ends with code=<n> at=<ns>: the number a test video carries in
// its top strip (16 blocks of 40 x 24 pixels, bit i white in block i) and when the frame arrived
// (CLOCK_BOOTTIME, the clock of /proc/<pid>/stat's start times). With --region and --reference (a raw
// BGRA file of that region, W x H) it ends with mad=<mean absolute difference> red=<mean of red
// minus the reference's red>, so a test sees how the picture differs from its source there.
// Each change of its stream's state goes to standard error with when it happened (CLOCK_MONOTONIC,
// the clock of the camera's presentation times): "vcam-read: stream <state> at=<ns>".
// Exits 0 after N frames (0: run until SIGTERM), 2 when the time limit passes first, 3 when the
// camera's node went away.
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <cairo.h>

#include <csignal>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "vz/camera/convert.h"
#include "vz/camera/formats.h"

namespace {

using namespace vz::camera;

struct Reader {
  pw_main_loop* loop = nullptr;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  CameraFormat format{};
  long frames_wanted = 0;
  long saved_wanted = 0;
  long keep = 0;
  std::string out_dir = ".";
  long received = 0;
  long kept = 0;
  int status = 0;
  bool ending = false;  // the reader itself ends the stream: its disconnection is no camera going away
  bool code = false;
  int region[4] = {0, 0, 0, 0};         // x, y, width, height
  std::vector<std::uint8_t> reference;  // BGRA of the region
};

// The number in the top strip: the middle of each block, bright or dark.
long frame_code(const ImageView& image) {
  long n = 0;
  const std::uint8_t* row = image.planes[0] + 12 * image.strides[0];
  for (int bit = 0; bit < 16; ++bit) {
    const std::uint8_t* p = row + (bit * 40 + 20) * 4;
    if (p[0] + p[1] + p[2] > 3 * 128) n |= 1L << bit;
  }
  return n;
}

// The region's mean absolute difference from the reference, and the red channel's mean change.
std::pair<double, double> region_change(const Reader& reader, const ImageView& image) {
  const int x0 = reader.region[0], y0 = reader.region[1], w = reader.region[2], h = reader.region[3];
  long long total = 0, red = 0;
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* p = image.planes[0] + (y0 + y) * image.strides[0] + x0 * 4;
    const std::uint8_t* q = reader.reference.data() + static_cast<std::size_t>(y) * w * 4;
    for (int x = 0; x < w * 4; x += 4) {
      for (int c = 0; c < 3; ++c) total += std::abs(int(p[x + c]) - int(q[x + c]));
      red += int(p[x + 2]) - int(q[x + 2]);
    }
  }
  const double pixels = double(w) * h;
  return {double(total) / (3 * pixels), double(red) / pixels};
}

void save_png(const Reader& reader, const ImageView& image, long n) {
  std::vector<std::uint8_t> bgra;
  ImageView view = image;
  if (image.pixel_format == kPixel420v) {
    const CameraFormat f{kPixelBGRA, image.width, image.height};
    bgra.resize(packed_size(f));
    view = packed_view(f, bgra.data());
    ImageConverter converter;
    if (!converter.transfer(image, view)) return;
    const std::string raw = reader.out_dir + "/frame-" + std::to_string(n) + ".nv12";
    if (FILE* file = std::fopen(raw.c_str(), "wb")) {
      for (int y = 0; y < image.height; ++y) std::fwrite(image.planes[0] + y * image.strides[0], 1, image.width, file);
      for (int y = 0; y < image.height / 2; ++y)
        std::fwrite(image.planes[1] + y * image.strides[1], 1, image.width, file);
      std::fclose(file);
    }
  }
  cairo_surface_t* surface = cairo_image_surface_create_for_data(view.planes[0], CAIRO_FORMAT_ARGB32, view.width,
                                                                 view.height, view.strides[0]);
  const std::string png = reader.out_dir + "/frame-" + std::to_string(n) + ".png";
  cairo_surface_write_to_png(surface, png.c_str());
  cairo_surface_destroy(surface);
}

void on_process(void* data) {
  auto* reader = static_cast<Reader*>(data);
  pw_buffer* buffer = pw_stream_dequeue_buffer(reader->stream);
  if (buffer == nullptr) return;
  if (reader->frames_wanted > 0 && reader->received >= reader->frames_wanted) {
    pw_stream_queue_buffer(reader->stream, buffer);  // done: only waiting for the loop to end
    return;
  }
  spa_buffer* b = buffer->buffer;
  const spa_data& d = b->datas[0];
  const std::size_t needed = packed_size(reader->format);
  if (d.data != nullptr && d.chunk->size >= needed) {
    auto* bytes = static_cast<std::uint8_t*>(d.data) + d.chunk->offset;
    ImageView image = packed_view(reader->format, bytes);
    long long pts = -1;
    unsigned long long seq = 0;
    if (auto* h =
            static_cast<spa_meta_header*>(spa_buffer_find_meta_data(b, SPA_META_Header, sizeof(spa_meta_header)))) {
      pts = h->pts;
      seq = h->seq;
    }
    const bool nv12 = reader->format.pixelFormat == kPixel420v;
    const int v0 = bytes[0];
    const int v1 = nv12 ? image.planes[1][0] : bytes[1];
    const int v2 = nv12 ? image.planes[1][1] : bytes[2];
    std::printf("frame %ld %s %dx%d pts=%lld seq=%llu first=%d,%d,%d", reader->received, nv12 ? "NV12" : "BGRA",
                reader->format.width, reader->format.height, pts, seq, v0, v1, v2);
    if (reader->code && !nv12) {
      timespec now{};
      clock_gettime(CLOCK_BOOTTIME, &now);
      std::printf(" code=%ld at=%lld", frame_code(image),
                  static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    }
    if (!reader->reference.empty() && !nv12) {
      const auto [mad, red] = region_change(*reader, image);
      std::printf(" mad=%.2f red=%.2f", mad, red);
    }
    std::printf("\n");
    std::fflush(stdout);
    if (reader->received < reader->saved_wanted) save_png(*reader, image, reader->received);
    reader->received += 1;
  }
  if (reader->kept < reader->keep) {
    reader->kept += 1;  // never given back
  } else {
    pw_stream_queue_buffer(reader->stream, buffer);
  }
  if (reader->frames_wanted > 0 && reader->received >= reader->frames_wanted) {
    reader->ending = true;
    pw_main_loop_quit(reader->loop);
  }
}

// Asks for the header meta, which carries the camera's presentation time and sequence.
void on_param(void* data, std::uint32_t id, const spa_pod* param) {
  auto* reader = static_cast<Reader*>(data);
  if (id != SPA_PARAM_Format || param == nullptr) return;
  std::uint8_t storage[256];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
  const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
      SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))))};
  pw_stream_update_params(reader->stream, params, 1);
}

void on_state(void* data, pw_stream_state old, pw_stream_state state, const char* error) {
  auto* reader = static_cast<Reader*>(data);
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::fprintf(stderr, "vcam-read: stream %s%s%s at=%lld\n", pw_stream_state_as_string(state), error ? ": " : "",
               error ? error : "", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
  if (state == PW_STREAM_STATE_ERROR) {
    reader->status = 1;
    pw_main_loop_quit(reader->loop);
  }
  // The camera went away (its process ended): a call program would look for it again.
  if (state == PW_STREAM_STATE_UNCONNECTED && old != PW_STREAM_STATE_UNCONNECTED && !reader->ending) {
    reader->status = 3;
    pw_main_loop_quit(reader->loop);
  }
}

void on_timeout(void* data, std::uint64_t) {
  auto* reader = static_cast<Reader*>(data);
  std::fprintf(stderr, "vcam-read: time limit reached after %ld frames\n", reader->received);
  reader->status = 2;
  reader->ending = true;
  pw_main_loop_quit(reader->loop);
}

void on_signal(void* data, int) {
  auto* reader = static_cast<Reader*>(data);
  reader->ending = true;
  pw_main_loop_quit(reader->loop);
}

long argument(int argc, char** argv, const char* name, long fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return std::strtol(argv[i + 1], nullptr, 10);
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  Reader reader;
  const long index = argument(argc, argv, "--format", 0);
  if (index < 0 || index >= static_cast<long>(kCameraFormats.size())) {
    std::fprintf(stderr, "vcam-read: --format takes 0..3\n");
    return 64;
  }
  reader.format = kCameraFormats[static_cast<std::size_t>(index)];
  reader.frames_wanted = argument(argc, argv, "--frames", 1);
  reader.saved_wanted = argument(argc, argv, "--save", 0);
  reader.keep = argument(argc, argv, "--keep", 0);
  const long timeout_ms = argument(argc, argv, "--timeout-ms", 10000);
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--out") == 0) reader.out_dir = argv[i + 1];
    if (std::strcmp(argv[i], "--region") == 0) {
      std::sscanf(argv[i + 1], "%d,%d,%d,%d", &reader.region[0], &reader.region[1], &reader.region[2],
                  &reader.region[3]);
    }
    if (std::strcmp(argv[i], "--reference") == 0) {
      if (FILE* file = std::fopen(argv[i + 1], "rb")) {
        int c;
        while ((c = std::fgetc(file)) != EOF) reader.reference.push_back(static_cast<std::uint8_t>(c));
        std::fclose(file);
      }
    }
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--code") == 0) reader.code = true;
  }
  const auto [rx, ry, rw, rh] = reader.region;
  if (!reader.reference.empty() &&
      (rw <= 0 || rh <= 0 || rx < 0 || ry < 0 || rx + rw > reader.format.width || ry + rh > reader.format.height ||
       reader.reference.size() != static_cast<std::size_t>(rw) * rh * 4)) {
    std::fprintf(stderr, "vcam-read: --reference must be the region's BGRA bytes inside the frame\n");
    return 64;
  }

  pw_init(&argc, &argv);
  reader.loop = pw_main_loop_new(nullptr);
  pw_loop* loop = pw_main_loop_get_loop(reader.loop);
  pw_loop_add_signal(loop, SIGTERM, on_signal, &reader);
  pw_loop_add_signal(loop, SIGINT, on_signal, &reader);
  spa_source* timer = pw_loop_add_timer(loop, on_timeout, &reader);
  timespec limit{timeout_ms / 1000, (timeout_ms % 1000) * 1'000'000};
  pw_loop_update_timer(loop, timer, &limit, nullptr, false);

  reader.stream = pw_stream_new_simple(
      loop, "vcam-read",
      pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Camera",
                        PW_KEY_TARGET_OBJECT, "vesmor-camera", nullptr),
      [] {
        static pw_stream_events events{};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.process = on_process;
        events.state_changed = on_state;
        events.param_changed = on_param;
        return &events;
      }(),
      &reader);
  std::uint8_t storage[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
  spa_rectangle size =
      SPA_RECTANGLE(static_cast<std::uint32_t>(reader.format.width), static_cast<std::uint32_t>(reader.format.height));
  spa_fraction rate = SPA_FRACTION(30, 1);
  const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
      SPA_POD_Id(reader.format.pixelFormat == kPixel420v ? SPA_VIDEO_FORMAT_NV12 : SPA_VIDEO_FORMAT_BGRA),
      SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)))};
  if (pw_stream_connect(reader.stream, PW_DIRECTION_INPUT, PW_ID_ANY,
                        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params,
                        1) < 0) {
    std::fprintf(stderr, "vcam-read: can't connect the stream\n");
    return 1;
  }
  pw_main_loop_run(reader.loop);
  pw_stream_destroy(reader.stream);
  pw_main_loop_destroy(reader.loop);
  pw_deinit();
  return reader.status;
}
