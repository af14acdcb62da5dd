#include "vz/app/state/onboard.h"

namespace vz::app {

std::string_view pane_word(OnboardPane pane) { return pane == OnboardPane::capture ? "capture" : "done"; }
std::string_view routine_word(OnboardRoutine routine) {
  return routine == OnboardRoutine::guided ? "guided" : "onboard";
}
std::string_view end_word(OnboardEnd end) { return end == OnboardEnd::done ? "done" : "stopped"; }
std::string_view redo_word(RedoStep step) {
  switch (step) {
    case RedoStep::idle: return "idle";
    case RedoStep::asking: return "asking";
    case RedoStep::recording: return "recording";
    case RedoStep::failed: return "failed";
  }
  return "idle";
}

std::optional<OnboardPane> read_onboard_pane(std::string_view word, std::string* error) {
  if (word == "capture") return OnboardPane::capture;
  if (word == "framing" || word == "narrow" || word == "done" || word == "look") {
    return OnboardPane::done;
  }
  if (error) {
    *error = "unknown variant `" + std::string(word) +
             "`, expected one of `capture`, `framing`, `narrow`, `done`, `look`";
  }
  return std::nullopt;
}

}  // namespace vz::app
