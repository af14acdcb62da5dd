#include "standin/send_recording.h"

#include "vz/core/log.h"

namespace vz::app {

void send_finished_recording(const std::shared_ptr<App>&) {
  vz::core::log_line(vz::core::kAppLog, "the finished recording would be sent now");
}

}  // namespace vz::app
