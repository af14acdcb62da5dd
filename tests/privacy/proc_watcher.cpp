// proc_watcher: what another program of an account gets of a process of that account, tried over
// and over: listing and opening its descriptors (/proc/PID/fd), opening its memory (/proc/PID/mem)
// and attaching to it with ptrace (let go at once).
//   proc_watcher PID
// Prints "watching" after its first round; runs until its standard input ends, then prints
// "fd N mem N attach N tries N": the tries that got in, and how many rounds it made.
//   proc_watcher --at-exec PROGRAM [ARG...]
// Starts PROGRAM stopped at its exec, before any code of its own runs (as a debugger starts it),
// tries its descriptors and memory once there, prints "at exec: fd N mem N" and kills it.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool descriptors_open(const std::string& folder) {
  DIR* fds = opendir(folder.c_str());
  if (fds == nullptr) return false;
  bool got = false;
  while (const dirent* entry = readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    got = true;  // listed: the descriptors' names are out
    const int fd = open((folder + "/" + entry->d_name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) close(fd);
  }
  closedir(fds);
  return got;
}

bool memory_open(const std::string& file) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool attached(pid_t pid) {
  if (ptrace(PTRACE_ATTACH, pid, nullptr, nullptr) != 0) return false;
  int status = 0;
  (void)waitpid(pid, &status, __WALL);
  (void)ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
  return true;
}

}  // namespace

int at_exec(char** argv) {
  const pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    (void)ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    execv(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return 2;  // the exec's SIGTRAP
  const std::string proc = "/proc/" + std::to_string(child);
  std::printf("at exec: fd %d mem %d\n", int(descriptors_open(proc + "/fd")), int(memory_open(proc + "/mem")));
  kill(child, SIGKILL);
  (void)waitpid(child, &status, 0);
  return 0;
}

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--at-exec") return at_exec(argv + 2);
  if (argc != 2) return 2;
  const pid_t pid = std::atoi(argv[1]);
  const std::string proc = "/proc/" + std::to_string(pid);
  long fd = 0, mem = 0, attach = 0, tries = 0;
  pollfd input{0, POLLIN, 0};
  for (;; ++tries) {
    if (tries % 64 == 0 && poll(&input, 1, 0) != 0) break;
    fd += descriptors_open(proc + "/fd");
    mem += memory_open(proc + "/mem");
    attach += attached(pid);
    if (tries == 0) {
      std::printf("watching\n");
      std::fflush(stdout);
    }
  }
  std::printf("fd %ld mem %ld attach %ld tries %ld\n", fd, mem, attach, tries);
  return 0;
}
