#pragma once
// What the test clients that exec another program prepare before they fork: the socket's address,
// the program's resolved path and the argument vector for execv (pointing into `argv`).
#include <sys/socket.h>
#include <sys/un.h>

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace vz::test {

struct ExecClient {
  sockaddr_un address{};
  std::filesystem::path program;  // canonical
  std::vector<char*> args;        // null-terminated; valid while `argv` is
};

std::expected<ExecClient, std::string> prepare_exec_client(const std::filesystem::path& socket,
                                                           const std::vector<std::string>& argv);

}  // namespace vz::test
