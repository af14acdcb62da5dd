#include "vz/test/line_reader.h"

#include <poll.h>
#include <unistd.h>

namespace vz::test {

std::optional<std::string> LineReader::next(std::chrono::steady_clock::time_point deadline) {
  while (true) {
    const std::size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    if (ended_) return std::nullopt;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    const ssize_t n = read(fd_, chunk, sizeof(chunk));
    if (n <= 0) {
      ended_ = true;
      continue;
    }
    pending_.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace vz::test
