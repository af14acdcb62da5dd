// The vesmor-camera process under a private PipeWire session: the node call programs see, a
// consumer (vcam-read) receiving the placeholder and the feeder's frames, the same through the
// pw-v4l2 wrapper for programs that read only V4L2 devices, the next consumer after one that left
// holding buffers, and the process's socket life.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <regex>
#include <thread>
#include <mutex>
#include <string>

#include "pipewire_session.h"
#include "vz/vcam/client.h"

namespace vz::camera::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

struct FrameLine {
  std::string format;
  int width = 0;
  int height = 0;
  long long pts = 0;
  int first[3] = {0, 0, 0};
};

std::optional<FrameLine> parse_frame(const std::string& line) {
  static const std::regex pattern(R"(frame \d+ (\w+) (\d+)x(\d+) pts=(-?\d+) seq=\d+ first=(\d+),(\d+),(\d+))");
  std::smatch m;
  if (!std::regex_match(line, m, pattern)) return std::nullopt;
  FrameLine f;
  f.format = m[1];
  f.width = std::stoi(m[2]);
  f.height = std::stoi(m[3]);
  f.pts = std::stoll(m[4]);
  for (int i = 0; i < 3; ++i) f.first[i] = std::stoi(m[5 + i]);
  return f;
}

// The placeholder's top-left pixel is the gradient's start colour (B, G, R) = (174, 183, 243).
bool is_placeholder(const FrameLine& f) {
  return std::abs(f.first[0] - 174) <= 2 && std::abs(f.first[1] - 183) <= 2 && std::abs(f.first[2] - 243) <= 2;
}
// vcam-feed's first pixel.
bool is_fed(const FrameLine& f) { return f.first[0] == 10 && f.first[1] == 200 && f.first[2] == 30; }

// A V4L2 device the pw-v4l2 wrapper offers, with the formats it lists.
struct WrappedDevice {
  std::optional<std::string> path;
  std::vector<std::string> formats;
};

class CameraProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { start_session(true); }

  void start_session(bool with_daemons) {
    auto started = PipeWireSession::start(with_daemons);
    ASSERT_TRUE(started.has_value()) << started.error();
    session = std::move(*started);
  }

  core::Child spawn(const std::vector<std::string>& argv, bool pipe_out, bool pipe_err) {
    core::SpawnOptions options;
    options.env = session->env();
    options.stdout_mode = pipe_out ? core::Stdio::kPipe : core::Stdio::kNull;
    options.stderr_mode = pipe_err ? core::Stdio::kPipe : core::Stdio::kInherit;
    auto child = core::Child::spawn(argv, options);
    EXPECT_TRUE(child.has_value()) << (child ? "" : child.error().detail);
    return std::move(*child);
  }

  void start_camera() {
    camera = spawn({VZ_CAMERA_TEST_BINARY}, false, true);
    camera_log = std::make_unique<LineReader>(camera->stderr_fd());
  }

  // The camera node as pw-dump shows it, waiting for it to appear.
  std::optional<nlohmann::json> camera_node() {
    const auto deadline = Clock::now() + seconds(10);
    while (Clock::now() < deadline) {
      if (auto dump = session->dump()) {
        const nlohmann::json objects = nlohmann::json::parse(*dump, nullptr, false);
        if (!objects.is_array()) continue;
        for (const auto& object : objects) {
          if (!object.is_object() || !object.contains("info") || !object["info"].is_object()) continue;
          const auto& info = object["info"];
          if (!info.contains("props") || !info["props"].is_object()) continue;
          // The node is complete once its formats are listed.
          if (info["props"].value("node.name", "") == "vesmor-camera" && info.contains("params") &&
              info["params"].contains("EnumFormat")) {
            return object;
          }
        }
      }
    }
    return std::nullopt;
  }

  // Camera log lines until one contains `text`.
  bool camera_says(const std::string& text, seconds limit = seconds(10)) {
    const auto deadline = Clock::now() + limit;
    while (auto line = camera_log->next(deadline)) {
      if (line->find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::optional<FrameLine> next_frame(LineReader& reader, bool (*wanted)(const FrameLine&), seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (auto line = reader.next(deadline)) {
      auto frame = parse_frame(*line);
      if (frame && wanted(*frame)) return frame;
    }
    return std::nullopt;
  }

  // The device the pw-v4l2 wrapper offers for the camera, found by opening the devices as call
  // programs do (ours by its card).
  WrappedDevice wrapped_camera() {
    core::Child lister = spawn({VZ_PW_V4L2, VZ_V4L2_LIST}, true, false);
    LineReader listing(lister.stdout_fd());
    WrappedDevice found;
    std::string current;
    const auto list_deadline = Clock::now() + seconds(30);
    while (auto line = listing.next(list_deadline)) {
      if (line->starts_with("device ")) {
        current = line->substr(7, line->find(' ', 7) - 7);
        if (line->ends_with(" card=Vesmor Camera") && !found.path) found.path = current;
      } else if (line->starts_with("format ") && found.path && current == *found.path) {
        found.formats.push_back(line->substr(7));
      }
    }
    return found;
  }

  std::filesystem::path socket_path() const { return session->runtime_dir() / "com.vesmor.desktop.camera"; }

  void TearDown() override {
    if (camera) (void)camera->kill_and_wait(SIGKILL);
  }

  std::unique_ptr<PipeWireSession> session;
  std::optional<core::Child> camera;
  std::unique_ptr<LineReader> camera_log;
};

TEST_F(CameraProcessTest, NodeOffersTheFourFormats) {
  start_camera();
  const auto node = camera_node();
  ASSERT_TRUE(node.has_value()) << "no node vesmor-camera";
  const auto& props = (*node)["info"]["props"];
  EXPECT_EQ(props.value("media.class", ""), "Video/Source");
  EXPECT_EQ(props.value("media.role", ""), "Camera");
  EXPECT_EQ(props.value("node.description", ""), "Vesmor Camera");
  const auto& formats = (*node)["info"]["params"]["EnumFormat"];
  ASSERT_EQ(formats.size(), 4u);
  const char* names[] = {"BGRA", "BGRA", "NV12", "NV12"};
  const int widths[] = {1920, 1280, 1920, 1280};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(formats[i]["format"], names[i]);
    EXPECT_EQ(formats[i]["size"]["width"], widths[i]);
    EXPECT_EQ(formats[i]["size"]["height"], widths[i] == 1920 ? 1080 : 720);
    EXPECT_EQ(formats[i]["framerate"]["num"], 30);
    EXPECT_EQ(formats[i]["framerate"]["denom"], 1);
  }
}

TEST_F(CameraProcessTest, ReaderSeesPlaceholderThenFeedThenPlaceholder) {
  start_camera();
  ASSERT_TRUE(camera_node().has_value());
  core::Child reader = spawn({VZ_VCAM_READ, "--format", "0", "--frames", "0", "--timeout-ms", "60000"}, true, false);
  LineReader frames(reader.stdout_fd());
  auto first = next_frame(frames, is_placeholder, seconds(15));
  ASSERT_TRUE(first.has_value()) << "no placeholder reached the reader";
  EXPECT_EQ(first->format, "BGRA");
  EXPECT_EQ(first->width, 1920);

  // The feeder falls silent for 2 s before it stops the sink.
  core::Child feeder = spawn({VZ_VCAM_FEED, "--frames", "45", "--linger-ms", "2000"}, false, false);
  auto fed = next_frame(frames, is_fed, seconds(15));
  ASSERT_TRUE(fed.has_value()) << "no fed frame reached the reader";
  // After the last fed frame, the placeholder returns, not sooner than 0.5 s later.
  long long last_fed_pts = fed->pts;
  std::optional<FrameLine> again;
  const auto deadline = Clock::now() + seconds(15);
  while (auto line = frames.next(deadline)) {
    auto frame = parse_frame(*line);
    if (!frame) continue;
    if (is_fed(*frame)) last_fed_pts = frame->pts;
    if (is_placeholder(*frame)) {
      again = frame;
      break;
    }
  }
  ASSERT_TRUE(again.has_value()) << "the placeholder did not come back";
  EXPECT_GT(again->pts - last_fed_pts, 500'000'000);
  auto fed_end = feeder.wait_for(std::chrono::milliseconds(20000));
  ASSERT_TRUE(fed_end.has_value() && fed_end->has_value());
  EXPECT_EQ((*fed_end)->code, 0);
  (void)reader.kill_and_wait(SIGTERM);

  // While it runs, a second copy leaves at once.
  core::SpawnOptions options;
  options.env = session->env();
  core::CaptureLimits limits;
  limits.time_limit = seconds(10);
  auto second = core::run_capture({VZ_CAMERA_TEST_BINARY}, {}, limits, options);
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(second->err.find("another copy of the camera is running"), std::string::npos) << second->err;
  EXPECT_EQ(second->status.code, 0);

  // SIGTERM removes the socket and ends the process with 0.
  auto ended = camera->kill_and_wait(SIGTERM, seconds(5));
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->code, 0);
  EXPECT_FALSE(std::filesystem::exists(socket_path()));
  camera.reset();
}

