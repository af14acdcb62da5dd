#include "vz/app/shell/service_origin.h"

#include "vz/core/http.h"

namespace vz::app {
namespace {

constexpr std::string_view kOption = "--service";

// The option's value, when the arguments hold one (the last one given counts).
std::optional<std::string> option_value(const std::vector<std::string>& args) {
  std::optional<std::string> value;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == kOption) {
      value = i + 1 < args.size() ? args[i + 1] : std::string();
      ++i;
    } else if (args[i].starts_with(std::string(kOption) + "=")) {
      value = args[i].substr(kOption.size() + 1);
    }
  }
  return value;
}

}  // namespace

ServiceChoice choose_service_origin(const std::vector<std::string>& args, const char* from_env,
                                    std::string_view built_in) {
  ServiceChoice choice{std::string(built_in), std::nullopt};
  std::optional<std::string> given = option_value(args);
  std::string source(kOption);
  if (!given && from_env && *from_env) {
    given = from_env;
    source = "VZ_SERVICE";
  }
  if (!given) return choice;
  auto origin = vz::core::loopback_origin(*given);
  if (origin) {
    choice.origin = *origin;
    return choice;
  }
  choice.refused_line = source + " \"" + *given + "\" refused (" + origin.error() +
                        "): only a service on this machine may stand in; using " + std::string(built_in);
  return choice;
}

}  // namespace vz::app
