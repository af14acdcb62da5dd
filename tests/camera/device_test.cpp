#include "vz/camera/device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "fake_output.h"

namespace vz::camera {
namespace {

using test::FakeTimers;
using test::HeapImage;
using test::pattern_bgra;
using test::RecordingClient;
using test::RecordingOutput;

constexpr std::uint64_t kSecond = 1'000'000'000;

// A device on a manual clock with the recording output; the sink is started by `client`.
class DeviceTest : public ::testing::Test {
 protected:
  explicit DeviceTest(std::size_t sink_queue_size = 1) {
    DeviceOptions options;
    options.device_id = "device";
    options.source_id = "source";
    options.sink_id = "sink";
    options.sink_queue_size = sink_queue_size;
    device = std::make_unique<Device>(
        options, output, timers, [this] { return now; }, [this](const std::string& line) { log.push_back(line); });
  }

  void start_sink() {
    ASSERT_TRUE(device->sink().authorized_to_start_stream(&client, true));
    device->sink().start_stream();
  }
  void set_source_format(int index) {
    Stream::Properties values;
    values.active_format_index = index;
    ASSERT_TRUE(device->source().set_stream_properties(values).has_value());
  }
  bool enqueue(std::shared_ptr<HeapImage> image, std::uint32_t id, std::uint64_t sequence = 0) {
    return device->enqueue_sink(&client, SinkFrame{std::move(image), id, now, sequence});
  }

  std::uint64_t now = 100 * kSecond;
  RecordingOutput output;
  FakeTimers timers;
  RecordingClient client;
  std::vector<std::string> log;
  std::unique_ptr<Device> device;
};

class BacklogTest : public DeviceTest {
 protected:
  BacklogTest() : DeviceTest(3) {}
};

TEST_F(DeviceTest, StreamsFormatsAndProperties) {
  EXPECT_EQ(device->name(), "Vesmor Camera");
  EXPECT_EQ(device->model(), "Vesmor Camera");
  EXPECT_EQ(device->source().name(), "Vesmor Camera source");
  EXPECT_EQ(device->sink().name(), "Vesmor Camera sink");
  EXPECT_EQ(device->source().direction(), Direction::kSource);
  EXPECT_EQ(device->sink().direction(), Direction::kSink);
  ASSERT_EQ(device->source().formats().size(), 4u);
  EXPECT_EQ(device->source().formats()[2], (CameraFormat{kPixel420v, 1920, 1080}));
  EXPECT_EQ(device->source().available_properties().size(), 2u);
  EXPECT_EQ(device->sink().available_properties().size(), 6u);

  using P = Stream::Property;
  const Stream::Properties sink = device->sink().stream_properties(
      {P::kActiveFormatIndex, P::kFrameDuration, P::kSinkBufferQueueSize, P::kSinkBuffersRequiredForStartup,
       P::kSinkBufferUnderrunCount, P::kSinkEndOfData});
  EXPECT_EQ(sink.active_format_index, 0);
  ASSERT_TRUE(sink.frame_duration);
  EXPECT_EQ(sink.frame_duration->value, 1);
  EXPECT_EQ(sink.frame_duration->timescale, 30);
  EXPECT_EQ(sink.sink_buffer_queue_size, 1);
  EXPECT_EQ(sink.sink_buffers_required_for_startup, 1);
  // Nothing asked, nothing answered.
  const Stream::Properties none = device->source().stream_properties({});
  EXPECT_FALSE(none.active_format_index || none.frame_duration || none.sink_buffer_queue_size);
}

TEST_F(DeviceTest, ActiveFormatIndexOutOfRangeIsRefused) {
  set_source_format(2);
  for (int index : {-1, 4, 100}) {
    SCOPED_TRACE(index);
    Stream::Properties values;
    values.active_format_index = index;
    for (Stream* stream : {&device->source(), &device->sink()}) {
      const std::expected<void, int> result = stream->set_stream_properties(values);
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), 0x6E6F7065);
    }
    EXPECT_EQ(device->source().active_index(), 2);
    EXPECT_EQ(device->sink().active_index(), 0);
    EXPECT_EQ(device->format(), 2);
  }
  // Only the source drives the device's format.
  Stream::Properties values;
  values.active_format_index = 1;
  ASSERT_TRUE(device->sink().set_stream_properties(values).has_value());
  EXPECT_EQ(device->sink().active_index(), 1);
  EXPECT_EQ(device->format(), 2);
  set_source_format(3);
  EXPECT_EQ(device->format(), 3);
}

