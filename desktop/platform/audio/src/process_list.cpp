#include "vz/audio/process_list.h"

namespace vz::audio {

std::optional<std::string> next_input_process(InputProcessCursor& cursor) {
  while (cursor.next < cursor.objects.size()) {
    const uint32_t object = cursor.objects[cursor.next++];
    const std::optional<bool> running = cursor.list.running_input(object);
    if (!running || !*running) continue;
    // A failed pid read does not exclude the process.
    const std::optional<pid_t> pid = cursor.list.pid(object);
    if (pid && *pid == cursor.own_pid) continue;
    std::optional<std::string> id = cursor.list.bundle_id(object);
    if (id && !id->empty()) return id;
  }
  return std::nullopt;
}

}  // namespace vz::audio
