#pragma once
// Other processes that run audio input: the host's list of audio client processes and the walk
// that yields, one at a time, the id of each one other than ours whose capture is running.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vz::audio {

// The host's view of its audio client processes. Every read may fail (none).
class ProcessList {
 public:
  virtual ~ProcessList() = default;
  // The process objects, in the host's order; none when the list cannot be read.
  virtual std::optional<std::vector<uint32_t>> process_objects() = 0;
  // Whether the process's audio input runs now.
  virtual std::optional<bool> running_input(uint32_t object) = 0;
  virtual std::optional<pid_t> pid(uint32_t object) = 0;
  // The program's id ("com.example.app"); may read as empty.
  virtual std::optional<std::string> bundle_id(uint32_t object) = 0;
};

struct InputProcessCursor {
  ProcessList& list;
  std::span<const uint32_t> objects;
  pid_t own_pid;
  std::size_t next = 0;
};

// The next non-empty id of a running input process other than `own_pid`; none once the list is
// exhausted. The cursor moves past every object looked at.
std::optional<std::string> next_input_process(InputProcessCursor& cursor);

}  // namespace vz::audio
