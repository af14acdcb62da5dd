#pragma once
// The guided recording's run record, as the app state keeps it, shows it and stores it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vz::app {

enum class OnboardPane : std::uint8_t { kCapture, kDone };
enum class OnboardRoutine : std::uint8_t { kOnboard, kGuided };
enum class OnboardEnd : std::uint8_t { kStopped, kDone };

struct OnboardSend {
  std::uint64_t sent = 0;
  std::uint64_t total = 0;
  std::optional<double> eta_s;
  bool operator==(const OnboardSend&) const = default;
};

struct Onboard {
  OnboardPane pane = OnboardPane::kDone;
  OnboardRoutine routine = OnboardRoutine::kOnboard;
  std::vector<std::string> shots;
  std::uint64_t next = 0;
  bool cut = false;
  bool recording = false;
  double speed = 0.0;
  std::optional<OnboardEnd> ended;
  bool uploading = false;
  std::optional<OnboardSend> send;
  bool recorded = false;
  std::vector<std::string> bins;
  bool was_paused = false;
  bool fill = false;
  std::optional<std::string> fill_light;
  bool eyes = false;
  std::optional<std::string> refused;
  // The `ended` of the run before an eye run opened, restored when it closes; never written.
  std::optional<OnboardEnd> resume_ended;
  bool operator==(const Onboard&) const = default;
};

// A requested re-recording of the hair footage.
enum class RedoStep : std::uint8_t { kIdle, kAsking, kRecording, kFailed };
struct Redo {
  RedoStep step = RedoStep::kIdle;
  std::optional<std::string> error;
  bool operator==(const Redo&) const = default;
};

std::string_view pane_word(OnboardPane pane);
std::string_view routine_word(OnboardRoutine routine);
std::string_view end_word(OnboardEnd end);
std::string_view redo_word(RedoStep step);

// "capture" gives the capture pane; "framing", "narrow", "done" and "look" the done pane; any
// other word is an error naming the five words.
std::optional<OnboardPane> read_onboard_pane(std::string_view word, std::string* error = nullptr);

}  // namespace vz::app
