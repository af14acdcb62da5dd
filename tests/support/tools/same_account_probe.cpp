// same-account-probe: starts a program under the unprivileged account "nobody" and reports whether
// another process of that same account reaches its descriptors through /proc/<pid>/fd, the way a
// program of the user's account would reach a running Vesmor's.
//
//   same-account-probe READY PROGRAM [ARGUMENTS...]
//   same-account-probe --exec PROGRAM [ARGUMENTS...]
//
// READY is a path the program makes once it is up (its socket, its log), or "stdout:TEXT" for a
// line of its standard output that holds TEXT; the probe waits up to 20 s for it. Prints one line:
// "fd: open, N writable" (N descriptors it could open for writing) or "fd: closed (<reason>)".
// With --exec it only becomes "nobody" and runs the program in its place. Exits 77 when it can't
// change account (not root, or no "nobody"), 2 when the program didn't come up.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: same-account-probe READY PROGRAM [ARGUMENTS...]\n");
    return 64;
  }
  const passwd* nobody = getpwnam("nobody");
  if (geteuid() != 0 || nobody == nullptr) {
    std::printf("can't change account: %s\n", geteuid() != 0 ? "not root" : "no account nobody");
    return 77;
  }
  if (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) {
    std::printf("can't change account: %s\n", std::strerror(errno));
    return 77;
  }

  if (std::strcmp(argv[1], "--exec") == 0) {
    execv(argv[2], argv + 2);
    std::fprintf(stderr, "same-account-probe: %s: %s\n", argv[2], std::strerror(errno));
    return 127;
  }

  const std::string ready_text = std::strncmp(argv[1], "stdout:", 7) == 0 ? argv[1] + 7 : "";
  int out[2];
  if (pipe(out) != 0) return 1;
  const pid_t program = fork();
  if (program == 0) {
    if (!ready_text.empty()) dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execv(argv[2], argv + 2);
    std::fprintf(stderr, "same-account-probe: %s: %s\n", argv[2], std::strerror(errno));
    _exit(127);
  }
  close(out[1]);
  bool up = false;
  if (!ready_text.empty()) {
    std::string seen;
    char buffer[512];
    for (ssize_t got; !up && (got = read(out[0], buffer, sizeof buffer)) > 0;) {
      seen.append(buffer, std::size_t(got));
      up = seen.find(ready_text) != std::string::npos;
    }
  } else {
    struct stat ready {};
    for (int waited = 0; waited < 2000 && !up; ++waited) {
      up = stat(argv[1], &ready) == 0;
      if (up || waitpid(program, nullptr, WNOHANG) == program) break;
      usleep(10'000);
    }
  }
  int code = 0;
  if (!up || kill(program, 0) != 0) {
    std::printf("the program didn't come up\n");
    code = 2;
  } else {
    const std::string folder = "/proc/" + std::to_string(program) + "/fd";
    if (DIR* fds = opendir(folder.c_str())) {
      int writable = 0;
      while (const dirent* entry = readdir(fds)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = open((folder + "/" + entry->d_name).c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
          ++writable;
          close(fd);
        }
      }
      closedir(fds);
      std::printf("fd: open, %d writable\n", writable);
    } else {
      std::printf("fd: closed (%s)\n", std::strerror(errno));
    }
  }
  kill(program, SIGKILL);
  waitpid(program, nullptr, 0);
  return code;
}
