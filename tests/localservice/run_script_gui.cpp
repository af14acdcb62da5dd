// scripts/run as a newcomer takes it, under Xvfb: with a face video as the camera it starts the
// local service and Vesmor against it; the test types an e-mail, the code the terminal shows and
// a date of birth into the real window, sees the video's live picture in the main window, clicks
// a makeup preset, and sees the look change the face in the window (its screenshots are kept in
// the build's test-artefacts/run) and in "Vesmor Camera", read by a PipeWire consumer as a call
// program would. Vesmor's end ends the local service too.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "pipewire_session.h"
#include "vz/core/process.h"
#include "vz/test/face_video.h"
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

// The face video's grey backdrop (0x707070), as the window shows it after conversions.
bool is_backdrop(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const auto [low, high] = std::minmax({r, g, b});
  return low >= 95 && high <= 130 && high - low <= 10;
}

// A rectangle of the screen, in pixels.
struct Box {
  int left = kScreenWidth, top = kScreenHeight, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
};

// The rectangle around the pixels within `area` that `match`, and their count.
template <class Match>
std::pair<Box, std::size_t> find_pixels(const std::vector<std::uint8_t>& rgb, const Box& area, Match match) {
  Box box;
  std::size_t count = 0;
  if (rgb.size() < std::size_t{kScreenWidth} * kScreenHeight * 3) return {box, 0};
  for (int y = std::max(area.top, 0); y < std::min(area.bottom, kScreenHeight); ++y) {
    for (int x = std::max(area.left, 0); x < std::min(area.right, kScreenWidth); ++x) {
      const std::size_t i = (static_cast<std::size_t>(y) * kScreenWidth + x) * 3;
      if (!match(rgb[i], rgb[i + 1], rgb[i + 2])) continue;
      ++count;
      box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1), std::max(box.bottom, y + 1)};
    }
  }
  return {box, count};
}

// The main window's camera picture is in the left part of the screen, the adjust panel right of it.
constexpr int kPictureSide = 836;
constexpr Box kPictureSideArea{0, 0, kPictureSide, kScreenHeight};
constexpr Box kPanelArea{kPictureSide, 0, kScreenWidth, kScreenHeight};

std::vector<std::uint8_t> crop(const std::vector<std::uint8_t>& rgb, const Box& box) {
  std::vector<std::uint8_t> part;
  if (rgb.size() < std::size_t{kScreenWidth} * kScreenHeight * 3) return part;
  for (int y = box.top; y < box.bottom; ++y) {
    const auto row = rgb.begin() + (static_cast<std::ptrdiff_t>(y) * kScreenWidth + box.left) * 3;
    part.insert(part.end(), row, row + (box.right - box.left) * 3);
  }
  return part;
}

// Where the video's face area is on the screen, given the picture's rectangle (the whole frame,
// whose backdrop reaches its edges). The area is centred, so a mirrored picture has it there too.
Box face_on_screen(const Box& picture) {
  const auto [x, y, w, h] = vz::test::kFaceRegion;
  const double sx = double(picture.width()) / vz::test::kFaceVideoWidth;
  const double sy = double(picture.height()) / vz::test::kFaceVideoHeight;
  return {picture.left + int(x * sx), picture.top + int(y * sy), picture.left + int((x + w) * sx),
          picture.top + int((y + h) * sy)};
}

// How much redder `b` is than `a` on average: red's change less the mean change of green and blue.
double redder_by(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.empty() || a.size() != b.size()) return 0;
  double sum = 0;
  for (std::size_t i = 0; i + 2 < a.size(); i += 3) {
    sum += (int(b[i]) - int(a[i])) - ((int(b[i + 1]) - int(a[i + 1])) + (int(b[i + 2]) - int(a[i + 2]))) / 2.0;
  }
  return sum / double(a.size() / 3);
}

