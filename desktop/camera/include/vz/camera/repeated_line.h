#pragma once
// A log line that can come with every frame, written at most once per interval: the first at once,
// the ones after it counted and summed up in one line once the interval has passed.
#include <cstdint>
#include <functional>
#include <string>

namespace vz::camera {

class RepeatedLine {
 public:
  RepeatedLine(std::function<void(const std::string&)> log, std::uint64_t interval_ns)
      : log_(std::move(log)), interval_ns_(interval_ns) {}

  // One occurrence of `line`. Another text than the last is written at once, after the count
  // still held for the last one.
  void note(const std::string& line, std::uint64_t now_ns);
  // Writes the count held back once the interval since the last written line has passed; the
  // owner calls it regularly, so a count is given also when the occurrences stop.
  void flush(std::uint64_t now_ns);
  // Writes the count held back now, as when the occurrences are known to be over.
  void finish(std::uint64_t now_ns);

 private:
  std::function<void(const std::string&)> log_;
  std::uint64_t interval_ns_;
  std::string line_;
  std::uint64_t written_ns_ = 0;
  std::uint64_t held_ = 0;
  bool any_ = false;
};

}  // namespace vz::camera
