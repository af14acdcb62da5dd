// Cameras on the fake backend: listing and the default, permission, format choice, the capture
// session's first-frame wait and reasons; pixel conversion and the V4L2 backend's pure parts.
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <turbojpeg.h>

#include <array>
#include <cerrno>
#include <thread>

#include "fakes/fake_capture.h"
#include "vz/capture/pixels.h"
#include "vz/capture/v4l2.h"
#include "vz/engine/camera.h"

namespace vz::engine {
namespace {

using capture::DeviceInfo;
using capture::Format;
using capture::PixelFormat;
using capture::RateRange;
using namespace std::chrono_literals;

std::vector<std::string> ids(const std::vector<Camera>& cameras) {
  std::vector<std::string> out;
  for (const Camera& c : cameras) out.push_back(c.id);
  return out;
}

TEST(Cameras, ExcludesVirtualDevicesAndOurOwnCamera) {
  test::FakeCaptureBackend backend;
  backend.device_list = {{"a", "Desk Cam", false},
                         {"own", "vESMOR cAMERA", false},
                         {"loop", "Loopback", true},
                         {"b", "Vesmor Camera 2", false}};
  EXPECT_EQ(ids(list_cameras(backend)), (std::vector<std::string>{"a", "b"}));
}

TEST(Cameras, DefaultFirstAndFallbacks) {
  struct Case {
    const char* name;
    std::optional<std::string> system_default;
    std::vector<std::string> listed;
    std::optional<std::string> expected_default;
  };
  const Case cases[] = {
      {"the default moves to the front", "b", {"b", "a"}, "b"},
      {"our own camera as default falls back to the first", "own", {"a", "b"}, "a"},
      {"no system default: none, order kept", std::nullopt, {"a", "b"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeCaptureBackend backend;
    backend.device_list = {{"a", "A", false}, {"b", "B", false}, {"own", "Vesmor Camera", false}};
    backend.default_id = c.system_default;
    EXPECT_EQ(ids(list_cameras(backend)), c.listed);
    auto chosen = default_camera(backend);
    EXPECT_EQ(chosen ? std::optional(chosen->id) : std::nullopt, c.expected_default);
  }
}

TEST(Cameras, PermissionTable) {
  struct Case {
    capture::Authorization status;
    std::optional<bool> answer;
    bool granted;
    int requests;
  };
  const Case cases[] = {
      {capture::Authorization::kAuthorized, std::nullopt, true, 0},
      {capture::Authorization::kDenied, true, false, 0},
      {capture::Authorization::kRestricted, true, false, 0},
      {capture::Authorization::kNotDetermined, true, true, 1},
      {capture::Authorization::kNotDetermined, false, false, 1},
      {capture::Authorization::kNotDetermined, std::nullopt, false, 1},  // no answer within the wait
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.status));
    test::FakeCaptureBackend backend;
    backend.authorization_status = c.status;
    backend.access_answer = c.answer;
    EXPECT_EQ(ensure_camera_access(backend, 1ms), c.granted);
    EXPECT_EQ(backend.access_requests.load(), c.requests);
  }
}

RateRange range(double lo, double hi) {
  return RateRange{lo, hi, {1, static_cast<int32_t>(hi)}, {1, static_cast<int32_t>(lo)}};
}

TEST(FormatChoice, ScoresTable) {
  struct Case {
    const char* name;
    std::vector<Format> formats;
    std::optional<std::size_t> index;
    double rate;
    uint64_t score_of_winner;
  };
  const Case cases[] = {
      {"exact size and rate scores 0",
       {{PixelFormat::kYuyv, 1920, 1080, {range(1, 30)}}, {PixelFormat::kYuyv, 1280, 720, {range(1, 60)}}},
       0,
       30,
       0},
      {"only 15-24: rate 24 in the slower class",
       {{PixelFormat::kYuyv, 1920, 1080, {range(15, 24)}}},
       0,
       24,
       uint64_t{1} << 61},
      {"faster only: the faster class", {{PixelFormat::kYuyv, 1920, 1080, {range(60, 60)}}}, 0, 60, uint64_t{1} << 60},
      {"bigger beats smaller",
       {{PixelFormat::kYuyv, 1280, 720, {range(30, 30)}}, {PixelFormat::kYuyv, 2560, 1440, {range(30, 30)}}},
       1,
       30,
       (uint64_t{1} << 40) + (2560 * 1440 - 1920 * 1080)},
      {"equal scores keep the first",
       {{PixelFormat::kMjpeg, 1920, 1080, {range(30, 30)}}, {PixelFormat::kYuyv, 1920, 1080, {range(30, 30)}}},
       0,
       30,
       0},
      {"a format without ranges is skipped", {{PixelFormat::kYuyv, 1920, 1080, {}}}, std::nullopt, 0, 0},
      {"closest range, the earlier on a tie",
       {{PixelFormat::kYuyv, 1920, 1080, {range(20, 25), range(35, 40)}}},
       0,
       25,
       uint64_t{1} << 61},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto choice = choose_format(c.formats, 1920, 1080, 30);
    ASSERT_EQ(choice.has_value(), c.index.has_value());
    if (!choice) continue;
    EXPECT_EQ(choice->index, *c.index);
    EXPECT_EQ(choice->rate, c.rate);
    EXPECT_EQ(format_score(c.formats[choice->index], 1920, 1080, 30, nullptr), c.score_of_winner);
  }
}

TEST(FormatChoice, FrameDurationFor) {
  Format format{PixelFormat::kYuyv,
                1920,
                1080,
                {RateRange{15, 29.97, {1001, 30000}, {1, 15}}, RateRange{5, 10, {1, 10}, {1, 5}}}};
  EXPECT_EQ(frame_duration_for(format, 29.97), (capture::FrameDuration{1001, 30000})) << "matches the top";
  EXPECT_EQ(frame_duration_for(format, 15), (capture::FrameDuration{1, 15})) << "matches the bottom";
  EXPECT_EQ(frame_duration_for(format, 12.5), (capture::FrameDuration{1000, 12500})) << "no match";
}

struct CaptureFixture : ::testing::Test {
  std::shared_ptr<test::FakeCaptureBackend> backend = std::make_shared<test::FakeCaptureBackend>();
  EngineWaits waits;
  void SetUp() override {
    waits.permission = 1ms;
    waits.first_frame = 1ms;
    backend->device_list = {{"cam", "Cam", false}, {"other", "Other", false}};
    backend->default_id = "cam";
    backend->format_lists["cam"] = {{PixelFormat::kYuyv, 640, 480, {range(30, 30)}},
                                    {PixelFormat::kYuyv, 1920, 1080, {range(5, 30)}}};
  }
  auto open(std::optional<std::string> id, CaptureTap tap = {}) {
    return open_camera(backend, CaptureRequest{std::move(id), 1920, 1080, 30}, waits, std::move(tap));
  }
};

TEST_F(CaptureFixture, OpensTheChosenFormatAndKeepsTheFirstFrame) {
  auto capture = open(std::nullopt);
  ASSERT_TRUE(capture);
  EXPECT_EQ(backend->last_opened, "cam");
  ASSERT_TRUE(backend->last_request);
  EXPECT_EQ(backend->last_request->format.width, 1920u);
  EXPECT_EQ(backend->last_request->frame_duration, (capture::FrameDuration{1, 30}));
  auto state = *(*capture)->shared()->state.lock();
  ASSERT_TRUE(state->latest);
  EXPECT_EQ(state->latest->number, 0u);
  EXPECT_EQ(state->count, 1u);
  EXPECT_EQ(state->latest->frame.pixels[0], 30) << "BGRA (10, 20, 30) becomes RGBA (30, 20, 10, 255)";
  EXPECT_EQ(state->latest->frame.pixels[2], 10);
  EXPECT_EQ(state->latest->frame.pixels[3], 255);
}

TEST_F(CaptureFixture, EmptyIdOpensTheDefaultAndUnknownIdIsNoCamera) {
  ASSERT_TRUE(open(""));
  EXPECT_EQ(backend->last_opened, "cam");
  auto missing = open("gone");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, CameraError::Kind::kNoCamera);
}

TEST_F(CaptureFixture, ErrorMapping) {
  struct Case {
    const char* name;
    std::function<void(test::FakeCaptureBackend&)> script;
    CameraError expected;
  };
  const Case cases[] = {
      {"denied",
       [](auto& b) { b.authorization_status = capture::Authorization::kDenied; },
       {CameraError::Kind::kDenied, {}}},
      {"no devices", [](auto& b) { b.device_list.clear(); }, {CameraError::Kind::kNoCamera, {}}},
      {"suspended", [](auto& b) { b.device_state.suspended = true; }, {CameraError::Kind::kBusy, {}}},
      {"open busy",
       [](auto& b) {
         b.open_failure = capture::OpenError{capture::OpenErrorKind::kBusy, {}};
       },
       {CameraError::Kind::kBusy, {}}},
      {"open gone",
       [](auto& b) {
         b.open_failure = capture::OpenError{capture::OpenErrorKind::kNoDevice, {}};
       },
       {CameraError::Kind::kNoCamera, {}}},
      {"output refused",
       [](auto& b) {
         b.open_failure = capture::OpenError{capture::OpenErrorKind::kFailed, std::string(kNoOutputText)};
       },
       {CameraError::Kind::kFailed, std::string(kNoOutputText)}},
      {"no first frame, device fine",
       [](auto& b) { b.frames_at_open = 0; },
       {CameraError::Kind::kFailed, std::string(kNoFramesText)}},
      {"no first frame, unplugged",
       [](auto& b) {
         b.frames_at_open = 0;
         b.device_state.connected = false;
       },
       {CameraError::Kind::kNoCamera, {}}},
      {"no first frame, used elsewhere",
       [](auto& b) {
         b.frames_at_open = 0;
         b.device_state.in_use_by_other = true;
       },
       {CameraError::Kind::kBusy, {}}},
      {"no first frame, interrupted",
       [](auto& b) {
         b.frames_at_open = 0;
         b.device_state.interrupted = true;
       },
       {CameraError::Kind::kBusy, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend = std::make_shared<test::FakeCaptureBackend>();
    SetUp();
    c.script(*backend);
    auto capture = open(std::nullopt);
    ASSERT_FALSE(capture);
    EXPECT_EQ(capture.error(), c.expected);
    EXPECT_FALSE(backend->streaming()) << "a failed open leaves nothing running";
  }
}

TEST_F(CaptureFixture, TapGetsLaterFramesAndStopsWithTheCapture) {
  int tapped = 0;
  auto capture = open(std::nullopt, [&](const Frame& frame, Instant) {
    EXPECT_EQ(frame.channels, 4u);
    ++tapped;
  });
  ASSERT_TRUE(capture);
  EXPECT_EQ(tapped, 0) << "the tap is installed after the first frame";
  EXPECT_TRUE(backend->deliver_bgra(1, 2, 3));
  EXPECT_EQ(tapped, 1);
  EXPECT_EQ((*(*capture)->shared()->state.lock())->latest->number, 1u);
  capture->reset();
  EXPECT_FALSE(backend->deliver_bgra(1, 2, 3)) << "no callback after the stop";
}

TEST_F(CaptureFixture, ShortRowsOrBufferDropTheFrameWithoutCounting) {
  auto capture = open(std::nullopt);
  ASSERT_TRUE(capture);
  std::vector<uint8_t> pixels(8 * 4 * 4);
  capture::RawFrame short_rows{PixelFormat::kBgra, 8, 4, 8 * 4 - 1, pixels};
  capture::RawFrame short_buffer{PixelFormat::kBgra, 8, 4, 8 * 4, std::span(pixels).first(pixels.size() - 1)};
  backend->deliver(short_rows);
  backend->deliver(short_buffer);
  EXPECT_EQ((*(*capture)->shared()->state.lock())->count, 1u);
}

TEST(CaptureCallback, LatencyFromThePresentationTime) {
  CaptureShared shared;
  std::vector<uint8_t> pixels(4, 0);
  capture::RawFrame frame{PixelFormat::kBgra, 1, 1, 4, pixels};
  struct Case {
    double pts, now, latency;
  };
  const Case cases[] = {{10.0, 10.025, 25}, {10.0, 9.0, 0}, {NAN, 5.0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pts);
    frame.pts_s = c.pts;
    frame.host_now_s = c.now;
    capture_callback(shared, frame);
    EXPECT_NEAR((*shared.state.lock())->latest->latency_ms, c.latency, 1e-6);
  }
}

// ---- pixel conversion ----

TEST(Pixels, PaddedRowsGiveTightRgba) {
  // 2 x 2 BGRA with 12-byte rows (4 bytes of padding each).
  std::vector<uint8_t> bgra = {10, 20, 30, 0, 1, 2, 3, 0, 99, 99, 99, 99, 4, 5, 6, 0, 7, 8, 9, 0};
  capture::RawFrame frame{PixelFormat::kBgra, 2, 2, 12, bgra};
  EXPECT_EQ(capture::needed_bytes(frame), 12u + 8u) << "the last row needs no padding";
  std::vector<uint8_t> rgba;
  ASSERT_TRUE(capture::convert_to_rgba(frame, rgba));
  EXPECT_EQ(rgba, (std::vector<uint8_t>{30, 20, 10, 255, 3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255}));
}

TEST(Pixels, BgraRowsOfEveryWidthSwapToRgba) {
  // Padded rows of widths that end at every step of the wide swap; the buffer ends at the last row.
  for (uint32_t width = 1; width <= 11; ++width) {
    SCOPED_TRACE(width);
    const uint32_t height = 3, line = width * 4 + 8;
    std::vector<uint8_t> bgra(uint64_t{line} * (height - 1) + width * 4);
    for (std::size_t i = 0; i < bgra.size(); ++i) bgra[i] = static_cast<uint8_t>(i * 13 + 5);
    capture::RawFrame frame{PixelFormat::kBgra, width, height, line, bgra};
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(capture::convert_to_rgba(frame, rgba));
    ASSERT_EQ(rgba.size(), uint64_t{width} * height * 4);
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* s = bgra.data() + uint64_t{y} * line + x * 4;
        const uint8_t* d = rgba.data() + (uint64_t{y} * width + x) * 4;
        ASSERT_EQ((std::array<uint8_t, 4>{d[0], d[1], d[2], d[3]}), (std::array<uint8_t, 4>{s[2], s[1], s[0], 255}));
      }
    }
  }
}

TEST(Pixels, ExactBytesPerFormatAndOneShort) {
  struct Case {
    PixelFormat format;
    uint32_t width, height, line;
    uint64_t needed;
  };
  const Case cases[] = {
      {PixelFormat::kBgra, 4, 3, 16, 48},    {PixelFormat::kYuyv, 4, 3, 8, 24},
      {PixelFormat::kYuyv, 4, 3, 10, 28},                                                // padded rows
      {PixelFormat::kNv12, 4, 4, 4, 16 + 8}, {PixelFormat::kNv12, 4, 3, 6, 18 + 6 + 4},  // odd height: two chroma rows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.format) << " " << c.width << "x" << c.height);
    std::vector<uint8_t> bytes(c.needed, 128);
    capture::RawFrame frame{c.format, c.width, c.height, c.line, bytes};
    EXPECT_EQ(capture::needed_bytes(frame), c.needed);
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(capture::convert_to_rgba(frame, rgba));
    EXPECT_EQ(rgba.size(), uint64_t{c.width} * c.height * 4);
    frame.data = std::span(bytes).first(c.needed - 1);
    EXPECT_FALSE(capture::convert_to_rgba(frame, rgba)) << "one byte short";
    frame.data = bytes;
    frame.bytes_per_line = c.format == PixelFormat::kBgra   ? c.width * 4 - 1
                           : c.format == PixelFormat::kYuyv ? c.width * 2 - 1
                                                            : c.width - 1;
    EXPECT_FALSE(capture::convert_to_rgba(frame, rgba)) << "rows shorter than the width";
  }
}

TEST(Pixels, YuvColours) {
  // Video-range white, black and a red in YUYV and NV12.
  std::vector<uint8_t> yuyv = {235, 128, 16, 128};  // white, black sharing neutral chroma
  std::vector<uint8_t> rgba;
  ASSERT_TRUE(capture::convert_to_rgba({PixelFormat::kYuyv, 2, 1, 4, yuyv}, rgba));
  EXPECT_EQ(rgba, (std::vector<uint8_t>{255, 255, 255, 255, 0, 0, 0, 255}));
  std::vector<uint8_t> nv12 = {81, 81, 81, 81, 90, 240};  // BT.601 red
  ASSERT_TRUE(capture::convert_to_rgba({PixelFormat::kNv12, 2, 2, 2, nv12}, rgba));
  for (int p = 0; p < 4; ++p) {
    EXPECT_GT(rgba[p * 4], 250);
    EXPECT_LT(rgba[p * 4 + 1], 5);
    EXPECT_LT(rgba[p * 4 + 2], 5);
  }
}

TEST(Pixels, OddWidthLastPixelUsesItsOwnPair) {
  // An odd width reads the last pixel's chroma from the half-used pair: the picture equals the
  // first columns of the even width one pixel wider over the same bytes.
  struct Case {
    PixelFormat format;
    uint32_t line, height;
  };
  const Case cases[] = {{PixelFormat::kYuyv, 12, 3}, {PixelFormat::kNv12, 6, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.format));
    std::vector<uint8_t> bytes(c.line * c.height * 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(16 + i * 37 % 224);
    std::vector<uint8_t> odd, even;
    ASSERT_TRUE(capture::convert_to_rgba({c.format, 5, c.height, c.line, bytes}, odd));
    ASSERT_TRUE(capture::convert_to_rgba({c.format, 6, c.height, c.line, bytes}, even));
    for (uint32_t y = 0; y < c.height; ++y) {
      for (uint32_t x = 0; x < 5 * 4; ++x) ASSERT_EQ(odd[y * 5 * 4 + x], even[y * 6 * 4 + x]) << "row " << y;
    }
  }
}

TEST(Pixels, JpegDecodesOnlyAtTheStatedSize) {
  std::vector<uint8_t> rgb(16 * 8 * 3, 200);
  tjhandle handle = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  ASSERT_EQ(tjCompress2(handle, rgb.data(), 16, 16 * 3, 8, TJPF_RGB, &jpeg, &size, TJSAMP_444, 95, 0), 0);
  std::vector<uint8_t> bytes(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(handle);
  std::vector<uint8_t> rgba;
  ASSERT_TRUE(capture::convert_to_rgba({PixelFormat::kMjpeg, 16, 8, 0, bytes}, rgba));
  ASSERT_EQ(rgba.size(), 16u * 8u * 4u);
  EXPECT_NEAR(rgba[0], 200, 2);
  EXPECT_EQ(rgba[3], 255);
  EXPECT_FALSE(capture::convert_to_rgba({PixelFormat::kMjpeg, 32, 8, 0, bytes}, rgba)) << "size differs";
  bytes.resize(bytes.size() / 3);
  EXPECT_FALSE(capture::convert_to_rgba({PixelFormat::kMjpeg, 16, 8, 0, bytes}, rgba)) << "cut short";
}

// ---- V4L2 backend, the parts that need no device ----

TEST(V4l2, PureParts) {
  EXPECT_TRUE(capture::is_loopback_driver("v4l2 loopback", "platform:v4l2loopback-000"));
  EXPECT_FALSE(capture::is_loopback_driver("uvcvideo", "usb-0000:00:14.0-1"));
  EXPECT_EQ(capture::pixel_format_of(V4L2_PIX_FMT_YUYV), PixelFormat::kYuyv);
  EXPECT_EQ(capture::pixel_format_of(V4L2_PIX_FMT_H264), PixelFormat::kOther);
  EXPECT_EQ(capture::fourcc_of(PixelFormat::kNv12), V4L2_PIX_FMT_NV12);
  const RateRange discrete = capture::rate_range_of(1001, 30000, 1001, 30000);
  EXPECT_NEAR(discrete.max_rate, 29.97, 0.001);
  EXPECT_EQ(discrete.min_frame_duration, (capture::FrameDuration{1001, 30000}));
  const RateRange stepwise = capture::rate_range_of(1, 60, 1, 5);
  EXPECT_EQ(stepwise.max_rate, 60);
  EXPECT_EQ(stepwise.min_rate, 5);
  EXPECT_EQ(capture::open_error(ENODEV).kind, capture::OpenErrorKind::kNoDevice);
  EXPECT_EQ(capture::open_error(ENOENT).kind, capture::OpenErrorKind::kNoDevice);
  EXPECT_EQ(capture::open_error(EBUSY).kind, capture::OpenErrorKind::kBusy);
  EXPECT_EQ(capture::open_error(EIO).kind, capture::OpenErrorKind::kFailed);
  // This machine has no camera: the backend lists nothing and opening fails cleanly.
  auto backend = capture::make_v4l2_backend();
  auto opened = backend->open("no such camera", std::nullopt, [](const capture::RawFrame&) {});
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, capture::OpenErrorKind::kNoDevice);
}

}  // namespace
}  // namespace vz::engine