TEST_F(DeviceTest, ReadersCountStartsAndStops) {
  device->source().start_stream();
  device->source().start_stream();
  device->source().stop_stream();
  EXPECT_EQ(device->readers(), 1);
  EXPECT_TRUE(timers.placeholder_tick);
  EXPECT_TRUE(device->running_somewhere());
  device->source().stop_stream();
  EXPECT_EQ(device->readers(), 0);
  EXPECT_FALSE(timers.placeholder_tick);
  EXPECT_FALSE(device->running_somewhere());
  device->source().stop_stream();
  EXPECT_EQ(device->readers(), 0);
}

TEST_F(DeviceTest, MatchingFramesAreCopiedWithoutConversion) {
  device->source().start_stream();
  start_sink();
  EXPECT_TRUE(timers.sink_poll);
  auto frame = pattern_bgra(1920, 1080);
  ASSERT_TRUE(enqueue(frame, 7, 70));
  device->sink_tick();
  ASSERT_EQ(output.sent.size(), 1u);
  EXPECT_EQ(output.sent[0].format, kCameraFormats[0]);
  EXPECT_EQ(output.sent[0].bytes, frame->bytes);
  EXPECT_EQ(output.sent[0].pts_ns, now);
  EXPECT_EQ(output.sent[0].duration_ns, kSecond / 30);
  EXPECT_FALSE(device->has_converter());
  EXPECT_EQ(client.released, std::vector<std::uint32_t>{7});
  EXPECT_EQ(client.scheduled, std::vector<std::uint64_t>{70});
  EXPECT_EQ(device->last_sink_frame_ns(), now);
  EXPECT_FALSE(device->consuming());
}

TEST_F(DeviceTest, FramesInTheActiveFormatKeepTheirClientsTimeOthersCarryNow) {
  device->source().start_stream();
  start_sink();
  struct Row {
    const char* name;
    int format_index;
    std::int64_t client_pts_from_now;  // the frame's time, relative to now
    bool keeps_client_time;
  };
  const Row rows[] = {
      {"passed on in its own format", 0, -3'000'000, true},
      {"a later one in its own format", 0, -1'000'000, true},
      {"converted to another format", 3, -2'000'000, false},
      {"a time from the future", 0, 1'000'000'000, false},
      {"a time before the last frame sent", 0, -90'000'000, false},
      {"no time at all", 0, -static_cast<std::int64_t>(100 * kSecond), false},
  };
  std::uint32_t id = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    set_source_format(row.format_index);
    now += 50'000'000;
    const std::uint64_t client_pts = now + row.client_pts_from_now;
    ASSERT_TRUE(device->enqueue_sink(&client, SinkFrame{pattern_bgra(1920, 1080), id, client_pts, id}));
    ++id;
    device->sink_tick();
    ASSERT_FALSE(output.sent.empty());
    EXPECT_EQ(output.sent.back().pts_ns, row.keeps_client_time ? client_pts : now);
  }
  // The placeholder carries now as well.
  now += kSecond;
  device->placeholder_tick();
  EXPECT_EQ(output.sent.back().pts_ns, now);
}

