#pragma once
// Which service a run talks to. A release talks to the origin it was built with; for a stand-in of
// the service on this machine (the local service, a test's server) a run may be given another one,
// by the option "--service <origin>" (or "--service=<origin>") or the environment variable
// VZ_SERVICE, the option first. Only an origin of this machine is taken, so no option or variable
// can send the account's token anywhere else: any other is refused with a log line and the built-in
// origin is used.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vz::app {

struct ServiceChoice {
  std::string origin;                       // "scheme://host[:port]", no trailing "/"
  std::optional<std::string> refused_line;  // for the log, when a given origin was refused
};

// `args`: the process arguments after the program's name; `from_env`: VZ_SERVICE (null: unset).
ServiceChoice choose_service_origin(const std::vector<std::string>& args, const char* from_env,
                                    std::string_view built_in);

}  // namespace vz::app
