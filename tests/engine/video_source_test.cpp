// The video-file source: the probe answer, the path checks, the reader over a pipe, and a real
// decode of a generated file.
#include "vz/engine/video_source.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <latch>
#include <thread>

#include "engine_fixtures.h"
#include "vz/core/process.h"
#include "vz/test/temp_dir.h"

namespace vz::engine {
namespace {

TEST(ParseProbe, Table) {
  struct Case {
    const char* out;
    bool ok;
    const char* expected_error;  // nullptr: parses
    uint64_t width = 0, height = 0;
    double fps = 0;
  };
  const Case cases[] = {
      {"1280,720,30000/1001\n", true, nullptr, 1280, 720, 30000.0 / 1001.0},
      {"640,480,25\n", true, nullptr, 640, 480, 25},
      {"\n  \n640,480,25/1\r\n", true, nullptr, 640, 480, 25},
      {"+640,480,25/1,extra\n", true, nullptr, 640, 480, 25},
      {"1280,720\n", true, "ffprobe v.mp4: unexpected output \"1280,720\""},
      {"1280,720\r\n", true, "ffprobe v.mp4: unexpected output \"1280,720\""},
      {"0,720,30/1\n", true, "ffprobe v.mp4: 0x720 at 30 fps"},
      {"1280,720,0/1\n", true, "ffprobe v.mp4: 1280x720 at 0 fps"},
      {"1280,720,30/0\n", true, "ffprobe v.mp4: 1280x720 at inf fps"},
      {"16385,720,30\n", true, "ffprobe v.mp4: 16385x720 at 30 fps"},
      {"7680,4320,30\n", true, nullptr, 7680, 4320, 30},
      {"16384,2,30\n", true, nullptr, 16384, 2, 30},
      {"7681,4320,30\n", true, "ffprobe v.mp4: 7681x4320 at 30 fps"},
      {"8192,8192,30\n", true, "ffprobe v.mp4: 8192x8192 at 30 fps"},
      {"64,48,30/1,90\n", true, nullptr, 48, 64, 30},
      {"64,48,30/1,-90\n", true, nullptr, 48, 64, 30},
      {"64,48,30/1,270\n", true, nullptr, 48, 64, 30},
      {"64,48,30/1,180\n", true, nullptr, 64, 48, 30},
      {"64,48,30/1,\n", true, nullptr, 64, 48, 30},
      {"4294967296,4294967296,30\n", true, "ffprobe v.mp4: 4294967296x4294967296 at 30 fps"},
      {"12a,720,30\n", true, "invalid digit found in string"},
      {"-1,720,30\n", true, "invalid digit found in string"},
      {"99999999999999999999,1,30\n", true, "number too large to fit in target type"},
      {",720,30\n", true, "cannot parse integer from empty string"},
      {"1280,720,x/1\n", true, "invalid float literal"},
      {"1280,720,30/\n", true, "cannot parse float from empty string"},
      {"\n\n", true, "no video stream in v.mp4"},
      {"", false, "ffprobe v.mp4: v.mp4: Invalid data found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    auto probe = parse_probe("v.mp4", c.ok, c.out, c.ok ? "" : "  v.mp4: Invalid data found\n");
    if (c.expected_error) {
      ASSERT_FALSE(probe);
      EXPECT_EQ(probe.error(), c.expected_error);
    } else {
      ASSERT_TRUE(probe) << probe.error();
      EXPECT_EQ(probe->width, c.width);
      EXPECT_EQ(probe->height, c.height);
      EXPECT_DOUBLE_EQ(probe->fps, c.fps);
    }
  }
}

TEST(VideoFile, RefusesWhatIsNotAnExistingRegularFile) {
  vz::test::TempDir dir;
  vz::test::write_text(dir.path() / "-i", "x");
  std::filesystem::create_directory(dir.path() / "folder");
  const std::string hostile[] = {"concat:a.mp4|b.mp4",
                                 "http://127.0.0.1/x.mp4",
                                 "-f",
                                 (dir.path() / "folder").string(),
                                 (dir.path() / "missing.mp4").string(),
                                 ""};
  for (const std::string& path : hostile) {
    SCOPED_TRACE(path);
    auto file = video_file(path);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), "no video file at " + path);
    auto opened = open_video(path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "no video file at " + path);
  }
  // A file named like an option is fine: it reaches the tools as "file:/abs/-i".
  auto dash = video_file((dir.path() / "-i").string());
  ASSERT_TRUE(dash);
  EXPECT_TRUE(dash->is_absolute());
  auto not_a_video = open_video((dir.path() / "-i").string());
  ASSERT_FALSE(not_a_video);
  EXPECT_TRUE(not_a_video.error().starts_with("ffprobe " + (dir.path() / "-i").string() + ": ")) << not_a_video.error();
}

struct Pipe {
  int fds[2];
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    close_write();
    ::close(fds[0]);
  }
  void write_bytes(std::size_t n, uint8_t value) {
    std::vector<uint8_t> bytes(n, value);
    ASSERT_EQ(::write(fds[1], bytes.data(), n), static_cast<ssize_t>(n));
  }
  void close_write() {
    if (fds[1] >= 0) ::close(fds[1]);
    fds[1] = -1;
  }
};

