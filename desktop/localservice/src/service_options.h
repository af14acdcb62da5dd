#pragma once
// The command line of vesmor-local-service.
#include <expected>
#include <string>
#include <vector>

#include "vz/localservice/local_service.h"

namespace vz::localservice {

struct ServiceCommand {
  bool help = false;
  LocalServiceOptions options;
};

extern const char kServiceHelp[];

// `args` without the program's name. The state folder defaults to local-service in the log
// folder ($XDG_STATE_HOME/vesmor). The error text is the line to show.
std::expected<ServiceCommand, std::string> parse_service_command(const std::vector<std::string>& args);

}  // namespace vz::localservice