TEST_F(CameraProcessTest, Nv12ConsumerGetsNv12At720AndLeavingStopsTheSource) {
  start_camera();
  ASSERT_TRUE(camera_node().has_value());
  const auto out = session->runtime_dir() / "frames";
  std::filesystem::create_directory(out);
  core::Child reader = spawn(
      {VZ_VCAM_READ, "--format", "3", "--frames", "3", "--save", "1", "--out", out.string(), "--timeout-ms", "20000"},
      true, false);
  LineReader frames(reader.stdout_fd());
  auto frame = next_frame(
      frames, [](const FrameLine&) { return true; }, seconds(15));
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->format, "NV12");
  EXPECT_EQ(frame->width, 1280);
  EXPECT_EQ(frame->height, 720);
  // The placeholder's corner in video-range BT.709: Y of (R, G, B) = (243, 183, 174) is 184.
  EXPECT_NEAR(frame->first[0], 184, 2);
  auto done = reader.wait_for(std::chrono::milliseconds(20000));
  ASSERT_TRUE(done.has_value() && done->has_value());
  EXPECT_EQ((*done)->code, 0);
  EXPECT_TRUE(std::filesystem::exists(out / "frame-0.png"));
  EXPECT_EQ(std::filesystem::file_size(out / "frame-0.nv12"), 1280u * 720u * 3u / 2u);
  std::filesystem::copy_file(out / "frame-0.png", std::filesystem::path(VZ_TEST_OUTPUT_DIR) / "vcam_read_nv12_720.png",
                             std::filesystem::copy_options::overwrite_existing);

  // The consumer is gone: the source stops, so the device no longer runs anywhere.
  auto connection = vcam::Connection::connect(socket_path());
  ASSERT_TRUE(connection.has_value());
  bool stopped = false;
  const auto deadline = Clock::now() + seconds(15);
  while (!stopped && Clock::now() < deadline) {
    stopped = connection->get_u32(vcam::kDeviceObject, vcam::kPropRunningSomewhere).value_or(1) == 0;
    if (!stopped) (void)connection->take_events(std::chrono::milliseconds(100));  // a bounded pause
  }
  EXPECT_TRUE(stopped);
}

