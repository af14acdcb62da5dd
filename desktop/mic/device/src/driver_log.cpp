#include "vz/mic/driver_log.h"

#include <syslog.h>

namespace vz::mic {

void system_driver_log(int level, std::string_view text) noexcept {
  syslog(LOG_USER | level, "driver: %.*s", int(text.size()), text.data());
}

}  // namespace vz::mic
