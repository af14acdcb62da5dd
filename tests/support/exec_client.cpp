#include "exec_client.h"

#include <cstring>

namespace vz::test {

std::expected<ExecClient, std::string> prepare_exec_client(const std::filesystem::path& socket,
                                                           const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected("no program");
  ExecClient client;
  client.address.sun_family = AF_UNIX;
  if (socket.native().size() >= sizeof(client.address.sun_path)) return std::unexpected("socket path too long");
  std::memcpy(client.address.sun_path, socket.c_str(), socket.native().size());
  std::error_code error;
  client.program = std::filesystem::canonical(argv[0], error);
  if (error) return std::unexpected(argv[0] + ": " + error.message());
  for (const std::string& arg : argv) client.args.push_back(const_cast<char*>(arg.c_str()));
  client.args.push_back(nullptr);
  return client;
}

}  // namespace vz::test
