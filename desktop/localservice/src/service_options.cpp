#include "service_options.h"

#include <charconv>
#include <optional>

#include "vz/core/paths.h"

namespace vz::localservice {

const char kServiceHelp[] =
    "usage: vesmor-local-service [--port N] [--storage-port N] [--state DIR]\n"
    "\n"
    "A stand-in of Vesmor's cloud service on this machine (127.0.0.1), for running Vesmor where the\n"
    "service can't be reached: start Vesmor with --service http://127.0.0.1:N (or VZ_SERVICE=...).\n"
    "\n"
    "  --port N          the API's port (default 0: a free one)\n"
    "  --storage-port N  the storage's port, which uploads go to (default 0: a free one)\n"
    "  --state DIR       where accounts and uploads are kept\n"
    "                    (default $XDG_STATE_HOME/vesmor/local-service, ~/.local/state/vesmor/local-service)\n"
    "\n"
    "Standard output, one line each:\n"
    "  listening on http://127.0.0.1:N            once both hosts take requests\n"
    "  code for <e-mail>: <6 digits>               for every sign-in code asked for (none is e-mailed)\n"
    "Standard error and DIR/service.log: every request (method, path, status) and every fault.\n"
    "It ends on SIGTERM or SIGINT; accounts and uploads are written as they change and survive a kill.\n"
    "Making looks, hair and voices, the coach and pictures answer 503 \"not available on the local service\".\n";

namespace {

std::expected<int, std::string> port_of(const std::string& option, const std::string& text) {
  int port = -1;
  const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (fault != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) {
    return std::unexpected(option + " wants a port number 0-65535, not \"" + text + "\"");
  }
  return port;
}

}  // namespace

std::expected<ServiceCommand, std::string> parse_service_command(const std::vector<std::string>& args) {
  ServiceCommand command;
  std::optional<std::filesystem::path> state;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    if (option == "--help" || option == "-h") {
      command.help = true;
      return command;
    }
    if (option != "--port" && option != "--storage-port" && option != "--state") {
      return std::unexpected("unknown option \"" + option + "\" (see --help)");
    }
    if (i + 1 >= args.size()) return std::unexpected(option + " wants a value");
    const std::string& value = args[++i];
    if (option == "--state") {
      if (value.empty()) return std::unexpected("--state wants a folder");
      state = value;
      continue;
    }
    auto port = port_of(option, value);
    if (!port) return std::unexpected(port.error());
    (option == "--port" ? command.options.api_port : command.options.storage_port) = *port;
  }
  if (!state) {
    auto logs = vz::core::log_dir();
    if (!logs) return std::unexpected("no state folder: " + logs.error().detail);
    state = *logs / "local-service";
  }
  command.options.state_dir = *state;
  return command;
}

}  // namespace vz::localservice