std::int64_t monotonic_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// A call program that leaves while it holds buffers (killed, or closing its stream the way every
// pw-v4l2 program does) takes them along: PipeWire keeps a source's buffers when a link goes. The
// next reader must still get the camera's 30 frames a second, and within a second. The buffers
// are set up again as a reader leaves, so readers that never keep them all never starve; one
// that keeps them all starves itself, and the camera sets them up again after a while.
TEST_F(CameraProcessTest, TheNextReaderGetsFramesAfterOnesThatLeftHoldingBuffers) {
  struct Case {
    const char* name;
    int leavers;  // readers in a row, each leaving while it holds `keep` buffers
    int keep;
    int signal;
    bool next_already_linked;  // the next reader is linked before the last one leaves
  };
  const Case cases[] = {
      {"killed holding all eight", 1, 8, SIGKILL, false},
      {"leaving holding all eight", 1, 8, SIGTERM, false},
      {"two in a row, each killed holding half", 2, 4, SIGKILL, false},
      {"killed holding all eight beside a reader already linked", 1, 8, SIGKILL, true},
  };
  start_camera();
  ASSERT_TRUE(camera_node().has_value());
  auto connection = vcam::Connection::connect(socket_path());
  ASSERT_TRUE(connection.has_value());
  const auto any = [](const FrameLine&) { return true; };
  const auto reader_args = [](int keep) {
    return std::vector<std::string>{VZ_VCAM_READ,         "--format",     "0",    "--frames", "0", "--keep",
                                    std::to_string(keep), "--timeout-ms", "60000"};
  };
  const std::string starved = "no buffer came back from the camera's readers";
  // When a reader's stream started streaming, by its own word.
  const auto streaming_since = [](LineReader& states) -> std::optional<std::int64_t> {
    static const std::regex streaming(R"(vcam-read: stream streaming at=(\d+))");
    const auto deadline = Clock::now() + seconds(15);
    while (auto line = states.next(deadline)) {
      std::smatch m;
      if (std::regex_match(*line, m, streaming)) return std::stoll(m[1]);
    }
    return std::nullopt;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<core::Child> next;
    std::optional<LineReader> states;  // the next reader's standard error
    std::optional<std::int64_t> linked_ns;
    std::int64_t gone_ns = 0;
    for (int leaver = 0; leaver < c.leavers; ++leaver) {
      core::Child first = spawn(reader_args(c.keep), true, false);
      LineReader first_frames(first.stdout_fd());
      for (int i = 0; i < c.keep; ++i) ASSERT_TRUE(next_frame(first_frames, any, seconds(15))) << "frame " << i;
      // A reader keeping them all gets nothing more, and the camera says why.
      if (&c == &cases[0]) {
        EXPECT_TRUE(camera_says("no free buffer in the pool (-6689)", seconds(5)));
      }
      if (c.next_already_linked) {
        next = spawn(reader_args(0), true, true);
        states.emplace(next->stderr_fd());
        ASSERT_TRUE((linked_ns = streaming_since(*states)).has_value()) << "the next reader never streamed";
      }
      ASSERT_TRUE(first.kill_and_wait(c.signal, seconds(5)).has_value());
      gone_ns = monotonic_ns();
    }
    if (!next) {
      next = spawn(reader_args(0), true, true);
      states.emplace(next->stderr_fd());
      ASSERT_TRUE((linked_ns = streaming_since(*states)).has_value()) << "the next reader never streamed";
    }

    // From when the next reader is linked (or the last one left, if later), by the camera's clock.
    const std::int64_t from_ns = std::max(*linked_ns, gone_ns);
    LineReader frames(next->stdout_fd());
    std::optional<long long> first_pts;
    int in_two_seconds = 0;
    const auto deadline = Clock::now() + seconds(15);
    while (auto line = frames.next(deadline)) {
      auto frame = parse_frame(*line);
      if (!frame || frame->pts < from_ns) continue;
      if (!first_pts) first_pts = frame->pts;
      if (frame->pts > *first_pts + 2'000'000'000) break;
      ++in_two_seconds;
    }
    ASSERT_TRUE(first_pts.has_value()) << "the next reader got no frame";
    EXPECT_LE(*first_pts - from_ns, 1'000'000'000) << "the next reader's first frame came late";
    EXPECT_GE(in_two_seconds, 50) << "frames in the next reader's first 2 s (30 a second sent)";

    // It leaves holding nothing; the source stops before the next case.
    ASSERT_TRUE(next->kill_and_wait(SIGTERM, seconds(5)).has_value());
    bool stopped = false;
    const auto stop_deadline = Clock::now() + seconds(15);
    while (!stopped && Clock::now() < stop_deadline) {
      stopped = connection->get_u32(vcam::kDeviceObject, vcam::kPropRunningSomewhere).value_or(1) == 0;
      if (!stopped) (void)connection->take_events(std::chrono::milliseconds(100));  // a bounded pause
    }
    ASSERT_TRUE(stopped);
    std::vector<std::string> said;
    while (auto line = camera_log->next(Clock::now() + std::chrono::milliseconds(300))) said.push_back(*line);
    if (c.keep < 8) {
      for (const std::string& line : said) EXPECT_EQ(line.find(starved), std::string::npos) << line;
    }
  }
}

TEST_F(CameraProcessTest, StaleSocketIsReplaced) {
  {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_path().c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    close(fd);  // the file stays behind, with nobody listening
  }
  start_camera();
  ASSERT_TRUE(camera_node().has_value());
  auto connection = vcam::Connection::connect(socket_path());
  ASSERT_TRUE(connection.has_value()) << connection.error().detail;
  EXPECT_EQ(connection->get_string(vcam::kSystemObject, vcam::kPropName).value_or(""), "Vesmor Camera");
}

// Reads exactly `size` bytes from a child's output within the deadline; false when it ended first.
bool read_exactly(int fd, std::uint8_t* out, std::size_t size, Clock::time_point deadline) {
  std::size_t got = 0;
  while (got < size) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
    const ssize_t n = read(fd, out + got, size - got);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// ffmpeg reading the wrapped device through pw-v4l2, writing the top-left 2x2 pixels of each
// frame (16 bytes of BGRA) to its standard output.
std::vector<std::string> ffmpeg_reading(const std::string& device, std::vector<std::string> options = {}) {
  std::vector<std::string> argv{VZ_PW_V4L2,      VZ_FFMPEG, "-hide_banner", "-loglevel", "error", "-f",  "v4l2",
                                "-input_format", "bgra",    "-video_size",  "1920x1080", "-i",    device};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {"-vf", "crop=2:2:0:0", "-f", "rawvideo", "-pix_fmt", "bgra", "pipe:1"});
  return argv;
}

TEST_F(CameraProcessTest, V4l2ProgramsSeeTheCameraThroughTheWrapper) {
  start_camera();
  const auto node = camera_node();
  ASSERT_TRUE(node.has_value());

  const WrappedDevice wrapped = wrapped_camera();
  const std::optional<std::string>& device = wrapped.path;
  std::vector<std::string> formats = wrapped.formats;
  ASSERT_TRUE(device.has_value()) << "no V4L2 device with the card name Vesmor Camera";
  // The formats the node advertises, as V4L2 names them (BGRA in memory is V4L2's ABGR32, 'AR24').
  std::vector<std::string> advertised;
  for (const auto& f : (*node)["info"]["params"]["EnumFormat"]) {
    const std::string name = f.value("format", "");
    advertised.push_back((name == "BGRA" ? "AR24" : name) + " " + std::to_string(f["size"]["width"].get<int>()) + "x" +
                         std::to_string(f["size"]["height"].get<int>()));
  }
  ASSERT_EQ(advertised.size(), 4u);
  std::sort(formats.begin(), formats.end());
  std::sort(advertised.begin(), advertised.end());
  EXPECT_EQ(formats, advertised);

  // ffmpeg reads frames from it: the top-left 2x2 pixels of each, as BGRA.
  core::Child ffmpeg = spawn(ffmpeg_reading(*device), true, false);
  auto next = [&](seconds limit) -> std::optional<FrameLine> {
    std::uint8_t pixels[16];
    if (!read_exactly(ffmpeg.stdout_fd(), pixels, sizeof(pixels), Clock::now() + limit)) return std::nullopt;
    FrameLine frame;
    for (int i = 0; i < 3; ++i) frame.first[i] = pixels[i];
    return frame;
  };
  auto first = next(seconds(20));
  ASSERT_TRUE(first.has_value()) << "ffmpeg read no frame";
  EXPECT_TRUE(is_placeholder(*first)) << first->first[0] << "," << first->first[1] << "," << first->first[2];

  core::Child feeder = spawn({VZ_VCAM_FEED, "--frames", "300"}, false, false);
  bool fed = false;
  for (int frame = 0; frame < 600 && !fed; ++frame) {
    auto got = next(seconds(10));
    ASSERT_TRUE(got.has_value()) << "ffmpeg stopped after " << frame << " more frames";
    fed = is_fed(*got);
    if (!fed) EXPECT_TRUE(is_placeholder(*got)) << "a frame that is neither placeholder nor fed";
  }
  EXPECT_TRUE(fed) << "the feeder's pattern never reached ffmpeg";
  (void)ffmpeg.kill_and_wait(SIGTERM);
  (void)feeder.kill_and_wait(SIGTERM);
}

// A call program beside another one, or beside a preview: readers of either kind come and go
// while one stays. Each new one reads within a second, and the one that stays never waits more
// than 150 ms for a frame, also when one that left held buffers or was killed.
TEST_F(CameraProcessTest, AReaderThatStaysKeepsItsFramesWhileOthersComeAndGo) {
  start_camera();
  ASSERT_TRUE(camera_node().has_value());
  const WrappedDevice wrapped = wrapped_camera();
  ASSERT_TRUE(wrapped.path.has_value()) << "no V4L2 device with the card name Vesmor Camera";

  // The staying reader's frames, each with when it arrived there, taken as they come.
  core::Child stays =
      spawn({VZ_VCAM_READ, "--format", "0", "--frames", "0", "--code", "--timeout-ms", "120000"}, true, false);
  std::mutex lock;
  std::vector<long long> arrivals;
  std::jthread collector([&](std::stop_token stop) {
    static const std::regex arrived(R"(frame .* at=(\d+))");
    LineReader lines(stays.stdout_fd());
    while (!stop.stop_requested()) {
      auto line = lines.next(Clock::now() + std::chrono::milliseconds(100));
      std::smatch m;
      if (!line || !std::regex_match(*line, m, arrived)) continue;
      std::lock_guard guard(lock);
      arrivals.push_back(std::stoll(m[1]));
    }
  });
  const auto received = [&] {
    std::lock_guard guard(lock);
    return arrivals.size();
  };
  const auto first_deadline = Clock::now() + seconds(15);
  while (received() < 10 && Clock::now() < first_deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GE(received(), 10u) << "the staying reader got no frames";

  // Those that come and go: ffmpeg reading 60 frames through the wrapper, ffmpeg killed while it
  // reads, and a PipeWire reader killed while it keeps three buffers.
  enum class Kind { kSixtyFrames, kFfmpegKilled, kReaderKilledKeepingThree };
  struct Visitor {
    const char* name;
    Kind kind;
  };
  const Visitor visitors[] = {
      {"ffmpeg 1", Kind::kSixtyFrames},
      {"ffmpeg 2", Kind::kSixtyFrames},
      {"ffmpeg killed", Kind::kFfmpegKilled},
      {"ffmpeg 3", Kind::kSixtyFrames},
      {"reader killed keeping three", Kind::kReaderKilledKeepingThree},
      {"ffmpeg 4", Kind::kSixtyFrames},
  };
  for (const Visitor& visitor : visitors) {
    SCOPED_TRACE(visitor.name);
    const auto opened = Clock::now();
    if (visitor.kind == Kind::kReaderKilledKeepingThree) {
      core::Child keeper = spawn({VZ_VCAM_READ, "--format", "0", "--frames", "0", "--keep", "3"}, true, false);
      LineReader frames(keeper.stdout_fd());
      for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(next_frame(
            frames, [](const FrameLine&) { return true; }, seconds(5)))
            << "frame " << i;
        if (i == 0) EXPECT_LE(Clock::now() - opened, seconds(1)) << "its first frame came late";
      }
      ASSERT_TRUE(keeper.kill_and_wait(SIGKILL, seconds(5)).has_value());
      continue;
    }
    std::vector<std::string> options;
    if (visitor.kind == Kind::kSixtyFrames) options = {"-frames:v", "60"};
    core::Child ffmpeg = spawn(ffmpeg_reading(*wrapped.path, options), true, false);
    int frames = 0;
    std::uint8_t pixels[16];
    while (read_exactly(ffmpeg.stdout_fd(), pixels, sizeof(pixels), Clock::now() + seconds(5))) {
      if (++frames == 1) {
        const auto first = Clock::now() - opened;
        std::printf("%s: first frame after %lld ms\n", visitor.name,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(first).count()));
        EXPECT_LE(first, seconds(1)) << "its first frame came late";
      }
      if (visitor.kind == Kind::kFfmpegKilled && frames == 20) break;
    }
    if (visitor.kind == Kind::kFfmpegKilled) {
      EXPECT_EQ(frames, 20);
      ASSERT_TRUE(ffmpeg.kill_and_wait(SIGKILL, seconds(5)).has_value());
      continue;
    }
    EXPECT_EQ(frames, 60);
    auto ended = ffmpeg.wait_for(std::chrono::milliseconds(10000));
    ASSERT_TRUE(ended.has_value() && ended->has_value());
    EXPECT_EQ((*ended)->code, 0);
  }
  // Another second for the staying reader after the last one left.
  std::this_thread::sleep_for(seconds(1));
  collector.request_stop();
  collector.join();
  (void)stays.kill_and_wait(SIGTERM);

  long long longest = 0;
  std::size_t at = 0;
  for (std::size_t i = 1; i < arrivals.size(); ++i) {
    if (arrivals[i] - arrivals[i - 1] > longest) {
      longest = arrivals[i] - arrivals[i - 1];
      at = i;
    }
  }
  std::printf("the staying reader: %zu frames, longest gap %.1f ms (after frame %zu)\n", arrivals.size(),
              static_cast<double>(longest) / 1e6, at);
  EXPECT_LE(longest, 150'000'000) << "the staying reader waited " << longest / 1'000'000 << " ms for a frame";
}

class CameraWithoutPipeWireTest : public CameraProcessTest {
 protected:
  void SetUp() override { start_session(false); }
};

TEST_F(CameraWithoutPipeWireTest, SinkWorksAndTheMissingDaemonIsLoggedOnce) {
  start_camera();
  EXPECT_TRUE(camera_says("no PipeWire daemon"));
  core::SpawnOptions options;
  options.env = session->env();
  core::CaptureLimits limits;
  limits.time_limit = seconds(20);
  // vcam-feed waits for the socket through its own connect; the camera made it before logging.
  auto fed = core::run_capture({VZ_VCAM_FEED, "--frames", "10"}, {}, limits, options);
  ASSERT_TRUE(fed.has_value());
  EXPECT_EQ(fed->status.code, 0) << fed->err;
  // A stranger (not the allowed feeder) cannot start the sink.
  auto connection = vcam::Connection::connect(socket_path());
  ASSERT_TRUE(connection.has_value());
  auto started = connection->start_stream(vcam::kSinkStreamObject);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().status, vcam::kNope);
  EXPECT_TRUE(camera_says("refused a sink client"));
  auto ended = camera->kill_and_wait(SIGTERM, seconds(5));
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->code, 0);
  camera.reset();
}

