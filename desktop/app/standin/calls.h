#pragma once
// The call log of the call handling and the recorder's end-of-segment message, as the Exit event
// uses them. The call watcher fills the log in when it lands; until then no call is ever open.
#include <filesystem>
#include <mutex>
#include <optional>

#include "vz/backend/backend.h"

namespace vz::app {

class CallStore {
 public:
  // The log of the data folder; one that can't be read counts as empty.
  static CallStore load(const std::filesystem::path& data);
  // Ends the call still open, if any; true when that changed the log.
  bool end_open_call();
  // Writes the log back to the data folder.
  void save();

 private:
  std::filesystem::path data_;
  bool open_ = false;
};

// The process's call log, loaded on first use, behind its lock.
struct CallLog {
  std::mutex mutex;
  std::optional<CallStore> store;
};
CallLog& call_log();

// Ends the recorder's current capture segment, keeping it only when `keep` (and it qualifies).
void end_capture_segment(vz::backend::Backend& backend, bool keep);

}  // namespace vz::app