TEST(FrameReader, PartialLastFrameIsDropped) {
  Pipe pipe;
  VideoQueue queue;
  pipe.write_bytes(2 * 2 * 3, 1);
  pipe.write_bytes(2 * 2 * 3, 2);
  pipe.write_bytes(5, 3);  // cut mid-frame
  pipe.close_write();
  ffmpeg_frame_reader(queue, 2, 2, pipe.fds[0]);
  EXPECT_TRUE(queue.is_closed()) << "the reader marks the end";
  auto first = queue.take();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->number, 0u);
  EXPECT_EQ(first->frame.channels, 3u);
  EXPECT_EQ(first->frame.pixels, std::vector<uint8_t>(12, 1));
  auto second = queue.take();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->number, 1u);
  EXPECT_EQ(second->latency_ms, 0.0);
  EXPECT_FALSE(queue.take());
}

TEST(FrameReader, StopWhileWaitingForRoomEndsWithoutPushing) {
  Pipe pipe;
  VideoQueue queue;
  for (int i = 0; i < 5; ++i) pipe.write_bytes(3, static_cast<uint8_t>(i));
  std::thread reader([&] { ffmpeg_frame_reader(queue, 1, 1, pipe.fds[0]); });
  // Four frames fill the queue; the reader then holds the fifth and waits for room.
  while (queue.pending() < kVideoQueueFrames) std::this_thread::yield();
  queue.close();
  reader.join();
  EXPECT_EQ(queue.pending(), kVideoQueueFrames) << "the fifth frame was not pushed";
  EXPECT_EQ(queue.take_latest()->number, 3u);
}

TEST(OpenVideo, ThreeFrameFileGivesThreeFramesThenEnds) {
  vz::test::TempDir dir;
  const auto file = dir.path() / "three.mkv";
  ASSERT_EQ(test::make_video(file, "testsrc2=size=64x48:rate=30", 3), "");
  auto source = open_video(file.string());
  ASSERT_TRUE(source) << source.error();
  std::vector<uint64_t> numbers;
  while (auto frame = (*source)->queue().take()) {
    EXPECT_EQ(frame->frame.width, 64u);
    EXPECT_EQ(frame->frame.height, 48u);
    EXPECT_EQ(frame->frame.pixels.size(), 64u * 48u * 3u);
    numbers.push_back(frame->number);
  }
  EXPECT_EQ(numbers, (std::vector<uint64_t>{0, 1, 2}));
}

TEST(OpenVideo, StopWhileDecodingEndsReaderAndChild) {
  vz::test::TempDir dir;
  const auto file = dir.path() / "long.mkv";
  ASSERT_EQ(test::make_video(file, "color=c=red:size=32x32:rate=30", 300), "");
  auto source = open_video(file.string());
  ASSERT_TRUE(source) << source.error();
  auto frame = (*source)->queue().take();
  ASSERT_TRUE(frame);
  EXPECT_GT(frame->frame.pixels[0], 240);  // red
  EXPECT_LT(frame->frame.pixels[1], 16);
  source->reset();  // kills ffmpeg and joins the reader; must not hang
}

// Runs ffmpeg with `args` after the common ones; empty on success, else what failed.
std::string ffmpeg(std::vector<std::string> args) {
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = core::run_capture(argv);
  if (!run) return run.error().detail;
  if (!run->status.success()) return "ffmpeg failed: " + run->err;
  return {};
}

// Every frame the source gives until the file ends.
std::vector<CapturedFrame> all_frames(VideoSource& source) {
  std::vector<CapturedFrame> frames;
  while (auto frame = source.queue().take()) frames.push_back(std::move(*frame));
  return frames;
}

