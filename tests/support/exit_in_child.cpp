#include "vz/test/exit_in_child.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace vz::test {

std::string exit_in_child(const std::function<void()>& body) {
  int err[2];
  if (::pipe(err) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(err[1], 2);
    ::close(err[0]);
    ::close(err[1]);
    body();
    std::exit(0);
  }
  ::close(err[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(err[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(got));
  ::close(err[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += "\nchild ended with status " + std::to_string(status);
  return text;
}

}  // namespace vz::test