double mean_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.empty() || a.size() != b.size()) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / double(a.size());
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

  // What a call program reading Vesmor Camera sees of the face area: its mean difference from the
  // source's and the mean change of red, the medians over a few frames (a look's change may restart
  // the picture for a frame or two); nothing when no frame came within the bound.
  // Its first frame is kept as <test-artefacts>/run/<name>/frame-0.png.
  struct FaceChange {
    double mad = 0, red = 0;
  };
  std::optional<FaceChange> camera_face_change(const vz::test::FaceVideo& face, const std::string& name) const {
    const fs::path kept = fs::path(VZ_ARTEFACTS) / "run" / name;
    fs::create_directories(kept);
    vz::core::CaptureLimits limits;
    limits.time_limit = 40s;
    limits.max_output_bytes = 1 << 20;
    auto read = vz::core::run_capture({VZ_VCAM_READ, "--format", "1", "--frames", "9", "--timeout-ms", "30000",
                                       "--save", "1", "--out", kept.string(),
                                       "--region", vz::test::face_region_text(), "--reference", face.reference.string()},
                                      {}, limits, options());
    if (!read || !read->status.success()) return std::nullopt;
    static const std::regex frame_line(R"(^frame \d+ BGRA 1280x720 .* mad=([0-9.]+) red=(-?[0-9.]+)$)");
    std::vector<double> mads, reds;
    std::istringstream lines(read->out);
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (!std::regex_match(line, m, frame_line)) continue;
      mads.push_back(std::stod(m[1]));
      reds.push_back(std::stod(m[2]));
    }
    if (mads.empty()) return std::nullopt;
    const auto median = [](std::vector<double>& values) {
      std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2), values.end());
      return values[values.size() / 2];
    };
    return FaceChange{median(mads), median(reds)};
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
  // A still face whose frame number changes in its top strip, for longer than the test runs.
  auto face = vz::test::make_face_video(work.path(), 30 * 240);
  ASSERT_TRUE(face) << face.error();
  const fs::path video = face->video;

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
  const auto backdrop = [&] { return find_pixels(screen(raw), kPictureSideArea, is_backdrop); };
  ASSERT_TRUE(wait_for([&] { return backdrop().second > 60'000; }, 90s)) << "the window shows no camera picture";
  keep_screen(raw, "scripts-run-local-service");

  // The picture keeps moving with the video: within the video's part of the screen, no 3 s in
  // the next 15 go by without a change.
  const Box picture = backdrop().first;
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

  // The face with no look: in the window (and how much it varies by itself), and at Vesmor Camera.
  const Box face_area = face_on_screen(picture);
  const std::vector<std::uint8_t> face_off = crop(screen(raw), face_area);
  const double window_noise = mean_difference(face_off, crop(screen(raw), face_area));
  const std::optional<FaceChange> camera_off = camera_face_change(*face, "vesmor-camera-no-look");
  ASSERT_TRUE(camera_off) << "Vesmor Camera carried no frame of the video";

  // The user opens Makeup and clicks the red-lipped preset, found by its swatch's colour: the
  // presets come first in the panel, so the topmost pixels of that red (a lip-tint dot below has
  // it too) are the swatch.
  const auto swatch = [&] {
    const std::vector<std::uint8_t> shot = screen(raw);
    const auto red = [](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
      return std::abs(r - 0xB3) < 16 && std::abs(g - 0x20) < 16 && std::abs(b - 0x2E) < 16;
    };
    const int top = find_pixels(shot, kPanelArea, red).first.top;
    return find_pixels(shot, {kPictureSide, top, kScreenWidth, top + 24}, red);
  };
  ASSERT_TRUE(wait_for([&] {
    xdotool({"mousemove", "--sync", "1055", "124", "click", "1"});
    return wait_for([&] { return swatch().second > 20; }, 2s);
  }, 30s)) << (keep_screen(raw, "scripts-run-no-preset"), "the Makeup tab shows no preset");
  const Box chip = swatch().first;
  xdotool({"mousemove", "--sync", std::to_string((chip.left + chip.right) / 2),
           std::to_string((chip.top + chip.bottom) / 2), "click", "1"});

  // (a) The window's face changes against the look off, and gets redder (the preset tints the lips,
  // a small part of the area), while the picture shows (a look's change may restart it for a moment).
  double window_change = 0, window_redder = 0;
  const bool changed = wait_for([&] {
    const std::vector<std::uint8_t> shot = screen(raw);
    const std::vector<std::uint8_t> face_now = crop(shot, face_area);
    window_change = mean_difference(face_off, face_now);
    window_redder = redder_by(face_off, face_now);
    return find_pixels(shot, kPictureSideArea, is_backdrop).second > 60'000 &&
           window_change > std::max(0.2, 10 * window_noise) && window_redder > 0.3;
  }, 60s);
  keep_screen(raw, "scripts-run-look");
  EXPECT_TRUE(changed) << "the window's face changed by " << window_change << " (by itself " << window_noise
                       << "), redder by " << window_redder;

  // (b) At Vesmor Camera the face area differs more from the source than with the look off, and redder.
  std::optional<FaceChange> camera_on;
  EXPECT_TRUE(wait_for([&] {
    camera_on = camera_face_change(*face, "vesmor-camera-look");
    return camera_on && camera_on->mad > camera_off->mad + 0.12 && camera_on->red > camera_off->red + 0.08;
  }, 60s)) << "Vesmor Camera's face differs from the source by " << (camera_on ? camera_on->mad : -1) << ", red "
           << (camera_on ? camera_on->red : 0) << "; with no look " << camera_off->mad << ", red " << camera_off->red;
  std::printf("look: window face changed by %.2f (by itself %.2f), redder by %.2f; Vesmor Camera's face from the "
              "source %.2f -> %.2f, red %.2f -> %.2f\n",
              window_change, window_noise, window_redder, camera_off->mad, camera_on ? camera_on->mad : -1,
              camera_off->red, camera_on ? camera_on->red : 0);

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
