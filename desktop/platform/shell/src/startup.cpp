#include "vz/shell/startup.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <sys/syscall.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <glib.h>

#include "vz/core/log.h"
#include "vz/core/log_file.h"
#include "vz/core/paths.h"
#include "vz/core/thread.h"

namespace vz::shell {
namespace {

// Libraries may start threads before main (the web engine's allocator does), and those threads
// don't block SIGTERM. A SIGTERM the kernel hands to one of them would end the process without the
// Exit sequence, so it is passed on to the watcher, or kept for it when there is none yet.
std::atomic<pid_t> watcher_tid{0};
std::atomic<bool> early_sigterm{false};
std::atomic<pid_t> early_sender{0};  // who sent the signal the handler took

void forward_sigterm(int, siginfo_t* info, void*) {
  const int saved = errno;
  // The sender, the flag, then the watcher: a watcher that starts meanwhile sees one or the other.
  if (info && info->si_pid != getpid()) early_sender.store(info->si_pid);
  early_sigterm.store(true);
  if (const pid_t tid = watcher_tid.load(); tid != 0) syscall(SYS_tgkill, getpid(), tid, SIGTERM);
  errno = saved;
}

// The program's file, or empty.
std::string executable_of(const std::string& proc) {
  std::error_code error;
  std::filesystem::path file = std::filesystem::read_symlink(proc + "/exe", error);
  return error ? std::string() : file.string();
}

// Why the quit was asked, from who sent SIGTERM: another copy of the program asks when it starts;
// anything else (the session's end, a `kill`) is named with its process.
std::string quit_reason(pid_t sender) {
  if (sender <= 0) return "asked to quit";
  const std::string proc = "/proc/" + std::to_string(sender);
  const std::string theirs = executable_of(proc), ours = executable_of("/proc/self");
  if (!theirs.empty() &&
      (theirs == ours || std::filesystem::path(theirs).filename() == std::filesystem::path(ours).filename())) {
    return "asked to quit (a newer copy is starting)";
  }
  std::string name;
  if (std::FILE* comm = std::fopen((proc + "/comm").c_str(), "r")) {
    for (int c; (c = std::fgetc(comm)) != EOF && c != '\n';) name += (c >= 0x20 && c < 0x7f) ? char(c) : '?';
    std::fclose(comm);
  }
  const std::string process = "process " + std::to_string(sender);
  return "asked to quit by " + (name.empty() ? process : name + " (" + process + ")");
}

}  // namespace

void block_sigterm() {
  struct sigaction action {};
  action.sa_sigaction = forward_sigterm;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_SIGINFO;
  sigaction(SIGTERM, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

AppContext build_context(const std::function<AppContext()>& builder) {
  std::optional<AppContext> context;
  std::exception_ptr error;
  core::Thread thread;
  try {
    thread = core::start_thread(std::size_t{8} << 20, [&](std::stop_token) {
      try {
        context = builder();
      } catch (...) {
        error = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  thread.join();
  if (error || !context) {
    const std::string line = "Vesmor: building the application context failed: " +
                             (error ? vz::core::describe_exception(error) : std::string("no context")) + "\n";
    (void)!write(STDERR_FILENO, line.data(), line.size());
    std::_Exit(101);
  }
  return std::move(*context);
}

void start_log(std::string_view version) {
  auto folder = vz::core::log_dir();
  if (!folder) return;
  (void)vz::core::redirect_stderr_to_log_file(*folder, version);
}

void sigterm_watcher(const std::function<void(int)>& request_exit) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  siginfo_t info;
  int taken = SIGTERM;
  pid_t sender = 0;
  watcher_tid.store(static_cast<pid_t>(syscall(SYS_gettid)));
  if (!early_sigterm.exchange(false)) {
    do {
      taken = sigwaitinfo(&set, &info);
    } while (taken < 0 && errno == EINTR);
    // One the handler passed on comes from this process; the handler kept its sender.
    if (taken == SIGTERM) sender = info.si_pid == getpid() ? early_sender.load() : info.si_pid;
  } else {
    sender = early_sender.load();
  }
  if (taken != SIGTERM) return;
  vz::core::log_line(vz::core::kAppLog, quit_reason(sender));
  request_exit(0);
}

EventLoop::EventLoop(GlibMainQueue& queue) : queue_(queue), loop_(g_main_loop_new(nullptr, FALSE)) {}

EventLoop::~EventLoop() { g_main_loop_unref(loop_); }

void EventLoop::request_exit(int code) {
  if (exiting_.exchange(true)) return;
  // Queued like every main-thread task, so what was posted before still runs first.
  queue_.post([this, code] {
    code_ = code;
    g_main_loop_quit(loop_);
  });
}

int EventLoop::run() {
  g_main_loop_run(loop_);
  return code_;
}

}  // namespace vz::shell
