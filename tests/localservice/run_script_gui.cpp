// scripts/run as a newcomer takes it, under Xvfb: with a face video as the camera it starts the
// local service and Vesmor against it; the test types an e-mail, the code the terminal shows and
// a date of birth into the real window, sees the video's live picture in the main window, clicks
// a makeup preset, and sees the look tint the lips in the window (its screenshots are kept in the
// build's test-artefacts/run) and in "Vesmor Camera", read by a PipeWire consumer as a call
// program would. scripts/run run again while it runs keeps the sign-in: the new Vesmor shows the
// main window, not the gate. Signed out and in as another account, Vesmor relaunches itself on the
// same local service, which scripts/run keeps for the new copy: the new account is asked for its
// date of birth. When the service ends, the terminal says so and the page says the local service
// isn't running. The relaunched Vesmor's end ends scripts/run. Keys are typed only once
// the page shows the field focused (read as assistive technology reads it): keys before that are
// lost, as a user's would be. Another run of this test over the same build ends this one's Vesmor (its
// start-up stops older copies of the program), so the test holds the program's lock while it runs,
// and a wait on the window ends, saying so with Vesmor's log, once Vesmor has ended.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "page_reader.h"
#include "pipewire_session.h"
#include "program_lock.h"
#include "vz/core/process.h"
#include "vz/test/face_video.h"
#include "vz/test/local_service.h"
#include "vz/test/print_stacks.h"
#include "vz/test/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vz::camera::test::PipeWireSession;
using vz::core::Child;
using vz::test::LineReader;
using vz::test::PageElement;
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
                                     display ? display : ":0", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24",
                                     raw.string()});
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

// The main window's camera picture is in the left part of the screen.
constexpr int kPictureSide = 836;
constexpr Box kPictureSideArea{0, 0, kPictureSide, kScreenHeight};

// The rectangle `box` of an RGB image `width` x `height` (the screen unless told).
std::vector<std::uint8_t> crop(const std::vector<std::uint8_t>& rgb, const Box& box, int width = kScreenWidth,
                               int height = kScreenHeight) {
  std::vector<std::uint8_t> part;
  if (rgb.size() < std::size_t(width) * height * 3) return part;
  for (int y = box.top; y < box.bottom; ++y) {
    const auto row = rgb.begin() + (static_cast<std::ptrdiff_t>(y) * width + box.left) * 3;
    part.insert(part.end(), row, row + (box.right - box.left) * 3);
  }
  return part;
}

// Where a region of the video (x, y, width, height) is on the screen, given the picture's
// rectangle (the whole frame, whose backdrop reaches its edges). The regions are centred, so a
// mirrored picture has them there too.
Box on_screen(const Box& picture, const int (&region)[4]) {
  const auto [x, y, w, h] = region;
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

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2), values.end());
  return values[values.size() / 2];
}

// A lip tint shows as this much redder lips at least (levels of 255): the preset's tint makes
// them about 2.5 redder, in the window and at Vesmor Camera alike, while a picture with no change
// of look varies by under 0.05 there.
constexpr double kTintedBy = 1.0;
// ... and at least this many times as much as the picture varies by itself.
constexpr double kTintOverNoise = 5.0;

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

// A press and release of the first mouse button on the middle of an element.
void click(const PageElement& element) {
  xdotool({"mousemove", "--sync", std::to_string(element.x + element.width / 2),
           std::to_string(element.y + element.height / 2), "click", "1"});
}

// The page's field labels and button names, in English (the test's language).
constexpr std::string_view kEmailField = "Enter email to receive sign-in code";
constexpr std::string_view kCodeField = "Code";
constexpr std::string_view kBornField = "Date of birth";

class RunScriptGui : public ::testing::Test {
 protected:
  void SetUp() override {
    auto held = vz::test::ProgramLock::take(VZ_VESMOR, 300s);
    ASSERT_TRUE(held) << held.error();
    lock.emplace(std::move(*held));
    auto started = PipeWireSession::start(true);
    ASSERT_TRUE(started) << started.error();
    session = std::move(*started);
    // The session's runtime folder, bus and PipeWire; the home stays the test's own.
    for (const auto& [name, value] : session->env()) {
      if (name != "HOME" && name != "XDG_CONFIG_HOME" && name != "XDG_STATE_HOME") env.emplace_back(name, value);
    }
    env.emplace_back("VZ_BUILD_DIR", VZ_BUILD_DIR);
    page = vz::test::PageReader(VZ_PAGE_ELEMENTS, "vesmor", env);
  }

