// The v4l2loopback output against a fake device: which device is opened, the format it is given,
// the frames it gets, and what happens when it refuses a format or goes away. With the device
// alone and no PipeWire reader, the camera's own frame path keeps it fed.
#include "vz/camera/loopback_output.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "fake_output.h"

namespace vz::camera {
namespace {

using test::FakeTimers;
using test::pattern_bgra;
using test::RecordingClient;
using test::RecordingOutput;

constexpr std::uint64_t kSecond = 1'000'000'000;

// What the fake device was asked to do, kept after the device object is gone.
struct DeviceRecord {
  std::vector<CameraFormat> formats_set;
  std::vector<std::vector<std::uint8_t>> frames;
  std::vector<CameraFormat> frame_formats;
  std::vector<CameraFormat> refuse;  // set_format answers EBUSY for these
  bool gone = false;                 // every call answers ENODEV
  bool busy = false;                 // writes answer EAGAIN
};

class FakeLoopback final : public LoopbackDevice {
 public:
  explicit FakeLoopback(std::shared_ptr<DeviceRecord> record) : record_(std::move(record)) {}
  std::expected<void, int> set_format(const CameraFormat& format) override {
    if (record_->gone) return std::unexpected(ENODEV);
    for (const CameraFormat& refused : record_->refuse) {
      if (refused == format) return std::unexpected(EBUSY);
    }
    record_->formats_set.push_back(format);
    return {};
  }
  std::expected<void, int> write_frame(const ImageView& image) override {
    if (record_->gone) return std::unexpected(ENODEV);
    if (record_->busy) return std::unexpected(EAGAIN);
    const std::uint8_t* data = image.planes[0];
    record_->frames.emplace_back(data, data + packed_size(image.format()));
    record_->frame_formats.push_back(image.format());
    return {};
  }

 private:
  std::shared_ptr<DeviceRecord> record_;
};

class FakeVideoDevices final : public VideoDevices {
 public:
  std::vector<Entry> list() override { return entries; }
  std::expected<std::unique_ptr<LoopbackDevice>, std::string> open(const std::string& path) override {
    opened.push_back(path);
    if (record->gone) return std::unexpected(std::string("can't open it (No such device)"));
    return std::make_unique<FakeLoopback>(record);
  }
  std::vector<Entry> entries;
  std::vector<std::string> opened;
  std::shared_ptr<DeviceRecord> record = std::make_shared<DeviceRecord>();
};

// A PipeWire output nobody reads: it has no buffer to give.
class UnreadOutput final : public SourceOutput {
 public:
  std::expected<OutputBuffer, int> dequeue(const CameraFormat&) override { return std::unexpected(-1); }
  std::expected<void, int> queue(const OutputBuffer&, std::uint64_t, std::uint64_t) override {
    ADD_FAILURE() << "queued a buffer it never gave";
    return {};
  }
  void discard(const OutputBuffer&) override { ADD_FAILURE() << "discarded a buffer it never gave"; }
};

// The camera's device writing through a LoopbackOutput, the loopback's open and close wired to the
// source as the camera process wires them.
class LoopbackTest : public ::testing::Test {
 protected:
  void make(SourceOutput& primary) {
    LoopbackOutput::Events events;
    events.opened = [this] { device->source().start_stream(); };
    events.closed = [this] { closed_events += 1; };
    loopback = std::make_unique<LoopbackOutput>(primary, devices, events,
                                                [this](const std::string& line) { log.push_back(line); });
    DeviceOptions options;
    device = std::make_unique<Device>(
        options, *loopback, timers, [this] { return now; }, [this](const std::string& line) { log.push_back(line); });
  }
  void start_sink() {
    ASSERT_TRUE(device->sink().authorized_to_start_stream(&client, true));
    device->sink().start_stream();
  }
  void feed(const std::shared_ptr<test::HeapImage>& image) {
    ASSERT_TRUE(device->enqueue_sink(&client, SinkFrame{image, 1, now, 1}));
    device->sink_tick();
  }
  void set_source_format(int index) {
    Stream::Properties values;
    values.active_format_index = index;
    ASSERT_TRUE(device->source().set_stream_properties(values).has_value());
  }
  std::size_t lines_with(const std::string& text) const {
    std::size_t n = 0;
    for (const auto& line : log) n += line.find(text) != std::string::npos;
    return n;
  }

