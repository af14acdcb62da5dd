#include "program_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace vz::test {

std::expected<ProgramLock, std::string> ProgramLock::take(const std::filesystem::path& program,
                                                          std::chrono::seconds limit) {
  const std::string file = program.string() + ".test-lock";
  // Close-on-exec: a child that outlives its test mustn't keep the next one waiting.
  vz::core::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!fd) return std::unexpected(file + ": " + std::strerror(errno));
  const auto end = std::chrono::steady_clock::now() + limit;
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return std::unexpected(file + ": " + std::strerror(errno));
    if (std::chrono::steady_clock::now() >= end) {
      return std::unexpected("another test kept " + program.string() + " to itself for " +
                             std::to_string(limit.count()) + " s (" + file + ")");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return ProgramLock(std::move(fd));
}

}  // namespace vz::test
