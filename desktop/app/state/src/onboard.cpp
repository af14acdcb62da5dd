#include "vz/app/state/onboard.h"

namespace vz::app {

std::string_view pane_word(OnboardPane pane) { return pane == OnboardPane::kCapture ? "capture" : "done"; }
std::string_view routine_word(OnboardRoutine routine) {
  return routine == OnboardRoutine::kGuided ? "guided" : "onboard";
}
std::string_view end_word(OnboardEnd end) { return end == OnboardEnd::kDone ? "done" : "stopped"; }
std::string_view redo_word(RedoStep step) {
  switch (step) {
    case RedoStep::kIdle: return "idle";
    case RedoStep::kAsking: return "asking";
    case RedoStep::kRecording: return "recording";
    case RedoStep::kFailed: return "failed";
  }
  return "idle";
}

std::optional<OnboardPane> read_onboard_pane(std::string_view word, std::string* error) {
  if (word == "capture") return OnboardPane::kCapture;
  if (word == "framing" || word == "narrow" || word == "done" || word == "look") {
    return OnboardPane::kDone;
  }
  if (error) {
    *error = "unknown variant `" + std::string(word) +
             "`, expected one of `capture`, `framing`, `narrow`, `done`, `look`";
  }
  return std::nullopt;
}

}  // namespace vz::app
