#pragma once
// Reads a child's output line by line, each read with a deadline. One thread uses a LineReader.
#include <chrono>
#include <optional>
#include <string>

namespace vz::test {

class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // The next line without its newline, or nothing when the deadline passes or the stream ends.
  std::optional<std::string> next(std::chrono::steady_clock::time_point deadline);

 private:
  int fd_;
  std::string pending_;
  bool ended_ = false;
};

}  // namespace vz::test
