#pragma once
// When the program's video reader handed each frame of the camera's video file on: the program
// decodes the file with an ffmpeg child that writes raw frames into a pipe, at the file's own pace.
// A thread of the watch reads the bytes that child has written (/proc/<pid>/io, wchar) every
// millisecond; frame n is out once n + 1 frames' bytes are. A reader started again (the file
// looped, the program restarted) is a new run, numbered from 0 again. Frames the child had
// written before the watch first saw it have no time. The watch's own thread only; the methods
// are safe from any thread.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

namespace vz::road {

struct Emission {
  pid_t reader = 0;     // the ffmpeg child's pid: one run of the file
  long frame = 0;       // its number in the file (the number the video carries)
  long long at_ns = 0;  // when its last byte was written, CLOCK_BOOTTIME
};

class ReaderEmissions {
 public:
  // `find_reader` answers the pid of the running reader, if any; `frame_bytes` is one frame's
  // size in the pipe.
  ReaderEmissions(std::function<std::optional<pid_t>()> find_reader, std::uint64_t frame_bytes);
  ~ReaderEmissions();

  // Every frame seen handed on so far, oldest first.
  std::vector<Emission> emissions() const;
  // When the newest run that had handed frame `frame` on by `before_ns` did so; none when no run had.
  std::optional<long long> emitted(long frame, long long before_ns) const;
  // The reader's start (its process start time) and its first frame, of the newest run seen from
  // its start: how long the file camera took to hand on its first frame.
  std::optional<long long> first_frame_after_start_ns() const;

 private:
  void watch(std::stop_token stop);

  std::function<std::optional<pid_t>()> find_reader_;
  std::uint64_t frame_bytes_;
  mutable std::mutex mutex_;
  std::vector<Emission> emissions_;
  std::optional<long long> first_frame_after_start_ns_;
  std::jthread thread_;
};

// The start time of a process, CLOCK_BOOTTIME ns (from /proc/<pid>/stat).
std::optional<long long> process_start_ns(pid_t pid);

}  // namespace vz::road