  std::uint64_t now = 100 * kSecond;
  FakeVideoDevices devices;
  RecordingOutput pipewire;
  UnreadOutput unread;
  FakeTimers timers;
  RecordingClient client;
  std::vector<std::string> log;
  int closed_events = 0;
  std::unique_ptr<LoopbackOutput> loopback;
  std::unique_ptr<Device> device;
};

TEST_F(LoopbackTest, OnlyTheDeviceLabelledVesmorCameraIsOpened) {
  make(pipewire);
  struct Case {
    const char* name;
    std::vector<VideoDevices::Entry> entries;
    std::vector<std::string> opened;
  };
  const Case cases[] = {
      {"no devices", {}, {}},
      {"other cameras only", {{"/dev/video0", "Integrated Camera"}, {"/dev/video1", "Vesmor Camera 2"}}, {}},
      {"ours among others", {{"/dev/video0", "Integrated Camera"}, {"/dev/video4", "Vesmor Camera"}}, {"/dev/video4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    devices.entries = c.entries;
    devices.opened.clear();
    loopback->look_for_device();
    EXPECT_EQ(devices.opened, c.opened);
    EXPECT_EQ(loopback->device_open(), !c.opened.empty());
  }
  // Once open, looking again opens nothing more.
  loopback->look_for_device();
  EXPECT_EQ(devices.opened, std::vector<std::string>{"/dev/video4"});
  EXPECT_EQ(lines_with("writing the frames to the V4L2 loopback /dev/video4 too"), 1u);
}

TEST_F(LoopbackTest, FramesGoToBothInTheNodesFormatWhichIsSetOncePerChange) {
  make(pipewire);
  devices.entries = {{"/dev/video2", "Vesmor Camera"}};
  loopback->look_for_device();
  EXPECT_EQ(device->readers(), 1) << "the open device reads the source";
  start_sink();
  auto frame = pattern_bgra(1920, 1080);
  feed(frame);
  feed(frame);
  const DeviceRecord& record = *devices.record;
  EXPECT_EQ(record.formats_set, std::vector<CameraFormat>{kCameraFormats[0]});
  ASSERT_EQ(record.frames.size(), 2u);
  EXPECT_EQ(record.frames[0], frame->bytes);
  ASSERT_EQ(pipewire.sent.size(), 2u);
  EXPECT_EQ(pipewire.sent[1].bytes, frame->bytes);

  // The node's format changes (a PipeWire program chose 420v 1280x720): the device follows.
  set_source_format(3);
  feed(frame);
  feed(frame);
  EXPECT_EQ(record.formats_set, (std::vector<CameraFormat>{kCameraFormats[0], kCameraFormats[3]}));
  ASSERT_EQ(record.frames.size(), 4u);
  EXPECT_EQ(record.frame_formats.back(), kCameraFormats[3]);
  EXPECT_EQ(record.frames.back().size(), 1280u * 720u * 3u / 2u);
  EXPECT_EQ(record.frames.back(), pipewire.sent.back().bytes);
}

TEST_F(LoopbackTest, ARefusedFormatGetsNoFramesUntilTheFormatChanges) {
  make(pipewire);
  devices.entries = {{"/dev/video2", "Vesmor Camera"}};
  devices.record->refuse = {kCameraFormats[0]};
  loopback->look_for_device();
  start_sink();
  for (int i = 0; i < 3; ++i) feed(pattern_bgra(1920, 1080));
  EXPECT_TRUE(devices.record->frames.empty());
  EXPECT_EQ(pipewire.sent.size(), 3u) << "PipeWire readers are not affected";
  EXPECT_EQ(lines_with("refused the format BGRA 1920x1080 (Device or resource busy)"), 1u);
  EXPECT_TRUE(loopback->device_open());
  set_source_format(1);
  feed(pattern_bgra(1920, 1080));
  EXPECT_EQ(devices.record->frame_formats, std::vector<CameraFormat>{kCameraFormats[1]});
}

TEST_F(LoopbackTest, ABusyDeviceSkipsAFrameAndOneThatGoesAwayIsClosedWhilePipeWireRuns) {
  make(pipewire);
  devices.entries = {{"/dev/video2", "Vesmor Camera"}};
  loopback->look_for_device();
  start_sink();
  feed(pattern_bgra(1920, 1080));
  ASSERT_EQ(devices.record->frames.size(), 1u);

  // A device with no room for a frame drops it and stays.
  devices.record->busy = true;
  feed(pattern_bgra(1920, 1080));
  devices.record->busy = false;
  EXPECT_TRUE(loopback->device_open());
  EXPECT_EQ(devices.record->frames.size(), 1u);
  EXPECT_EQ(closed_events, 0);
  EXPECT_EQ(log.size(), 1u) << "only the line that announced the device";

  devices.record->gone = true;
  devices.entries.clear();
  feed(pattern_bgra(1920, 1080));
  EXPECT_FALSE(loopback->device_open());
  EXPECT_EQ(closed_events, 1);
  EXPECT_EQ(lines_with("V4L2 loopback /dev/video2: writing failed (No such device); looking for it again"), 1u);
  for (int i = 0; i < 3; ++i) {
    loopback->look_for_device();
    feed(pattern_bgra(1920, 1080));
  }
  EXPECT_EQ(pipewire.sent.size(), 6u) << "every frame still reached PipeWire";
  EXPECT_EQ(devices.record->frames.size(), 1u);

  // It comes back: opened again, its format set anew.
  devices.record->gone = false;
  devices.entries = {{"/dev/video2", "Vesmor Camera"}};
  loopback->look_for_device();
  feed(pattern_bgra(1920, 1080));
  EXPECT_EQ(devices.record->frames.size(), 2u);
  EXPECT_EQ(devices.record->formats_set.size(), 2u);
  EXPECT_TRUE(loopback->device_open());
}

TEST_F(LoopbackTest, WithoutPipeWireReadersTheDeviceAloneGetsThePlaceholderAndFrames) {
  make(unread);
  devices.entries = {{"/dev/video2", "Vesmor Camera"}};
  loopback->look_for_device();
  ASSERT_TRUE(timers.placeholder_tick) << "the device reads: the placeholder runs";
  device->placeholder_tick();
  ASSERT_EQ(devices.record->frames.size(), 1u);
  // The placeholder's top-left pixel is the gradient's start colour (B, G, R) = (174, 183, 243).
  EXPECT_NEAR(devices.record->frames[0][0], 174, 2);
  EXPECT_NEAR(devices.record->frames[0][2], 243, 2);
  start_sink();
  auto frame = pattern_bgra(1920, 1080);
  feed(frame);
  ASSERT_EQ(devices.record->frames.size(), 2u);
  EXPECT_EQ(devices.record->frames[1], frame->bytes);
  EXPECT_EQ(lines_with("no free buffer"), 0u);
}

}  // namespace
}  // namespace vz::camera
