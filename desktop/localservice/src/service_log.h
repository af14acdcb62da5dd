#pragma once
// The local service's log: every line on standard error and appended to service.log in its state
// folder; the sign-in codes also on standard output, where the person running it reads them. Safe
// from any thread; a log file that can't be written leaves standard error alone.
#include <filesystem>
#include <mutex>
#include <string_view>

#include "vz/core/unique_fd.h"

namespace vz::localservice {

class ServiceLog {
 public:
  explicit ServiceLog(const std::filesystem::path& file);
  ServiceLog(const ServiceLog&) = delete;
  ServiceLog& operator=(const ServiceLog&) = delete;

  void line(std::string_view text);
  // On standard output (flushed at once) as well as in the log.
  void shown_line(std::string_view text);

 private:
  std::mutex mutex_;
  vz::core::UniqueFd fd_;
};

}  // namespace vz::localservice