TEST_F(BacklogTest, OnlyTheNewestOfABacklogIsForwarded) {
  device->source().start_stream();
  start_sink();
  auto first = pattern_bgra(1920, 1080);
  auto second = pattern_bgra(1920, 1080);
  auto third = pattern_bgra(1920, 1080);
  third->bytes[0] = 99;
  ASSERT_TRUE(enqueue(first, 1, 10));
  ASSERT_TRUE(enqueue(second, 2, 20));
  ASSERT_TRUE(enqueue(third, 3, 30));
  EXPECT_FALSE(enqueue(pattern_bgra(4, 4), 4)) << "the FIFO holds three";
  device->sink_tick();
  ASSERT_EQ(output.sent.size(), 1u);
  EXPECT_EQ(output.sent[0].bytes[0], 99);
  EXPECT_EQ(client.released, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(client.scheduled, (std::vector<std::uint64_t>{10, 20, 30}));
  EXPECT_EQ(device->sink_waiting(), 0u);
}

TEST_F(DeviceTest, SinkQueueOfOneRefusesASecondFrameAndStrangers) {
  RecordingClient stranger;
  EXPECT_FALSE(enqueue(pattern_bgra(4, 4), 1)) << "sink not started";
  // A refused client is not remembered: its start does nothing.
  EXPECT_FALSE(device->sink().authorized_to_start_stream(&stranger, false));
  device->sink().start_stream();
  EXPECT_FALSE(device->sink_running());
  start_sink();
  EXPECT_FALSE(device->enqueue_sink(&stranger, SinkFrame{pattern_bgra(4, 4), 1, 0, 0}));
  EXPECT_TRUE(enqueue(pattern_bgra(4, 4), 1));
  EXPECT_FALSE(enqueue(pattern_bgra(4, 4), 2)) << "the queue holds one frame";
  device->sink_tick();
  EXPECT_TRUE(enqueue(pattern_bgra(4, 4), 2));
}

// Two copies of the app, each with its feeder: the later one feeds; the earlier one starting
// again (as it may whenever it likes) never takes the sink back; when the later one stops or
// goes, the earlier one feeds again at once, with no placeholder between; a client's stop
// stops only its own start.
TEST_F(DeviceTest, OneFeederAtATimeTheLaterOneFirst) {
  RecordingClient& earlier = client;
  RecordingClient later;
  const auto start = [this](RecordingClient& c) {
    ASSERT_TRUE(device->sink().authorized_to_start_stream(&c, true));
    device->sink().start_stream();
  };
  const auto feed = [this](RecordingClient& c, std::uint32_t id) {
    return device->enqueue_sink(&c, SinkFrame{pattern_bgra(4, 4), id, now, id});
  };
  device->source().start_stream();
  start(earlier);
  ASSERT_TRUE(feed(earlier, 1));
  start(later);
  EXPECT_EQ(device->sink().client(), &later);
  EXPECT_EQ(earlier.released, std::vector<std::uint32_t>{1}) << "the earlier one's waiting frame goes back";
  EXPECT_FALSE(feed(earlier, 2));
  ASSERT_TRUE(feed(later, 10));
  device->sink_tick();
  EXPECT_EQ(later.scheduled, std::vector<std::uint64_t>{10});

  // The earlier one stops and starts again, and starts once more: it waits its turn.
  device->sink().stop_client(&earlier);
  start(earlier);
  start(earlier);
  EXPECT_EQ(device->sink().client(), &later);
  EXPECT_FALSE(feed(earlier, 3));
  // A start of the one feeding keeps it feeding.
  start(later);
  EXPECT_EQ(device->sink().client(), &later);

  // The later one stops: the earlier one feeds at once, and the picture stays.
  const std::uint64_t last_frame = device->last_sink_frame_ns();
  device->sink().stop_client(&later);
  EXPECT_EQ(device->sink().client(), &earlier);
  EXPECT_TRUE(device->sink_running());
  EXPECT_EQ(device->last_sink_frame_ns(), last_frame);
  EXPECT_TRUE(feed(earlier, 4));
  EXPECT_FALSE(feed(later, 11));

  // It starts again, later than ever but first started after the earlier one: it feeds again; then
  // it goes away without a stop.
  start(later);
  EXPECT_EQ(device->sink().client(), &later);
  EXPECT_EQ(earlier.released.back(), 4u);
  device->drop_client(&later);
  EXPECT_EQ(device->sink().client(), &earlier);
  // The last one stops: the sink stops.
  device->sink().stop_client(&earlier);
  EXPECT_EQ(device->sink().client(), nullptr);
  EXPECT_FALSE(device->sink_running());
  EXPECT_EQ(device->last_sink_frame_ns(), 0u);
  EXPECT_FALSE(timers.sink_poll);
}

TEST_F(DeviceTest, AStartedSinkIsNoReader) {
  start_sink();
  EXPECT_TRUE(device->sink_running());
  EXPECT_FALSE(device->running_somewhere());
  device->source().start_stream();
  EXPECT_TRUE(device->running_somewhere());
}

TEST_F(DeviceTest, FramesWithoutReadersKeepThePlaceholderAway) {
  start_sink();
  ASSERT_TRUE(enqueue(pattern_bgra(1920, 1080), 1));
  device->sink_tick();
  EXPECT_TRUE(output.sent.empty());
  EXPECT_EQ(client.released, std::vector<std::uint32_t>{1});
  EXPECT_EQ(device->last_sink_frame_ns(), now);
  device->source().start_stream();
  now += kSecond / 10;
  device->placeholder_tick();
  EXPECT_TRUE(output.sent.empty());
  EXPECT_EQ(device->placeholders_drawn(), 0);
}

TEST_F(DeviceTest, PlaceholderAfterMoreThanHalfASecond) {
  device->source().start_stream();
  start_sink();
  ASSERT_TRUE(enqueue(pattern_bgra(1920, 1080), 1));
  device->sink_tick();
  ASSERT_EQ(output.sent.size(), 1u);
  now += kSinkTimeoutNs;
  device->placeholder_tick();
  EXPECT_EQ(output.sent.size(), 1u) << "exactly 0.5 s of silence brings nothing";
  now += 1;
  device->placeholder_tick();
  ASSERT_EQ(output.sent.size(), 2u);
  EXPECT_EQ(output.sent[1].pts_ns, now);
  EXPECT_EQ(output.sent[1].format, kCameraFormats[0]);
  device->placeholder_tick();
  EXPECT_EQ(output.sent.size(), 3u);
  EXPECT_EQ(output.sent[2].bytes, output.sent[1].bytes);
  EXPECT_EQ(device->placeholders_drawn(), 1) << "drawn once per format";

  // Frames again, then the sink stops: the placeholder comes on the next tick.
  ASSERT_TRUE(enqueue(pattern_bgra(1920, 1080), 2));
  device->sink_tick();
  device->placeholder_tick();
  EXPECT_EQ(output.sent.size(), 4u);
  device->sink().stop_stream();
  EXPECT_EQ(device->last_sink_frame_ns(), 0u);
  EXPECT_FALSE(timers.sink_poll);
  device->placeholder_tick();
  EXPECT_EQ(output.sent.size(), 5u);

  // Another format: drawn once more, converted to NV12.
  set_source_format(3);
  device->placeholder_tick();
  device->placeholder_tick();
  ASSERT_EQ(output.sent.size(), 7u);
  EXPECT_EQ(output.sent[5].format, kCameraFormats[3]);
  EXPECT_EQ(device->placeholders_drawn(), 2);
}

TEST_F(DeviceTest, ClockStampFromTheFutureCountsAsSilenceOfZero) {
  device->source().start_stream();
  start_sink();
  ASSERT_TRUE(enqueue(pattern_bgra(8, 8), 1));
  device->sink_tick();
  now -= 10 * kSecond;  // a clock that went back: elapsed is 0, not a wrapped huge number
  device->placeholder_tick();
  EXPECT_EQ(output.sent.size(), 1u);
}

TEST_F(DeviceTest, ConvertedFrameHasTheActiveFormat) {
  device->source().start_stream();
  set_source_format(3);
  start_sink();
  ASSERT_TRUE(enqueue(pattern_bgra(1920, 1080), 1));
  device->sink_tick();
  ASSERT_EQ(output.sent.size(), 1u);
  EXPECT_EQ(output.sent[0].format, (CameraFormat{kPixel420v, 1280, 720}));
  EXPECT_EQ(output.sent[0].bytes.size(), 1280u * 720u * 3u / 2u);
  EXPECT_TRUE(device->has_converter());
}

TEST_F(DeviceTest, LetterboxedFrameHasBlackBarsLeftAndRight) {
  device->source().start_stream();
  start_sink();
  auto frame = std::make_shared<HeapImage>(CameraFormat{kPixelBGRA, 1280, 1024});
  for (std::size_t i = 0; i < frame->bytes.size(); i += 4) {
    frame->bytes[i] = 200;
    frame->bytes[i + 1] = 100;
    frame->bytes[i + 2] = 50;
    frame->bytes[i + 3] = 255;
  }
  ASSERT_TRUE(enqueue(frame, 1));
  device->sink_tick();
  ASSERT_EQ(output.sent.size(), 1u);
  const std::vector<std::uint8_t>& out = output.sent[0].bytes;
  auto pixel = [&](int x, int y) { return &out[(static_cast<std::size_t>(y) * 1920 + x) * 4]; };
  // 1280×1024 scaled to the full height is 1350 wide, centred: x 285 .. 1634.
  for (int y : {0, 540, 1079}) {
    SCOPED_TRACE(y);
    for (int x : {0, 284, 1635, 1919}) {
      SCOPED_TRACE(x);
      EXPECT_EQ(pixel(x, y)[0], 0);
      EXPECT_EQ(pixel(x, y)[3], 255);
    }
    for (int x : {286, 960, 1633}) {
      SCOPED_TRACE(x);
      EXPECT_NEAR(pixel(x, y)[0], 200, 1);
      EXPECT_NEAR(pixel(x, y)[1], 100, 1);
      EXPECT_NEAR(pixel(x, y)[2], 50, 1);
    }
  }
}

TEST_F(DeviceTest, FullPoolDropsTheFrameUntilBuffersReturn) {
  device->source().start_stream();
  start_sink();
  output.hold(true);
  for (std::uint32_t id = 1; id <= 9; ++id) {
    ASSERT_TRUE(enqueue(pattern_bgra(1920, 1080), id));
    device->sink_tick();
  }
  EXPECT_EQ(output.sent.size(), 8u);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "no free buffer in the pool (-6689)");
  EXPECT_EQ(client.released.size(), 9u) << "a dropped frame is released as well";
  output.give_back();
  ASSERT_TRUE(enqueue(pattern_bgra(1920, 1080), 10));
  device->sink_tick();
  EXPECT_EQ(output.sent.size(), 9u);
  EXPECT_EQ(log.size(), 1u);
}

