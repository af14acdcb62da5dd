#include "standin/calls.h"

namespace vz::app {

CallStore CallStore::load(const std::filesystem::path& data) {
  CallStore store;
  store.data_ = data;
  return store;
}

bool CallStore::end_open_call() {
  const bool was_open = open_;
  open_ = false;
  return was_open;
}

void CallStore::save() {}

CallLog& call_log() {
  static CallLog log;
  return log;
}

// The recorder's segment end (keep flag), through the backend's shot switch.
void end_capture_segment(vz::backend::Backend& backend, bool keep) { backend.set_shot_active(keep); }

}  // namespace vz::app
