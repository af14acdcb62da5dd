#include "vz/app/messages.h"

#include <cmath>
#include <cstdio>

namespace vz::app {
namespace {

// Numbers as plain decimals: 30, 7.5.
std::string plain_number(double number) {
  if (std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 1e15) {
    return std::to_string(static_cast<long long>(number));
  }
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.15g", number);
  return buffer;
}

}  // namespace

std::string t(std::string_view id) {
  if (id == "app-look-default") return "Default";
  return std::string(id);
}

std::string t(std::string_view id, std::string_view name, double number) {
  if (id == "app-look-new" && name == "n") return "Look " + plain_number(number);
  return std::string(id);
}

const std::vector<std::string>& default_look_names() {
  static const std::vector<std::string> names = {"Default", "デフォルト", "預設", "기본값"};
  return names;
}

}  // namespace vz::app
