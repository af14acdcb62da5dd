// scripts/run as a newcomer takes it, under Xvfb: with a video file as the camera it starts the
// local service and Vesmor against it; the test types an e-mail, the code the terminal shows and
// a date of birth into the real window, then sees the video's live picture in the main window
// (its screenshot is kept in the build's test-artefacts/run) and in "Vesmor Camera", read by a
// PipeWire consumer as a call program would. Vesmor's end ends the local service too.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "pipewire_session.h"
#include "vz/core/process.h"
#include "vz/test/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vz::camera::test::LineReader;
using vz::camera::test::PipeWireSession;
using vz::core::Child;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;

std::string read_or_empty(const fs::path& file) {
  std::error_code error;
  return fs::exists(file, error) ? vz::test::read_text(file) : std::string();
}

// Checks `done` every 100 ms until it holds or `limit` passes; whether it held.
template <class Done>
bool wait_for(Done done, std::chrono::seconds limit) {
  for (const auto end = Clock::now() + limit; Clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return done();
}

std::string xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = vz::core::run_capture(argv);
  return run && run->status.success() ? run->out : std::string();
}

// The screen as RGB bytes, row by row.
std::vector<std::uint8_t> screen(const fs::path& raw) {
  const char* display = std::getenv("DISPLAY");
  auto grab = vz::core::run_capture({"ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size",
                                     std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight), "-i",
                                     display ? display : ":0", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                                     "rgb24", raw.string()});
  EXPECT_TRUE(grab && grab->status.success()) << (grab ? grab->err : grab.error().detail);
  const std::string bytes = read_or_empty(raw);
  return {bytes.begin(), bytes.end()};
}

// The video's green, as the window and the camera show it after conversions.
bool is_green(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return g > 150 && r < 90 && b < 90; }

std::size_t green_pixels(const std::vector<std::uint8_t>& rgb) {
  std::size_t count = 0;
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) count += is_green(rgb[i], rgb[i + 1], rgb[i + 2]);
  return count;
}

// A rectangle of the screen, in pixels.
struct Box {
  int left = kScreenWidth, top = kScreenHeight, right = 0, bottom = 0;
};

// The rectangle around the video's green.
Box green_box(const std::vector<std::uint8_t>& rgb) {
  Box box;
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
    if (!is_green(rgb[i], rgb[i + 1], rgb[i + 2])) continue;
    const int x = static_cast<int>(i / 3 % kScreenWidth), y = static_cast<int>(i / 3 / kScreenWidth);
    box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1), std::max(box.bottom, y + 1)};
  }
  return box;
}

std::vector<std::uint8_t> crop(const std::vector<std::uint8_t>& rgb, const Box& box) {
  std::vector<std::uint8_t> part;
  if (rgb.size() < std::size_t{kScreenWidth} * kScreenHeight * 3) return part;
  for (int y = box.top; y < box.bottom; ++y) {
    const auto row = rgb.begin() + (static_cast<std::ptrdiff_t>(y) * kScreenWidth + box.left) * 3;
    part.insert(part.end(), row, row + (box.right - box.left) * 3);
  }
  return part;
}

// The children of a process, from /proc.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> found;
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  for (pid_t child = 0; in >> child;) found.push_back(child);
  return found;
}

std::string command_of(pid_t pid) {
  std::string text = read_or_empty("/proc/" + std::to_string(pid) + "/cmdline");
  return text.substr(0, text.find('\0'));
}

// Keeps the screen as <test-artefacts>/run/<name>.png.
void keep_screen(const fs::path& raw, const std::string& name) {
  (void)screen(raw);
  const fs::path artefacts = fs::path(VZ_ARTEFACTS) / "run";
  fs::create_directories(artefacts);
  auto shot = vz::core::run_capture({"ffmpeg", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24",
                                     "-video_size", std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight),
                                     "-i", raw.string(), (artefacts / (name + ".png")).string()});
  EXPECT_TRUE(shot && shot->status.success());
}

