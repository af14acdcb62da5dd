#include "vz/app/state/look_deletes.h"

namespace vz::app {

std::vector<std::string> pending_look_ids(const std::shared_ptr<Deletes>& deletes) {
  std::vector<std::string> ids;
  if (!deletes) return ids;
  auto pending = deletes->pending.lock();
  if (!pending) return ids;
  for (const Pending& p : **pending) ids.push_back(p.look);
  return ids;
}

}  // namespace vz::app
