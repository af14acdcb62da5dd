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

void hair_send_thread(const std::shared_ptr<App>&) {
  static std::atomic<bool> said{false};
  not_built(said, "hair_send_thread");
}

}  // namespace vz::app
