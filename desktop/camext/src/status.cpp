#include "vz/camext/status.h"

namespace vz::camext {

std::optional<CamExtStatus> cam_ext_status(std::int32_t raw) {
  if (raw < 0 || raw > 5) return std::nullopt;
  return static_cast<CamExtStatus>(raw);
}

}  // namespace vz::camext