// A program that took the socket's path and does not answer as the camera: the camera can't
// serve, so it ends with a failure (and the service manager starts it again) and says who holds
// the path; once the path is free it serves.
TEST_F(CameraWithoutPipeWireTest, AProgramHoldingTheSocketPathIsAFailureNamedInTheLog) {
  const int holder = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket_path().c_str());
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(holder, 4), 0);
  core::SpawnOptions options;
  options.env = session->env();
  core::CaptureLimits limits;
  limits.time_limit = seconds(10);
  auto held = core::run_capture({VZ_CAMERA_TEST_BINARY}, {}, limits, options);
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->status.code, 1) << held->err;
  EXPECT_NE(held->err.find("is held by process " + std::to_string(getpid())), std::string::npos) << held->err;
  EXPECT_EQ(held->err.find("another copy"), std::string::npos) << held->err;
  EXPECT_TRUE(std::filesystem::exists(socket_path())) << "the holder's socket is left alone";

  close(holder);
  start_camera();
  EXPECT_TRUE(camera_says("no PipeWire daemon"));
  auto connection = vcam::Connection::connect(socket_path());
  ASSERT_TRUE(connection.has_value()) << connection.error().detail;
  EXPECT_EQ(connection->get_string(vcam::kSystemObject, vcam::kPropName).value_or(""), "Vesmor Camera");
}

}  // namespace
}  // namespace vz::camera::test