  // A test that ends early still ends scripts/run as a user does, by ending Vesmor, so that it
  // stops the local service.
  void TearDown() override {
    if (!run) return;
    for (pid_t vesmor : vesmor_processes()) kill(vesmor, SIGTERM);
    (void)run->wait_for(30s);
  }

  // The lips in the frames a call program reading Vesmor Camera gets that carry the video, as RGB
  // rows; after an idle spell the camera shows its own picture for a frame or two until the app's
  // feed is back. The frames are kept in <test-artefacts>/run/<name>.
  std::vector<std::vector<std::uint8_t>> camera_lips(const std::string& name) const {
    constexpr int kFrames = 9;
    const fs::path kept = fs::path(VZ_ARTEFACTS) / "run" / name;
    fs::remove_all(kept);
    fs::create_directories(kept);
    vz::core::CaptureLimits limits;
    limits.time_limit = 40s;
    limits.max_output_bytes = 1 << 20;
    auto read =
        vz::core::run_capture({VZ_VCAM_READ, "--format", "1", "--frames", std::to_string(kFrames), "--timeout-ms",
                               "30000", "--save", std::to_string(kFrames), "--out", kept.string()},
                              {}, limits, options());
    if (!read || !read->status.success()) return {};
    const fs::path raw = work.path() / (name + ".rgb");
    auto frames = vz::core::run_capture({"ffmpeg", "-loglevel", "error", "-y", "-i", (kept / "frame-%d.png").string(),
                                         "-f", "rawvideo", "-pix_fmt", "rgb24", raw.string()},
                                        {}, limits);
    if (!frames || !frames->status.success()) return {};
    constexpr int kWidth = vz::test::kFaceVideoWidth, kHeight = vz::test::kFaceVideoHeight;
    const auto [x, y, w, h] = vz::test::kLipsRegion;
    const Box lips{x, y, x + w, y + h};
    const Box corner{kWidth - 80, kHeight - 80, kWidth - 40, kHeight - 40};  // the video's backdrop
    const std::string bytes = read_or_empty(raw);
    const std::size_t frame_bytes = std::size_t(kWidth) * kHeight * 3;
    std::vector<std::vector<std::uint8_t>> found;
    for (std::size_t at = 0; at + frame_bytes <= bytes.size(); at += frame_bytes) {
      const std::vector<std::uint8_t> frame(bytes.begin() + at, bytes.begin() + at + frame_bytes);
      const std::vector<std::uint8_t> backdrop = crop(frame, corner, kWidth, kHeight);
      bool video = true;
      for (std::size_t i = 0; i + 2 < backdrop.size() && video; i += 3) {
        video = is_backdrop(backdrop[i], backdrop[i + 1], backdrop[i + 2]);
      }
      if (video) found.push_back(crop(frame, lips, kWidth, kHeight));
    }
    return found;
  }

