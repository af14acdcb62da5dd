// The backend's account operations: each goes to the cloud client's own, on the one client the
// setup step built. Without a client they keep the neutral answers.
#include "vz/backend/real_backend.h"

namespace vz::backend {

TextResult RealBackend::send_code(const std::string& email) {
  if (!setup_.cloud.cloud) return NeutralBackend::send_code(email);
  return collect::send_code(setup_.cloud, email);
}

TextResult RealBackend::sign_in(const std::string& email, const std::string& code) {
  if (!setup_.cloud.cloud) return NeutralBackend::sign_in(email, code);
  return collect::sign_in(setup_.cloud, email, code);
}

std::expected<collect::Account, std::string> RealBackend::account() {
  if (!setup_.cloud.cloud) return NeutralBackend::account();
  return collect::account(setup_.cloud);
}

TextResult RealBackend::set_born(const std::string& date) {
  if (!setup_.cloud.cloud) return NeutralBackend::set_born(date);
  return collect::set_born(setup_.cloud, date);
}

TextResult RealBackend::report_calls(const std::vector<collect::Call>& calls) {
  if (!setup_.cloud.cloud) return NeutralBackend::report_calls(calls);
  return collect::report_calls(setup_.cloud, calls);
}

TextResult RealBackend::sign_out() {
  if (!setup_.cloud.cloud) return NeutralBackend::sign_out();
  collect::sign_out(setup_.cloud);
  return {};
}

std::optional<std::string> RealBackend::signed_in() {
  if (!setup_.cloud.cloud) return std::nullopt;
  return collect::signed_in(setup_.cloud);
}

std::expected<std::optional<collect::CoverageSummary>, std::string> RealBackend::coverage() {
  if (!setup_.cloud.cloud) return NeutralBackend::coverage();
  return collect::coverage_summary(setup_.cloud);
}

collect::FillAnswer RealBackend::select_now(const std::string& light) {
  if (!setup_.cloud.cloud) return std::nullopt;
  return collect::select_now(setup_.cloud, light);
}

collect::FillAnswer RealBackend::fill_count(const std::string& light) {
  if (!setup_.cloud.cloud) return std::nullopt;
  return collect::fill_count(setup_.cloud, light);
}

}  // namespace vz::backend