// A reader that keeps every buffer for 90 s of frames at 30 a second: the line comes at once, then
// once every 10 s with the count of the frames dropped meanwhile, and the rest when it leaves.
TEST_F(DeviceTest, PoolLineComesOncePerIntervalWithTheCountDropped) {
  device->source().start_stream();
  start_sink();
  output.hold(true);
  const auto picture = pattern_bgra(1920, 1080);
  const int frames = 90 * 30;
  for (int i = 0; i < frames; ++i) {
    ASSERT_TRUE(enqueue(picture, static_cast<std::uint32_t>(i)));
    device->sink_tick();
    now += kSecond / 30;
    device->placeholder_tick();  // the sink is alive: no placeholder, only the count's check
  }
  device->source().stop_stream();
  EXPECT_EQ(output.sent.size(), 8u);
  ASSERT_GE(log.size(), 2u);
  EXPECT_LE(log.size(), 11u) << "one line per 10 s, not one per frame";
  EXPECT_EQ(log[0], "no free buffer in the pool (-6689)");
  static const std::regex counted(R"(no free buffer in the pool \(-6689\): (\d+) more in the last (\d+) s)");
  long long dropped = 1;
  for (std::size_t i = 1; i < log.size(); ++i) {
    SCOPED_TRACE(log[i]);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(log[i], m, counted));
    dropped += std::stoll(m[1]);
    EXPECT_LE(std::stoi(m[2]), 10);
  }
  EXPECT_EQ(dropped, frames - 8) << "every dropped frame is counted once";
}

TEST_F(DeviceTest, StoppingTheSinkGivesWaitingFramesBack) {
  start_sink();
  ASSERT_TRUE(enqueue(pattern_bgra(8, 8), 5));
  device->sink().stop_stream();
  EXPECT_EQ(client.released, std::vector<std::uint32_t>{5});
  EXPECT_FALSE(device->sink_running());
  EXPECT_FALSE(device->consuming());
  // A second start while running keeps a single poll timer and the newest client.
  start_sink();
  start_sink();
  EXPECT_TRUE(timers.sink_poll);
  EXPECT_TRUE(device->sink_running());
  EXPECT_EQ(device->sink().client(), &client);
}

TEST_F(DeviceTest, ClientThatGoesAwayStopsItsSink) {
  start_sink();
  ASSERT_TRUE(enqueue(pattern_bgra(8, 8), 5));
  device->drop_client(&client);
  EXPECT_FALSE(device->sink_running());
  EXPECT_FALSE(timers.sink_poll);
  EXPECT_EQ(device->sink().client(), nullptr);
  EXPECT_EQ(device->sink_waiting(), 0u);
  EXPECT_FALSE(device->running_somewhere());
}

}  // namespace
}  // namespace vz::camera
