#include "vz/shell/relaunch.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "vz/core/log.h"
#include "vz/core/process.h"

namespace vz::shell {

std::vector<std::string> relaunch_argv(pid_t pid, const std::filesystem::path& executable,
                                       const std::vector<std::string>& args, const std::string& shell) {
  std::vector<std::string> argv{
      shell, "-c", "while kill -0 " + std::to_string(pid) + " 2>/dev/null; do sleep 0.2; done; exec \"$0\" \"$@\"",
      executable.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::expected<void, std::string> start_relaunch_waiter(pid_t pid, const std::filesystem::path& executable,
                                                       const std::vector<std::string>& args, const std::string& shell) {
  vz::core::SpawnOptions options;
  options.stdout_mode = vz::core::Stdio::kNull;
  auto child = vz::core::Child::spawn(relaunch_argv(pid, executable, args, shell), options);
  if (!child) return std::unexpected(child.error().detail);
  // A Child kills its process when destroyed; this one must outlive us. The process exits soon
  // after, and init adopts the shell.
  child->detach();
  return {};
}

std::string exec_self(const std::filesystem::path& executable, const std::vector<std::string>& args) {
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  std::vector<char*> argv;
  std::string program = executable.string();
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  return std::string("restart: ") + std::strerror(errno);
}

}  // namespace vz::shell

namespace vz::shell {

void relaunch_or_restart(pid_t pid, const std::filesystem::path& executable, const std::vector<std::string>& args,
                         const std::string& shell, const std::function<void(int)>& exit,
                         const std::function<void()>& restart) {
  auto started = start_relaunch_waiter(pid, executable, args, shell);
  if (started) {
    exit(0);
    return;
  }
  vz::core::log_line(vz::core::kAppLog, "relaunching: " + started.error());
  restart();
}

}  // namespace vz::shell