// Empties the focused text field with keys alone: a held modifier would reach the next keys.
void clear_field() { xdotool({"key", "--repeat", "40", "--delay", "5", "BackSpace"}); }

class RunScriptGui : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = PipeWireSession::start(true);
    ASSERT_TRUE(started) << started.error();
    session = std::move(*started);
    // The session's runtime folder, bus and PipeWire; the home stays the test's own.
    for (const auto& [name, value] : session->env()) {
      if (name != "HOME" && name != "XDG_CONFIG_HOME" && name != "XDG_STATE_HOME") env.emplace_back(name, value);
    }
    env.emplace_back("VZ_BUILD_DIR", VZ_BUILD_DIR);
  }

  // A test that ends early still ends scripts/run as a user does, by ending Vesmor, so that it
  // stops the local service.
  void TearDown() override {
    if (!run) return;
    for (pid_t child : children_of(run->pid())) {
      if (command_of(child).ends_with("/vesmor")) kill(child, SIGTERM);
    }
    (void)run->wait_for(30s);
  }

  fs::path service_log() const { return home.home() / ".local/state/vesmor/local-service/service.log"; }
  bool service_logged(const std::string& line) const {
    return read_or_empty(service_log()).find(line + "\n") != std::string::npos;
  }
  vz::core::SpawnOptions options(vz::core::Stdio out = vz::core::Stdio::kNull) const {
    vz::core::SpawnOptions o;
    o.env = env;
    o.stdout_mode = out;
    o.stderr_mode = vz::core::Stdio::kNull;
    return o;
  }

  vz::test::TempHome home;
  vz::test::TempDir work;
  std::unique_ptr<PipeWireSession> session;
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<Child> run;
};

