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

void end_capture_segment(vz::backend::Backend&, bool) {}

}  // namespace vz::app