// The file stands in for a camera, so a frame comes when the file's clock says, not later: a
// decoder that holds frames back (ffmpeg's frame threads hold one a thread, fifteen on a 15-core
// machine) makes the whole picture lag by as many. In a clip of a frame every 2 s without
// reordered frames, the first one comes soon after ffmpeg's start-up; held back by two frames or
// more (two cores or more), after 6 s or more. The bound leaves the start-up room on a busy machine.
TEST(OpenVideo, TheFirstFrameComesWithoutTheDecoderHoldingFramesBack) {
  vz::test::TempDir dir;
  const auto file = dir.path() / "slow.mp4";
  ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=1/2", "-frames:v", "4", "-c:v", "libx264", "-bf",
                    "0", "-pix_fmt", "yuv420p", file.string()}),
            "");
  const auto opened = std::chrono::steady_clock::now();
  auto source = open_video(file.string());
  ASSERT_TRUE(source) << source.error();
  auto frame = (*source)->queue().take();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->number, 0u);
  EXPECT_LT(frame->captured - opened, std::chrono::seconds(5));
}

// A clip whose container asks for a quarter turn comes out turned, as ffmpeg itself decodes it,
// at the turned size.
TEST(OpenVideo, RotatedClipMatchesFfmpegsOwnDecode) {
  vz::test::TempDir dir;
  const auto plain = dir.path() / "plain.mp4";
  const auto turned = dir.path() / "turned.mp4";
  ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=30", "-frames:v", "5", "-c:v", "libx264", "-pix_fmt",
                    "yuv420p", plain.string()}),
            "");
  ASSERT_EQ(ffmpeg({"-i", plain.string(), "-c", "copy", "-metadata:s:v:0", "rotate=90", turned.string()}), "");
  auto reference =
      core::run_capture({"ffmpeg", "-v", "error", "-i", turned.string(), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  ASSERT_TRUE(reference && reference->status.success());
  ASSERT_EQ(reference->out.size(), 5u * 64 * 48 * 3);

  auto source = open_video(turned.string());
  ASSERT_TRUE(source) << source.error();
  const std::vector<CapturedFrame> frames = all_frames(**source);
  ASSERT_EQ(frames.size(), 5u);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i].frame.width, 48u);
    EXPECT_EQ(frames[i].frame.height, 64u);
    const auto* first = reinterpret_cast<const uint8_t*>(reference->out.data()) + i * 64 * 48 * 3;
    EXPECT_TRUE(frames[i].frame.pixels == std::vector<uint8_t>(first, first + 64 * 48 * 3))
        << "the frame differs from ffmpeg's decode";
  }
}

// With a second, larger video stream and no default stream, ffmpeg on its own would decode the
// larger one while the probe describes the first.
TEST(OpenVideo, SecondVideoStreamIsNotRead) {
  vz::test::TempDir dir;
  const auto file = dir.path() / "two.mkv";
  ASSERT_EQ(ffmpeg({"-f",
                    "lavfi",
                    "-i",
                    "testsrc2=size=64x48:rate=30",
                    "-f",
                    "lavfi",
                    "-i",
                    "testsrc2=size=320x240:rate=30",
                    "-t",
                    "1",
                    "-map",
                    "0",
                    "-map",
                    "1",
                    "-c:v",
                    "ffv1",
                    "-disposition:v:0",
                    "0",
                    "-disposition:v:1",
                    "0",
                    file.string()}),
            "");
  auto source = open_video(file.string());
  ASSERT_TRUE(source) << source.error();
  const std::vector<CapturedFrame> frames = all_frames(**source);
  EXPECT_EQ(frames.size(), 30u);
  for (const CapturedFrame& frame : frames) {
    ASSERT_EQ(frame.frame.width, 64u);
    ASSERT_EQ(frame.frame.height, 48u);
  }
}

// Puts a directory first on PATH for the test's life.
class PathFirst {
 public:
  explicit PathFirst(const std::filesystem::path& dir) : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    setenv("PATH", (dir.string() + ":" + old_).c_str(), 1);
  }
  ~PathFirst() { setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

TEST(OpenVideo, HungProbeFailsAfterItsTimeLimit) {
  vz::test::TempDir dir;
  const auto file = dir.path() / "clip.mkv";
  ASSERT_EQ(test::make_video(file, "testsrc2=size=64x48:rate=30", 3), "");
  const auto tools = dir.path() / "tools";
  std::filesystem::create_directory(tools);
  vz::test::write_text(tools / "ffprobe", "#!/bin/sh\nexec sleep 600\n");
  std::filesystem::permissions(tools / "ffprobe", std::filesystem::perms::owner_all);
  PathFirst path(tools);
  auto source = open_video(file.string(), std::chrono::milliseconds(200));
  ASSERT_FALSE(source);
  EXPECT_EQ(source.error(), "ffprobe " + file.string() + ": no answer within 0.2 s");
}

}  // namespace
}  // namespace vz::engine
