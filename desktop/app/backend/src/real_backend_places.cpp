// The backend's place, still, moment and student-model operations: each goes to the cloud client's own over the
// recordings folder the setup step handed in. Without a client they keep the neutral answers.
#include "vz/backend/real_backend.h"
#include "vz/collect/cloud_moments.h"
#include "vz/collect/cloud_places.h"

namespace vz::backend {

TextResult RealBackend::delete_place(const std::string& id) {
  if (!setup_.cloud.cloud) return NeutralBackend::delete_place(id);
  return collect::delete_place(setup_.cloud, id);
}

std::vector<collect::Still> RealBackend::stills_list() {
  if (!setup_.cloud.cloud) return NeutralBackend::stills_list();
  return collect::stills(setup_.cloud);
}

std::optional<std::vector<uint8_t>> RealBackend::still_picture(const std::string& name) {
  if (!setup_.cloud.cloud) return NeutralBackend::still_picture(name);
  return collect::still_picture(setup_.cloud, name);
}

std::vector<std::string> RealBackend::skipped_stills() {
  if (!setup_.cloud.cloud) return NeutralBackend::skipped_stills();
  return collect::skipped_stills(setup_.cloud);
}

std::expected<uint32_t, std::string> RealBackend::moments(uint32_t count) {
  if (!setup_.cloud.cloud) return NeutralBackend::moments(count);
  return collect::moments(setup_.cloud, count);
}

std::optional<std::string> RealBackend::current_student() { return collect::student_path(setup_.cloud); }

std::expected<std::optional<std::string>, std::string> RealBackend::check_look_model() {
  if (!setup_.cloud.cloud) return NeutralBackend::check_look_model();
  return collect::check_student(setup_.cloud);
}

}  // namespace vz::backend