  // Types `keys` into the page's field `name` (which has the focus) and waits until it holds
  // `shown`; what it holds then.
  std::string type_into(std::string_view name, const std::string& keys, const std::string& shown) const {
    xdotool({"windowfocus", "--sync", window});
    xdotool({"type", "--delay", "20", keys});
    std::string holds;
    wait_for(
        [&] {
          const std::optional<PageElement> field = page.find("entry", name);
          holds = field ? field->text : "(no field)";
          return holds == shown;
        },
        10s);
    return holds;
  }
  // Vesmor under scripts/run: the one process while it runs, none before it starts or once it
  // has ended. A relaunched copy runs outside the script (its parent has gone), so every process
  // of the built program counts (the program's lock keeps other runs of it away).
  std::vector<pid_t> vesmor_processes() const {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
      const std::string name = entry.path().filename();
      if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
      const std::string command = command_of(std::stoi(name));
      std::error_code same_error;
      if (command.ends_with("/vesmor") && fs::equivalent(command, VZ_VESMOR, same_error))
        found.push_back(std::stoi(name));
    }
    return found;
  }
  // The arguments of a process, from /proc.
  static std::vector<std::string> arguments_of(pid_t pid) {
    std::vector<std::string> args;
    const std::string text = read_or_empty("/proc/" + std::to_string(pid) + "/cmdline");
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\0', at);
      args.push_back(text.substr(at, end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return args;
  }
  // Enter in the date's field moves on to Allow: whether Allow then has the focus.
  bool enter_to_allow() const {
    xdotool({"key", "Return"});
    return wait_while_running(
        [&] {
          const std::optional<PageElement> allow = page.find("push button", "Allow");
          return allow && allow->focused;
        },
        10s);
  }
  // The first line `terminal` prints that holds `email`'s sign-in code, within 30 s.
  static std::optional<std::string> code_for(LineReader& terminal, const std::string& email) {
    for (const auto end = Clock::now() + 30s;;) {
      const std::optional<std::string> line = terminal.next(end);
      if (!line) return std::nullopt;
      if (auto code = vz::test::printed_code(*line, email)) return code;
    }
  }
  // Whether an element that shows has `words` in its name or text.
  bool page_shows(std::string_view words) const {
    for (const PageElement& element : page.elements()) {
      if (element.name.find(words) != std::string::npos || element.text.find(words) != std::string::npos) return true;
    }
    return false;
  }
  // The visible Vesmor window's X id, or empty.
  static std::string vesmor_window() {
    std::string found = xdotool({"search", "--onlyvisible", "--name", "^Vesmor$"});
    return found.substr(0, found.find('\n'));
  }
  // Whether Vesmor still runs under scripts/run (once it has started).
  bool vesmor_running() const { return !vesmor_processes().empty(); }
  // wait_for on what Vesmor's window shows: it ends early when Vesmor has ended.
  template <class Done>
  bool wait_while_running(Done done, std::chrono::seconds limit) const {
    bool held = false;
    wait_for([&] { return (held = done()) || !vesmor_running(); }, limit);
    return held;
  }
  // Vesmor's log so far and whether it has ended, for a failed step's message.
  std::string vesmor_log() const {
    if (!run) return "";
    return std::string(vesmor_running() ? "\nVesmor runs; its log so far:\n" : "\nVesmor has ended; its log:\n") +
           read_or_empty(home.home() / ".local/state/vesmor/vesmor.log");
  }
  // The page's elements and the screen, for a failed step's message; every thread's stack of
  // Vesmor and the processes it started (the page's among them) is printed before it.
  std::string page_and_screen(const std::string& name) const {
    keep_screen(work.path() / "screen.rgb", name);
    return "\nthe page shows:\n" + page.describe() + vesmor_log() + print_vesmor_stacks();
  }
  std::string print_vesmor_stacks() const {
    if (!run) return "";
    std::vector<pid_t> processes = vesmor_processes();
    if (processes.empty()) return "";
    for (std::size_t i = 0; i < processes.size(); ++i) {
      for (pid_t child : children_of(processes[i])) processes.push_back(child);
    }
    for (pid_t pid : processes) {
      std::printf("the stacks of %s (%d):\n", command_of(pid).c_str(), int(pid));
      vz::test::print_stacks(pid, "run_script_gui");
    }
    return "\n(the stacks of Vesmor's processes are printed above)";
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

  std::optional<vz::test::ProgramLock> lock;  // first in, last out: held until Vesmor has ended
  vz::test::TempHome home;
  vz::test::TempDir work;
  std::unique_ptr<PipeWireSession> session;
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<Child> run;
  std::string window;  // the Vesmor window's X id
  vz::test::PageReader page{VZ_PAGE_ELEMENTS, "vesmor", {}};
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

  ASSERT_TRUE(wait_for(
      [&] {
        window = xdotool({"search", "--onlyvisible", "--name", "^Vesmor$"});
        return !window.empty();
      },
      120s))
      << "no Vesmor window";
  window = window.substr(0, window.find('\n'));

  // The gate puts the focus in its field once the page is there.
  const std::string email = "ada@example.org";
  ASSERT_TRUE(wait_while_running([&] { return page.field_ready(kEmailField); }, 120s))
      << "the gate's field never took the keys" << page_and_screen("scripts-run-no-gate");
  const std::string typed_email = type_into(kEmailField, email, email);
  ASSERT_EQ(typed_email, email) << page_and_screen("scripts-run-email");
  xdotool({"key", "Return"});
  const std::optional<std::string> code = code_for(terminal, email);
  ASSERT_TRUE(code) << "the terminal showed no code; the service's log:\n"
                    << read_or_empty(service_log()) << page_and_screen("scripts-run-no-code");

  // The field becomes the code's once the app has the service's answer (until then it is
  // disabled and takes no keys, though the terminal shows the code already).
  ASSERT_TRUE(wait_while_running([&] { return page.field_ready(kCodeField); }, 30s))
      << "the gate never asked for the code" << page_and_screen("scripts-run-no-code-field");
  xdotool({"windowfocus", "--sync", window});
  xdotool({"type", "--delay", "20", *code});
  ASSERT_TRUE(wait_while_running(
      [&] { return service_logged("vesmor-local-service: POST /api/auth/sign-in/email-otp 200"); }, 30s))
      << read_or_empty(service_log()) << page_and_screen("scripts-run-no-sign-in");

  // A new account has no date of birth: once the app has the account from the service, the page
  // asks for it beside the question about clips and puts the focus in its field. The field shows
  // the digits as a date; its Enter moves on to Allow, which sends it.
  ASSERT_TRUE(wait_while_running([&] { return page.field_ready(kBornField); }, 60s))
      << "the page never asked for the date of birth; the service's log:\n"
      << read_or_empty(service_log()) << page_and_screen("scripts-run-no-born-field");
  const std::string typed_born = type_into(kBornField, "19900517", "1990-05-17");
  ASSERT_EQ(typed_born, "1990-05-17") << page_and_screen("scripts-run-born");
  ASSERT_TRUE(enter_to_allow()) << "Enter in the date's field didn't move on to Allow"
                                << page_and_screen("scripts-run-no-allow");
  xdotool({"key", "Return"});
  ASSERT_TRUE(
      wait_while_running([&] { return service_logged("vesmor-local-service: POST /v1/account/born 200"); }, 30s))
      << read_or_empty(service_log()) << page_and_screen("scripts-run-born-not-sent");

  // The main window shows the video's picture.
  const fs::path raw = work.path() / "screen.rgb";
  const auto backdrop = [&] { return find_pixels(screen(raw), kPictureSideArea, is_backdrop); };
  ASSERT_TRUE(wait_while_running([&] { return backdrop().second > 60'000; }, 90s))
      << "the window shows no camera picture" << page_and_screen("scripts-run-no-picture");
  keep_screen(raw, "scripts-run-local-service");

  // The picture keeps moving with the video: within the video's part of the screen, no 3 s in
  // the next 15 go by without a change.
  const Box picture = backdrop().first;
  std::vector<std::uint8_t> last = crop(screen(raw), picture);
  for (const auto until = Clock::now() + 15s; Clock::now() < until;) {
    const bool moved = wait_for(
        [&] {
          std::vector<std::uint8_t> now = crop(screen(raw), picture);
          const bool differs = now != last;
          last = std::move(now);
          return differs;
        },
        3s);
    if (!moved) keep_screen(raw, "scripts-run-frozen");
    ASSERT_TRUE(moved) << "the main window's picture stopped moving" << vesmor_log();
  }

  // The lips with no look, in the window and at Vesmor Camera, and how much each varies by itself.
  const Box lips_area = on_screen(picture, vz::test::kLipsRegion);
  const std::vector<std::uint8_t> window_off = crop(screen(raw), lips_area);
  const double window_noise = std::abs(redder_by(window_off, crop(screen(raw), lips_area)));
  std::vector<std::vector<std::uint8_t>> camera_off;
  ASSERT_TRUE(wait_for(
      [&] {
        camera_off = camera_lips("vesmor-camera-no-look");
        return camera_off.size() >= 3;
      },
      60s))
      << "Vesmor Camera carried no frames of the video";
  const std::vector<std::uint8_t>& camera_reference = camera_off.back();
  // The camera's tint: the median over a read's frames of the video (a look's change may restart
  // the picture for a frame or two).
  const auto camera_redder = [&](const std::vector<std::vector<std::uint8_t>>& frames) {
    std::vector<double> redder;
    for (const auto& frame : frames) redder.push_back(redder_by(camera_reference, frame));
    return median(redder);
  };
  std::vector<double> camera_variation;
  for (const auto& frame : camera_off) camera_variation.push_back(std::abs(redder_by(camera_reference, frame)));
  const double camera_noise = *std::max_element(camera_variation.begin(), camera_variation.end());

  // The user opens Makeup and clicks the red-lipped preset where the page showed it (a second
  // read of the page can come back empty on a busy machine).
  std::optional<PageElement> preset;
  ASSERT_TRUE(wait_while_running(
      [&] {
        const std::optional<PageElement> tab = page.find("page tab", "Makeup");
        if (tab) click(*tab);
        return wait_for([&] { return (preset = page.find("toggle button", "Statement Lip")).has_value(); }, 2s);
      },
      30s))
      << "the Makeup tab shows no preset" << page_and_screen("scripts-run-no-preset");
  click(*preset);

  // (a) The window's lips get redder than with no look, while the picture shows.
  double window_redder = 0;
  const bool tinted = wait_while_running(
      [&] {
        const std::vector<std::uint8_t> shot = screen(raw);
        window_redder = redder_by(window_off, crop(shot, lips_area));
        return find_pixels(shot, kPictureSideArea, is_backdrop).second > 60'000 &&
               window_redder > std::max(kTintedBy, kTintOverNoise * window_noise);
      },
      60s);
  keep_screen(raw, "scripts-run-look");
  EXPECT_TRUE(tinted) << "the window's lips got redder by " << window_redder << " (by themselves " << window_noise
                      << ")" << page_and_screen("scripts-run-no-look");

  // (b) So do they at Vesmor Camera.
  double camera_tint = 0;
  EXPECT_TRUE(wait_for(
      [&] {
        const std::vector<std::vector<std::uint8_t>> camera_on = camera_lips("vesmor-camera-look");
        camera_tint = camera_on.size() < 3 ? 0 : camera_redder(camera_on);
        return camera_tint > std::max(kTintedBy, kTintOverNoise * camera_noise);
      },
      60s))
      << "Vesmor Camera's lips got redder by " << camera_tint << " (by themselves " << camera_noise << ")";
  std::printf(
      "look: the lips redder by %.2f in the window (by themselves %.2f), by %.2f at Vesmor Camera (by "
      "themselves %.2f)\n",
      window_redder, window_noise, camera_tint, camera_noise);

  // scripts/run again while it runs (the README's relaunch): the new Vesmor ends the running copy,
  // and starts signed in, on the same service address, into the main window rather than the gate.
  const fs::path ports_file = home.home() / ".local/state/vesmor/local-service/run-ports";
  const std::string ports = read_or_empty(ports_file);
  auto again = Child::spawn({VZ_RUN_SCRIPT}, options(vz::core::Stdio::kPipe));
  ASSERT_TRUE(again) << again.error().detail;
  auto first_ended = run->wait_for(180s);
  ASSERT_TRUE(first_ended && first_ended->has_value()) << "the first scripts/run still runs" << vesmor_log();
  EXPECT_EQ((*first_ended)->code, 0);
  run.emplace(std::move(*again));
  LineReader again_terminal(run->stdout_fd());
  std::optional<PageElement> makeup, gate;
  ASSERT_TRUE(wait_while_running(
      [&] {
        makeup = page.find("page tab", "Makeup");
        gate = page.find("entry", kEmailField);
        return makeup || gate;
      },
      120s))
      << "the second run shows neither the main window nor the gate" << page_and_screen("scripts-run-again");
  EXPECT_FALSE(gate) << "run again, scripts/run signed the user out; ports " << ports << " then, "
                     << read_or_empty(ports_file) << " now" << page_and_screen("scripts-run-again-gate");
  EXPECT_EQ(read_or_empty(ports_file), ports) << "the service moved";
  window = vesmor_window();
  pid_t service = 0;
  for (pid_t child : children_of(run->pid())) {
    if (command_of(child).ends_with("/vesmor-local-service")) service = child;
  }
  ASSERT_NE(service, 0);
  const std::vector<pid_t> first_copy = vesmor_processes();
  ASSERT_EQ(first_copy.size(), 1u);

  // Signed out in Settings and in as another account: the data folder is the first account's, so
  // Vesmor relaunches itself. The new copy keeps the service address, scripts/run keeps the
  // service, and the new account, signed in, is asked for its date of birth (no gate, no word of
  // the internet).
  std::optional<PageElement> gear, sign_out;
  ASSERT_TRUE(wait_while_running(
      [&] {
        if ((gear = page.find("toggle button", "Settings"))) click(*gear);
        return wait_for([&] { return (sign_out = page.find("push button", "Sign out")).has_value(); }, 3s);
      },
      30s))
      << "Settings shows no Sign out" << page_and_screen("scripts-run-no-sign-out");
  click(*sign_out);
  ASSERT_TRUE(wait_while_running([&] { return page.field_ready(kEmailField); }, 60s))
      << "signed out, the gate's field never took the keys" << page_and_screen("scripts-run-signed-out");
  const std::string other = "grace@example.org";
  ASSERT_EQ(type_into(kEmailField, other, other), other) << page_and_screen("scripts-run-other-email");
  xdotool({"key", "Return"});
  const std::optional<std::string> other_code = code_for(again_terminal, other);
  ASSERT_TRUE(other_code) << "the terminal showed no code for " << other
                          << page_and_screen("scripts-run-no-other-code");
  ASSERT_TRUE(wait_while_running([&] { return page.field_ready(kCodeField); }, 30s))
      << page_and_screen("scripts-run-no-other-code-field");
  xdotool({"windowfocus", "--sync", window});
  xdotool({"type", "--delay", "20", *other_code});
  pid_t relaunched = 0;
  ASSERT_TRUE(wait_for(
      [&] {
        const std::vector<pid_t> now = vesmor_processes();
        for (pid_t pid : now) {
          if (pid != first_copy[0]) relaunched = pid;
        }
        return relaunched != 0 && std::ranges::find(now, first_copy[0]) == now.end();
      },
      60s))
      << "Vesmor didn't relaunch itself for the other account" << vesmor_log();
  const std::string origin = "http://127.0.0.1:" +
                             read_or_empty(ports_file).substr(0, read_or_empty(ports_file).find(' '));
  const std::vector<std::string> args = arguments_of(relaunched);
  EXPECT_NE(std::ranges::search(args, std::vector<std::string>{"--service", origin}).begin(), args.end())
      << "the relaunched copy's arguments lost the service: "
      << read_or_empty("/proc/" + std::to_string(relaunched) + "/cmdline");
  ASSERT_TRUE(wait_while_running([&] { return page.field_ready(kBornField); }, 120s))
      << "the other account, signed in, was never asked for its date of birth"
      << page_and_screen("scripts-run-relaunched");
  EXPECT_FALSE(page_shows("reach the internet")) << page_and_screen("scripts-run-relaunched-offline");
  EXPECT_EQ(kill(service, 0), 0) << "scripts/run stopped the service while the relaunched copy runs";
  auto still = run->try_wait();
  ASSERT_TRUE(still);
  EXPECT_FALSE(still->has_value()) << "scripts/run ended with the first copy";
  window = vesmor_window();

  // The service ends: the terminal says so, and the page tells the date's failure as the local
  // service's, not the internet's.
  ASSERT_EQ(kill(service, SIGKILL), 0);
  std::optional<std::string> notice;
  for (const auto end = Clock::now() + 20s; !notice;) {
    const std::optional<std::string> line = again_terminal.next(end);
    if (!line) break;
    if (line->starts_with("run: the local service has stopped")) notice = line;
  }
  EXPECT_TRUE(notice) << "the terminal didn't say that the service stopped";
  ASSERT_EQ(type_into(kBornField, "19850304", "1985-03-04"), "1985-03-04") << page_and_screen("scripts-run-other-born");
  ASSERT_TRUE(enter_to_allow()) << page_and_screen("scripts-run-other-no-allow");
  xdotool({"key", "Return"});
  EXPECT_TRUE(wait_while_running([&] { return page_shows("Vesmor's local service isn't running."); }, 30s))
      << "the page didn't say the local service isn't running" << page_and_screen("scripts-run-service-down");
  keep_screen(raw, "scripts-run-service-down");

  // The relaunched Vesmor's end ends scripts/run.
  ASSERT_EQ(kill(relaunched, SIGTERM), 0);
  auto ended = run->wait_for(60s);
  ASSERT_TRUE(ended && ended->has_value()) << "scripts/run is still running";
  EXPECT_EQ((*ended)->code, 0);
  EXPECT_TRUE(camera->kill_and_wait(SIGTERM));
}

}  // namespace
