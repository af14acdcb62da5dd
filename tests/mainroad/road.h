#pragma once
// The main road as a user takes it, as a fixture: a fresh home with its own XDG folders, Vesmor
// installed into it by scripts/install-user, a private D-Bus, PipeWire and WirePlumber, the
// installed local service on loopback (the cloud service's stand-in), a stand-in `systemctl` on PATH that runs the user
// units the program writes, a camera video of a face whose frames carry their number, and the installed vesmor started
// under the test's X server. Every process it starts is ended when it goes, also after a failed check; each wait has a
// deadline. One thread uses a Road.
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "command_session.h"
#include "pipewire_session.h"
#include "reader_emissions.h"
#include "vz/core/process.h"
#include "vz/test/face_video.h"
#include "vz/test/local_service.h"

namespace vz::road {

using Clock = std::chrono::steady_clock;

// Where the build put what the road uses.
struct RoadParts {
  std::filesystem::path build_dir;     // installed with scripts/install-user
  std::filesystem::path install_user;  // scripts/install-user
  std::filesystem::path systemctl;     // the stand-in
  std::filesystem::path vzcmd;         // the command driver
  std::filesystem::path vcam_read;     // the call program's stand-in
};

// The face video: 1280 x 720 at 30 fps, a still face with the frame number in its top strip.
inline constexpr int kVideoFrames = 600;
inline constexpr int kVideoWidth = test::kFaceVideoWidth;
inline constexpr int kVideoHeight = test::kFaceVideoHeight;
// The part of the face the look's lips and blush change (mouth and cheeks) in the video.
using test::kFaceRegion;
// The tone the user's microphone hears.
inline constexpr double kMicToneHz = 220;

// One frame that the consumer printed.
struct SeenFrame {
  long code = -1;       // the number the video frame carried
  double mad = 0;       // mean absolute difference from the source in the face area
  double red = 0;       // mean change of red there
  long long at_ns = 0;  // when it arrived, CLOCK_BOOTTIME
};

class Road {
 public:
  // Builds the home, installs Vesmor and starts the session and the service. The error says
  // which step failed.
  [[nodiscard]] static std::expected<std::unique_ptr<Road>, std::string> start(const RoadParts& parts);
  ~Road();

  // One session of the command layer on the program's data folder, signed in to the stand-in
  // service; its output, or what failed. Only while the program is not running.
  [[nodiscard]] std::expected<std::string, std::string> commands(const std::vector<std::string>& lines);

  // The same, kept open to be talked to call by call (see command_session.h).
  [[nodiscard]] std::expected<std::unique_ptr<CommandSession>, std::string> open_commands();

  // Signs in through the command layer with an e-mail code: the code the service printed for the
  // address. The output of the session that signed in, or what failed.
  [[nodiscard]] std::expected<std::string, std::string> sign_in(const std::string& email);
  // The command lines of the user's choices: the account's date of birth, no saving, a look with lips and
  // blush, on or off, and the voice six semitones up (pitch +100).
  static std::vector<std::string> look_commands(bool look_on);
  // Writes the face video as the camera into the program's settings file.
  [[nodiscard]] std::expected<void, std::string> choose_video_camera();

  // Starts the installed vesmor; `extra` goes on its command line.
  [[nodiscard]] std::expected<void, std::string> start_app(const std::vector<std::string>& extra = {});
  // Ends it as the system does (SIGTERM), SIGKILL after a grace.
  void stop_app();
  bool app_running();

  // Reads `count` frames of Vesmor Camera (BGRA 1280 x 720) with at most `limit` for all of them.
  [[nodiscard]] std::expected<std::vector<SeenFrame>, std::string> read_frames(long count,
                                                                               std::chrono::milliseconds limit);

  // Runs a program of the session (pw-cli, pw-record, …) to its end, at most `limit`.
  [[nodiscard]] std::expected<core::Captured, std::string> run(const std::vector<std::string>& argv,
                                                               std::chrono::milliseconds limit);
  // Starts a program of the session that runs until the road ends or `stop_player`.
  [[nodiscard]] std::expected<void, std::string> start_player(const std::vector<std::string>& argv);
  void stop_players() { players_.clear(); }
  // Writes a mono 48 kHz 16-bit WAV file of a sine of `hz` at 0.4 of full scale.
  static void write_tone(const std::filesystem::path& file, double hz, double seconds);
  // The same, with the sine on and off for these lengths in turn (on first).
  static void write_tone(const std::filesystem::path& file, double hz, double seconds,
                         const std::vector<double>& on_off_s);
  // The user's microphone hears this WAV file from now on instead of the tone.
  [[nodiscard]] std::expected<void, std::string> play_at_mic(const std::filesystem::path& file);

  // A call program that keeps reading Vesmor Camera and reconnects when it goes away, as a call
  // does; watched() gives every frame it got since start_watch(), oldest first.
  [[nodiscard]] std::expected<void, std::string> start_watch();
  std::vector<SeenFrame> watched() const;
  void stop_watch();

  // The program's reader of the video file (an ffmpeg child, paced at the video's rate), if one runs.
  std::optional<pid_t> video_reader() const;
  // A watch of when that reader hands each frame on (the camera's capture of it), from now on.
  std::unique_ptr<ReaderEmissions> watch_video_reader() const;

  // The pid of a running program of that name inside one of the stand-in's units.
  std::optional<pid_t> unit_process(const std::string& unit, const std::string& name) const;
  // Whether the stand-in was asked to start `unit` (its enable or start call), and is running it.
  bool unit_running(const std::string& unit) const;

  // The program's log and data folder, the session's environment.
  std::string app_log() const;
  // The stand-in systemctl's calls and what the units printed.
  std::string units_log() const;
  std::filesystem::path data_dir() const { return data_; }
  const camera::test::Env& env() const { return env_; }
  std::filesystem::path home() const { return home_; }
  std::filesystem::path video() const { return video_; }
  std::string service_url() const { return service_ ? service_->origin() : std::string(); }
  std::string last_error() const { return last_error_; }

 private:
  Road() = default;
  std::expected<void, std::string> make_video();
  // A program of the session, its output thrown away.
  std::expected<core::Child, std::string> spawn_quiet(const std::vector<std::string>& argv) const;
  // The user's microphone (a source playing a 220 Hz tone) and speakers (a null sink), made the
  // defaults, as a desktop has them.
  std::expected<void, std::string> make_audio_devices();
  void stop_units();

  RoadParts parts_;
  std::unique_ptr<camera::test::PipeWireSession> session_;
  std::unique_ptr<test::LocalService> service_;
  camera::test::Env env_;
  std::filesystem::path home_;
  std::filesystem::path data_;
  std::filesystem::path units_state_;
  std::filesystem::path video_;
  std::filesystem::path reference_;
  std::filesystem::path app_out_;
  std::optional<core::Child> app_;
  std::vector<core::Child> devices_;
  std::optional<core::Child> mic_player_;
  std::vector<core::Child> players_;
  std::optional<core::Child> watch_;
  std::filesystem::path watch_file_;
  std::string last_error_;
};

// Polls `ready` every 50 ms until it holds or `limit` passes; whether it held.
template <class Ready>
bool wait_for(Ready ready, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // between checks of other processes
  }
  return ready();
}

}  // namespace vz::road
