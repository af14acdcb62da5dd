#include "standin/call_threads.h"

#include <atomic>
#include <string>

#include "vz/core/log.h"

namespace vz::app {
namespace {

// One line per body and run.
void not_built(std::atomic<bool>& said, const char* name) {
  if (!said.exchange(true)) vz::core::log_line(vz::core::kAppLog, std::string(name) + " is not built yet");
}

}  // namespace

void hair_model_loader(const std::shared_ptr<App>&) {
  static std::atomic<bool> said{false};
  not_built(said, "hair_model_loader");
}
void hair_job_check(const std::shared_ptr<App>&, bool, bool) {
  static std::atomic<bool> said{false};
  not_built(said, "hair_job_check");
}
void hair_job_thread(const std::shared_ptr<App>&, std::optional<std::string>) {
  static std::atomic<bool> said{false};
  not_built(said, "hair_job_thread");
}
void hair_adhoc_check(const std::shared_ptr<App>&) {
  static std::atomic<bool> said{false};
  not_built(said, "hair_adhoc_check");
}
void hair_request_thread(const std::shared_ptr<App>&, std::uint8_t) {
  static std::atomic<bool> said{false};
  not_built(said, "hair_request_thread");
}
void face_model_check(const std::shared_ptr<App>&) {
  static std::atomic<bool> said{false};
  not_built(said, "face_model_check");
}

}  // namespace vz::app
