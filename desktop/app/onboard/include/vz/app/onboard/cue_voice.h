#pragma once
// The voice of the guided recording: one speaker at a time, cue lines always heard at once,
// coaching lines dropped when they would talk over something, everything silenced at once. Lines
// are spoken from recorded clips when every sentence has one, else by the speech synthesiser; the
// shutter sound plays beside them. Every program is a child reaped by a thread of ours.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vz/core/process.h"

namespace vz::app {

// The programs started, by name (looked up in PATH).
struct CuePrograms {
  std::string speech = "espeak-ng";
  std::string player = "play";  // sox
};

struct CueVoiceOptions {
  std::vector<std::pair<std::string, std::filesystem::path>> clips;  // sentence key -> clip file
  std::string lang = "en";
  CuePrograms programs;
  std::optional<std::filesystem::path> shutter;  // none: no shutter sound
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

// The keys of a line's sentences: lower case, runs of letters and numbers joined by one space.
std::vector<std::string> sentence_keys(std::string_view text);
// The synthesiser's voice for an interface language.
std::string_view speech_voice(std::string_view lang);
// The synthesiser's command line; `voices` is its voice listing (empty: no "-v").
std::vector<std::string> speech_argv(const CuePrograms& programs, std::string_view lang, std::string_view voices,
                                     std::string_view text);
// The player's command line for a file at a volume ("1", "0.6").
std::vector<std::string> play_argv(const CuePrograms& programs, const std::filesystem::path& file, float volume);

class CueVoice : public std::enable_shared_from_this<CueVoice> {
 public:
  static std::shared_ptr<CueVoice> create(CueVoiceOptions options);

  // Speaks a line; returns at once. Nothing is reported: a failure only means nothing is heard.
  void speak(std::string_view text, bool cue);
  // Silences the line being spoken and any clips still to come.
  void stop_speaking();
  // Plays the shutter sound over whatever is being spoken.
  void play_shutter();

  const std::vector<std::pair<std::string, std::filesystem::path>>& clips() const { return options_.clips; }
  const std::string& lang() const { return options_.lang; }
  // A child is in the slot and has not been seen to end.
  bool speaking();
  // Threads of ours still running (reapers, clip players, shutter waiters).
  int threads_alive() const { return threads_.load(); }

 private:
  explicit CueVoice(CueVoiceOptions options) : options_(std::move(options)) {}
  struct Slot {
    std::optional<vz::core::Child> child;
    bool exited = false;
  };
  // Whether the slot's child still runs, reaping it once it has ended.
  static bool running(Slot& slot);
  static void empty_slot(Slot& slot);
  // Speaks a line, or drops it; the slot mutex is taken.
  void start_line(std::string_view text, bool cue);
  // Starts the reaper unless one runs already (it watches every child put in the slot); the slot
  // mutex is held.
  void start_reaper();
  void start_clip_player(std::vector<std::filesystem::path> files, std::uint64_t gen);
  std::optional<vz::core::Child> play(const std::filesystem::path& file, float volume);
  const std::string& installed_voices();

  CueVoiceOptions options_;
  std::mutex slot_mutex_;
  Slot slot_;
  bool reaper_running_ = false;  // under slot_mutex_
  std::atomic<std::uint64_t> gen_a_{0};
  std::atomic<std::uint64_t> gen_b_{0};
  std::mutex times_mutex_;
  std::optional<std::chrono::steady_clock::time_point> last_cue_, last_line_;
  std::once_flag voices_once_;
  std::string voices_;
  std::atomic<int> threads_{0};
};

}  // namespace vz::app
