#include "road.h"

#include <signal.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "vz/core/json.h"
#include "vz/test/temp_dir.h"

namespace vz::road {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string read_or_empty(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::expected<std::unique_ptr<Road>, std::string> Road::start(const RoadParts& parts) {
  std::unique_ptr<Road> road(new Road());
  road->parts_ = parts;
  auto session = camera::test::PipeWireSession::start(true);
  if (!session) return std::unexpected("the PipeWire session: " + session.error());
  road->session_ = std::move(*session);
  road->env_ = road->session_->env();
  std::string home;
  for (const auto& [name, value] : road->env_) {
    if (name == "HOME") home = value;
  }
  road->home_ = home;
  const fs::path bin = road->home_ / "test-bin";
  fs::create_directories(bin);
  fs::copy_file(parts.systemctl, bin / "systemctl");
  road->units_state_ = road->session_->runtime_dir() / "fake-systemd";
  road->data_ = road->home_ / ".local/share/com.vesmor.desktop";
  road->app_out_ = road->home_ / "vesmor.out";
  const char* path = std::getenv("PATH");
  road->env_.emplace_back("XDG_DATA_HOME", (road->home_ / ".local/share").string());
  road->env_.emplace_back("XDG_CACHE_HOME", (road->home_ / ".cache").string());
  road->env_.emplace_back("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
  road->env_.emplace_back("VZ_FAKE_SYSTEMD_STATE", road->units_state_.string());
  road->env_.emplace_back("VZ_FAKE_SYSTEMD_OWNER", std::to_string(getpid()));

  // Installed as a user installs it.
  core::SpawnOptions options;
  options.env = road->env_;
  core::CaptureLimits limits;
  limits.time_limit = 120s;
  limits.max_output_bytes = 1 << 20;
  auto installed = core::run_capture({parts.install_user.string(), parts.build_dir.string()}, {}, limits, options);
  if (!installed) return std::unexpected("install-user: " + installed.error().detail);
  if (!installed->status.success()) return std::unexpected("install-user failed: " + installed->err);
  if (!fs::exists(road->home_ / ".local/bin/vesmor"))
    return std::unexpected(std::string("install-user left no vesmor"));

  if (auto made = road->make_video(); !made) return std::unexpected(made.error());
  if (auto made = road->make_audio_devices(); !made) return std::unexpected(made.error());
  // The installed stand-in of the service, on free ports of 127.0.0.1, its state in the home.
  auto service = test::LocalService::start(
      {road->home_ / ".local/share/vesmor/app/current/bin/vesmor-local-service", {}, 0, 0, road->env_});
  if (!service) return std::unexpected(service.error());
  road->service_ = std::move(*service);
  return road;
}

Road::~Road() {
  stop_watch();
  stop_app();
  stop_units();
  service_.reset();
  players_.clear();
  mic_player_.reset();
  devices_.clear();
}

void Road::write_tone(const fs::path& file, double hz, double seconds) { write_tone(file, hz, seconds, {}); }

void Road::write_tone(const fs::path& file, double hz, double seconds, const std::vector<double>& on_off_s) {
  const std::uint32_t rate = 48000;
  const auto count = static_cast<std::uint32_t>(seconds * rate);
  std::ofstream out(file, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + count * 2);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(count * 2);
  std::vector<std::int16_t> samples(count);
  double period_s = 0;
  for (double s : on_off_s) period_s += s;
  for (std::uint32_t i = 0; i < count; ++i) {
    bool on = true;
    if (period_s > 0) {
      double at = std::fmod(static_cast<double>(i) / rate, period_s);
      for (std::size_t k = 0; k < on_off_s.size(); ++k) {
        if (at < on_off_s[k]) {
          on = k % 2 == 0;
          break;
        }
        at -= on_off_s[k];
      }
    }
    if (on) samples[i] = static_cast<std::int16_t>(0.4 * 32767 * std::sin(2 * M_PI * hz * i / rate));
  }
  out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
}

std::expected<core::Captured, std::string> Road::run(const std::vector<std::string>& argv,
                                                     std::chrono::milliseconds limit) {
  core::SpawnOptions options;
  options.env = env_;
  core::CaptureLimits limits;
  limits.time_limit = limit;
  limits.max_output_bytes = 16 << 20;
  auto ran = core::run_capture(argv, {}, limits, options);
  if (!ran) return std::unexpected(argv.front() + ": " + ran.error().detail);
  return std::move(*ran);
}

std::expected<core::Child, std::string> Road::spawn_quiet(const std::vector<std::string>& argv) const {
  core::SpawnOptions options;
  options.env = env_;
  options.stdout_mode = core::Stdio::kNull;
  options.stderr_mode = core::Stdio::kNull;
  auto child = core::Child::spawn(argv, options);
  if (!child) return std::unexpected(argv.front() + ": " + child.error().detail);
  return std::move(*child);
}

std::expected<void, std::string> Road::start_player(const std::vector<std::string>& argv) {
  auto child = spawn_quiet(argv);
  if (!child) return std::unexpected(child.error());
  players_.push_back(std::move(*child));
  return {};
}

std::expected<void, std::string> Road::play_at_mic(const fs::path& file) {
  mic_player_.reset();
  auto play = spawn_quiet({"pw-play", "--target", "road_mic_in", file.string()});
  if (!play) return std::unexpected(play.error());
  mic_player_ = std::move(*play);
  return {};
}

std::expected<void, std::string> Road::make_audio_devices() {
  auto ok = [&](const std::vector<std::string>& argv) {
    auto ran = run(argv, 10s);
    return ran && ran->status.success();
  };
  if (!ok({"pw-cli", "create-node", "adapter",
           "{ factory.name=support.null-audio-sink node.name=road_speakers node.description=\"Speakers\" "
           "media.class=Audio/Sink audio.position=[FL FR] object.linger=true }"})) {
    return std::unexpected(std::string("pw-cli made no speakers"));
  }
  auto loopback = spawn_quiet(
      {"pw-loopback", "-m", "[FL]", "--capture-props=media.class=Audio/Sink node.name=road_mic_in audio.position=[FL]",
       "--playback-props=media.class=Audio/Source node.name=road_mic node.description=\"Microphone\" "
       "audio.position=[FL]"});
  if (!loopback) return std::unexpected(loopback.error());
  devices_.push_back(std::move(*loopback));
  if (!wait_for([&] { return ok({"pw-cli", "info", "road_mic_in"}); }, 20s)) {
    return std::unexpected(std::string("pw-loopback made no microphone"));
  }
  const fs::path tone = home_ / "mic-tone.wav";
  write_tone(tone, kMicToneHz, 240);
  if (auto playing = play_at_mic(tone); !playing) return playing;
  // The defaults go into WirePlumber's metadata once it has made it: set until WirePlumber has
  // chosen them. It reads a configured default only when it is typed as JSON.
  auto chosen = [&] {
    auto shown = run({"pw-metadata", "0"}, 10s);
    return shown && shown->status.success() &&
           shown->out.find("key:'default.audio.sink' value:'{\"name\":\"road_speakers\"}'") != std::string::npos &&
           shown->out.find("key:'default.audio.source' value:'{\"name\":\"road_mic\"}'") != std::string::npos;
  };
  if (!wait_for(
          [&] {
            if (chosen()) return true;
            (void)ok({"pw-metadata", "0", "default.configured.audio.sink", "{ \"name\": \"road_speakers\" }",
                      "Spa:String:JSON"});
            (void)ok({"pw-metadata", "0", "default.configured.audio.source", "{ \"name\": \"road_mic\" }",
                      "Spa:String:JSON"});
            return false;
          },
          20s) &&
      !chosen()) {
    return std::unexpected(std::string("WirePlumber took no default devices"));
  }
  return {};
}

std::expected<void, std::string> Road::make_video() {
  auto made = test::make_face_video(home_, kVideoFrames);
  if (!made) return std::unexpected(made.error());
  video_ = made->video;
  reference_ = made->reference;
  return {};
}

std::expected<std::string, std::string> Road::commands(const std::vector<std::string>& lines) {
  if (app_) return std::unexpected(std::string("the command driver runs only while the program is stopped"));
  std::string input;
  for (const auto& line : lines) input += line + "\n";
  core::SpawnOptions options;
  options.env = env_;
  core::CaptureLimits limits;
  limits.time_limit = 60s;
  limits.max_output_bytes = 16 << 20;
  auto ran = core::run_capture({parts_.vzcmd.string(), "--data", data_.string(), "--cloud", service_url()}, input,
                               limits, options);
  if (!ran) return std::unexpected("vzcmd: " + ran.error().detail);
  if (!ran->status.success())
    return std::unexpected("vzcmd exit " + std::to_string(ran->status.code) + ": " + ran->err);
  return ran->out;
}

std::expected<std::unique_ptr<CommandSession>, std::string> Road::open_commands() {
  if (app_) return std::unexpected(std::string("the command driver runs only while the program is stopped"));
  return CommandSession::start({parts_.vzcmd.string(), "--data", data_.string(), "--cloud", service_url()}, env_);
}

std::expected<std::string, std::string> Road::sign_in(const std::string& email) {
  // Each answer comes in its own time, so the code is asked for in a session of its own.
  auto sent = commands({R"({"cmd":"send_code","args":{"email":")" + email + R"("}})"});
  if (!sent) return sent;
  if (sent->find(R"({"cmd":"send_code","ok":null})") == std::string::npos)
    return std::unexpected("send_code: " + *sent);
  auto code = service_->code_for(email, 10s);
  if (!code) return std::unexpected(code.error());
  return commands({R"({"cmd":"sign_in","args":{"email":")" + email + R"(","code":")" + *code + R"("}})"});
}

std::vector<std::string> Road::look_commands(bool look_on) {
  return {
      R"({"cmd":"set_born","args":{"born":"1990-04-01"}})",
      R"({"cmd":"set_improve","args":{"on":false}})",
      R"({"cmd":"set_slider","args":{"id":"makeup.lips.shade","value":"red"}})",
      R"({"cmd":"set_slider","args":{"id":"makeup.lips.amount","value":100}})",
      R"({"cmd":"set_slider","args":{"id":"makeup.blush.shade","value":"berry"}})",
      R"({"cmd":"set_slider","args":{"id":"makeup.blush.amount","value":100}})",
      std::string(R"({"cmd":"set_enabled","args":{"enabled":)") + (look_on ? "true" : "false") + "}}",
      R"({"cmd":"edit_voice","args":{"edits":{"voice.pitch":100}}})",
  };
}

std::expected<void, std::string> Road::choose_video_camera() {
  const fs::path file = data_ / "settings.json";
  core::Json settings = core::Json::object();
  if (fs::exists(file)) {
    settings = core::Json::parse(read_or_empty(file), nullptr, false);
    if (settings.is_discarded() || !settings.is_object()) return std::unexpected("settings.json doesn't read as JSON");
  }
  settings["camera"] = "file:" + video_.string();
  test::write_text(file, settings.dump(2));
  return {};
}

std::expected<void, std::string> Road::start_app(const std::vector<std::string>& extra) {
  if (app_) return std::unexpected(std::string("vesmor already runs"));
  std::vector<std::string> argv{(home_ / ".local/bin/vesmor").string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  core::SpawnOptions options;
  options.env = env_;
  options.stdout_mode = core::Stdio::kNull;
  options.stderr_mode = core::Stdio::kNull;  // its log is the file under XDG_STATE_HOME
  auto child = core::Child::spawn(argv, options);
  if (!child) return std::unexpected("vesmor: " + child.error().detail);
  app_ = std::move(*child);
  return {};
}

void Road::stop_app() {
  if (!app_) return;
  (void)app_->kill_and_wait(SIGTERM, 10s);
  app_.reset();
}

bool Road::app_running() {
  if (!app_) return false;
  auto state = app_->try_wait();
  return state && !state->has_value();
}

std::string Road::units_log() const {
  std::string text;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(units_state_, ec)) {
    if (entry.path().extension() != ".log") continue;
    const std::string content = read_or_empty(entry.path());
    text += "-- " + entry.path().filename().string() + "\n" +
            content.substr(content.size() > 3000 ? content.size() - 3000 : 0);
  }
  return text;
}

std::string Road::app_log() const { return read_or_empty(home_ / ".local/state/vesmor/vesmor.log"); }

namespace {

// The frames in vcam-read's output.
std::vector<SeenFrame> parse_frames(const std::string& out) {
  std::vector<SeenFrame> frames;
  static const std::regex line(R"(^frame \d+ BGRA \d+x\d+ .* code=(\d+) at=(\d+) mad=([0-9.]+) red=(-?[0-9.]+)$)");
  std::istringstream lines(out);
  for (std::string text; std::getline(lines, text);) {
    std::smatch m;
    if (!std::regex_match(text, m, line)) continue;
    frames.push_back({std::stol(m[1]), std::stod(m[3]), std::stod(m[4]), std::stoll(m[2])});
  }
  return frames;
}

}  // namespace

std::expected<void, std::string> Road::start_watch() {
  stop_watch();
  watch_file_ = home_ / "watched.txt";
  std::error_code ec;
  fs::remove(watch_file_, ec);
  // Its own process group, ended as a whole; each read ends by itself within a minute, and the loop
  // ends once the test is gone.
  const std::string loop =
      "while kill -0 \"$1\" 2>/dev/null; do \"$2\" --format 1 --frames 0 --timeout-ms 60000 --code --region \"$3\" "
      "--reference \"$4\" >>\"$5\" 2>/dev/null; sleep 0.1; done";
  core::SpawnOptions options;
  options.env = env_;
  options.stdout_mode = core::Stdio::kNull;
  options.stderr_mode = core::Stdio::kNull;
  auto child =
      core::Child::spawn({"setsid", "bash", "-c", loop, "watch", std::to_string(getpid()), parts_.vcam_read.string(),
                          test::face_region_text(), reference_.string(), watch_file_.string()},
                         options);
  if (!child) return std::unexpected("the watching call program: " + child.error().detail);
  watch_ = std::move(*child);
  return {};
}

std::vector<SeenFrame> Road::watched() const { return parse_frames(read_or_empty(watch_file_)); }

void Road::stop_watch() {
  if (!watch_) return;
  kill(-watch_->pid(), SIGTERM);
  (void)watch_->kill_and_wait(SIGTERM, 2s);
  kill(-watch_->pid(), SIGKILL);
  watch_.reset();
}

std::expected<std::vector<SeenFrame>, std::string> Road::read_frames(long count, std::chrono::milliseconds limit) {
  const std::string region = test::face_region_text();
  core::SpawnOptions options;
  options.env = env_;
  core::CaptureLimits limits;
  limits.time_limit = limit + 5s;
  limits.max_output_bytes = 4 << 20;
  auto ran = core::run_capture({parts_.vcam_read.string(), "--format", "1", "--frames", std::to_string(count),
                                "--timeout-ms", std::to_string(limit.count()), "--code", "--region", region,
                                "--reference", reference_.string()},
                               {}, limits, options);
  if (!ran) return std::unexpected("vcam-read: " + ran.error().detail);
  std::vector<SeenFrame> frames = parse_frames(ran->out);
  last_error_ = ran->err;
  if (!ran->status.success()) {
    return std::unexpected("vcam-read got " + std::to_string(frames.size()) + " frames: " + ran->err);
  }
  return frames;
}

std::optional<pid_t> Road::unit_process(const std::string& unit, const std::string& name) const {
  const std::string group = read_or_empty(units_state_ / (unit + ".pid"));
  if (group.empty()) return std::nullopt;
  const long pgid = std::strtol(group.c_str(), nullptr, 10);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_or_empty(entry.path() / "stat");
    // pid (comm) state ppid pgrp ...
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    if (stat.substr(open + 1, close - open - 1) != name.substr(0, 15)) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    long ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    if (pgrp == pgid && state != "Z") return static_cast<pid_t>(std::stol(pid));
  }
  return std::nullopt;
}

std::optional<pid_t> Road::video_reader() const {
  std::error_code ec;
  std::optional<pid_t> newest;
  std::optional<long long> newest_start;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = read_or_empty(entry.path() / "cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (!cmdline.starts_with("ffmpeg ") || cmdline.find(" -i file:" + video_.string() + " ") == std::string::npos)
      continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    const std::optional<long long> started = process_start_ns(pid);
    if (started && (!newest_start || *started > *newest_start)) {
      newest = pid;
      newest_start = started;
    }
  }
  return newest;
}

std::unique_ptr<ReaderEmissions> Road::watch_video_reader() const {
  return std::make_unique<ReaderEmissions>([this] { return video_reader(); },
                                           static_cast<std::uint64_t>(kVideoWidth) * kVideoHeight * 3);
}

bool Road::unit_running(const std::string& unit) const {
  const std::string group = read_or_empty(units_state_ / (unit + ".pid"));
  if (group.empty()) return false;
  return kill(-static_cast<pid_t>(std::strtol(group.c_str(), nullptr, 10)), 0) == 0;
}

void Road::stop_units() {
  std::error_code ec;
  std::vector<pid_t> groups;
  for (const auto& entry : fs::directory_iterator(units_state_, ec)) {
    if (entry.path().extension() != ".pid") continue;
    const long pgid = std::strtol(read_or_empty(entry.path()).c_str(), nullptr, 10);
    if (pgid > 1) groups.push_back(static_cast<pid_t>(pgid));
  }
  for (pid_t group : groups) kill(-group, SIGTERM);
  wait_for(
      [&] {
        for (pid_t group : groups) {
          if (kill(-group, 0) == 0) return false;
        }
        return true;
      },
      3s);
  for (pid_t group : groups) kill(-group, SIGKILL);
}

}  // namespace vz::road
