#include "service_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "vz/core/log.h"

namespace vz::localservice {
namespace {

constexpr std::string_view kPrefix = "vesmor-local-service: ";

}  // namespace

ServiceLog::ServiceLog(const std::filesystem::path& file)
    : fd_(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)) {}

void ServiceLog::line(std::string_view text) {
  vz::core::log_line(kPrefix, text);
  if (!fd_) return;
  const std::string whole = std::string(kPrefix) + std::string(text) + "\n";
  std::lock_guard lock(mutex_);
  (void)!::write(fd_.get(), whole.data(), whole.size());
}

void ServiceLog::shown_line(std::string_view text) {
  {
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  line(text);
}

}  // namespace vz::localservice