TEST_F(RunScriptGui, ANewUserSignsInThroughTheLocalServiceAndSeesTheCameraInTheWindowAndInVesmorCamera) {
  // A green video with a white box moving across it. The box is an overlay: drawbox reckons its
  // place once, at the first frame, so a box it draws never moves.
  const fs::path video = work.path() / "camera.mp4";
  auto made = vz::core::run_capture(
      {"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
       "color=c=0x10d020:s=640x480:r=15:d=120[green];color=c=white:s=100x80:r=15[box];"
       "[green][box]overlay=x='mod(t*120,540)':y=200:shortest=1",
       "-pix_fmt", "yuv420p", "-c:v", "libx264", video.string()});
  ASSERT_TRUE(made && made->status.success()) << (made ? made->err : made.error().detail);

  // Vesmor Camera, as its user service runs it, for the built app.
  auto camera = Child::spawn({VZ_CAMERA, "--feeder", VZ_VESMOR}, options());
  ASSERT_TRUE(camera) << camera.error().detail;

  auto started = Child::spawn({VZ_RUN_SCRIPT, "--camera", video.string()}, options(vz::core::Stdio::kPipe));
  ASSERT_TRUE(started) << started.error().detail;
  run.emplace(std::move(*started));
  LineReader terminal(run->stdout_fd());

  std::string window;
  ASSERT_TRUE(wait_for([&] {
    window = xdotool({"search", "--onlyvisible", "--name", "^Vesmor$"});
    return !window.empty();
  }, 120s)) << "no Vesmor window";
  window = window.substr(0, window.find('\n'));

  // The gate takes the e-mail once the page is there: type it again until the code is asked for.
  const std::string email = "ada@example.org";
  std::optional<std::string> code;
  const std::regex code_line("code for " + email + ": ([0-9]{6})");
  for (auto end = Clock::now() + 120s; !code && Clock::now() < end;) {
    xdotool({"windowfocus", "--sync", window});
    clear_field();
    xdotool({"type", "--delay", "20", email});
    xdotool({"key", "Return"});
    for (auto wait = Clock::now() + 3s; !code;) {
      auto line = terminal.next(wait);
      if (!line) break;
      std::smatch m;
      if (std::regex_match(*line, m, code_line)) code = m[1];
    }
  }
  if (!code) keep_screen(work.path() / "screen.rgb", "scripts-run-no-code");
  ASSERT_TRUE(code) << "the terminal showed no code; the service's log:\n" << read_or_empty(service_log());
  xdotool({"type", "--delay", "20", *code});
  ASSERT_TRUE(wait_for([&] { return service_logged("vesmor-local-service: POST /api/auth/sign-in/email-otp 200"); }, 30s));

  // A new account has no date of birth: the page asks for it beside the question about clips.
  ASSERT_TRUE(wait_for([&] {
    clear_field();
    xdotool({"type", "--delay", "20", "19900517"});
    xdotool({"key", "Return"});
    return wait_for([&] { return service_logged("vesmor-local-service: POST /v1/account/born 200"); }, 3s);
  }, 60s)) << read_or_empty(service_log());
  xdotool({"key", "Return"});   // the field's Enter moved on to Allow

  // The main window shows the video's picture.
  const fs::path raw = work.path() / "screen.rgb";
  ASSERT_TRUE(wait_for([&] { return green_pixels(screen(raw)) > 100'000; }, 90s))
      << "the window shows no camera picture";
  keep_screen(raw, "scripts-run-local-service");

  // The picture keeps moving with the video: within the video's part of the screen, no 3 s in
  // the next 15 go by without a change.
  const Box picture = green_box(screen(raw));
  std::vector<std::uint8_t> last = crop(screen(raw), picture);
  for (const auto until = Clock::now() + 15s; Clock::now() < until;) {
    const bool moved = wait_for([&] {
      std::vector<std::uint8_t> now = crop(screen(raw), picture);
      const bool differs = now != last;
      last = std::move(now);
      return differs;
    }, 3s);
    if (!moved) keep_screen(raw, "scripts-run-frozen");
    ASSERT_TRUE(moved) << "the main window's picture stopped moving";
  }

  // A call program reading Vesmor Camera gets the same picture.
  auto reader = Child::spawn({VZ_VCAM_READ, "--format", "0", "--frames", "0", "--timeout-ms", "60000"},
                             options(vz::core::Stdio::kPipe));
  ASSERT_TRUE(reader) << reader.error().detail;
  LineReader frames(reader->stdout_fd());
  const std::regex frame_line(R"(frame \d+ BGRA \d+x\d+ pts=-?\d+ seq=\d+ first=(\d+),(\d+),(\d+))");
  bool green_frame = false;
  for (auto end = Clock::now() + 60s; !green_frame;) {
    auto line = frames.next(end);
    if (!line) break;
    std::smatch m;
    if (std::regex_match(*line, m, frame_line)) {
      green_frame = is_green(static_cast<std::uint8_t>(std::stoi(m[3])), static_cast<std::uint8_t>(std::stoi(m[2])),
                             static_cast<std::uint8_t>(std::stoi(m[1])));
    }
  }
  EXPECT_TRUE(green_frame) << "Vesmor Camera carried no frame of the video";
  EXPECT_TRUE(reader->kill_and_wait(SIGTERM));

  // Vesmor's end ends scripts/run, which stops the local service.
  pid_t vesmor = 0, service = 0;
  for (pid_t child : children_of(run->pid())) {
    const std::string command = command_of(child);
    if (command.ends_with("/vesmor")) vesmor = child;
    if (command.ends_with("/vesmor-local-service")) service = child;
  }
  ASSERT_NE(vesmor, 0);
  ASSERT_NE(service, 0);
  ASSERT_EQ(kill(vesmor, SIGTERM), 0);
  auto ended = run->wait_for(60s);
  ASSERT_TRUE(ended && ended->has_value()) << "scripts/run is still running";
  EXPECT_EQ((*ended)->code, 0);
  EXPECT_TRUE(wait_for([&] { return kill(service, 0) != 0; }, 10s)) << "the local service outlived Vesmor";
  EXPECT_TRUE(camera->kill_and_wait(SIGTERM));
}

}  // namespace
