#include "vz/camera/repeated_line.h"

#include <algorithm>

namespace vz::camera {

void RepeatedLine::note(const std::string& line, std::uint64_t now_ns) {
  if (any_ && line == line_) {
    ++held_;
    flush(now_ns);
    return;
  }
  finish(now_ns);
  log_(line);
  line_ = line;
  written_ns_ = now_ns;
  any_ = true;
}

void RepeatedLine::flush(std::uint64_t now_ns) {
  if (held_ > 0 && now_ns - std::min(written_ns_, now_ns) >= interval_ns_) finish(now_ns);
}

void RepeatedLine::finish(std::uint64_t now_ns) {
  if (held_ == 0) return;
  const std::uint64_t seconds = (now_ns - std::min(written_ns_, now_ns) + 500'000'000) / 1'000'000'000;
  log_(line_ + ": " + std::to_string(held_) + " more in the last " +
       std::to_string(std::max<std::uint64_t>(seconds, 1)) + " s");
  held_ = 0;
  written_ns_ = now_ns;
}

}  // namespace vz::camera
