#include "vz/app/state/look_names.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "vz/app/state/language.h"
#include "vz/core/fluent.h"

namespace vz::app {

std::string clock_hex_id() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ns = static_cast<unsigned long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%llx", ns % (1ull << 24));
  return buffer;
}

std::function<std::string()>& id_clock() {
  static std::function<std::string()> clock = clock_hex_id;
  return clock;
}

std::string new_look_id(const std::vector<Look>& looks, const std::vector<std::string>& pending) {
  for (;;) {
    std::string id = id_clock()();
    bool used = std::any_of(looks.begin(), looks.end(), [&](const Look& l) { return l.id == id; }) ||
                std::find(pending.begin(), pending.end(), id) != pending.end();
    if (!used) return id;
  }
}

Sliders hairline_sliders() { return Sliders{{"hair.hairline.amount", vz::core::Json(100)}}; }

std::string new_look_name(const std::vector<Look>& looks) {
  ui_bundles();
  for (double n = static_cast<double>(looks.size()) + 1;; n += 1) {
    std::string name = vz::core::t("app-look-new", "n", n);
    bool taken = std::any_of(looks.begin(), looks.end(), [&](const Look& look) { return look.name == name; });
    if (!taken) return name;
  }
}

}  // namespace vz::app
