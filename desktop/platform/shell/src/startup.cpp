#include "vz/shell/startup.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <sys/syscall.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <glib.h>

#include "vz/core/log.h"
#include "vz/core/log_file.h"
#include "vz/core/paths.h"

namespace vz::shell {
namespace {

// Libraries may start threads before main (the web engine's allocator does), and those threads
// don't block SIGTERM. A SIGTERM the kernel hands to one of them would end the process without the
// Exit sequence, so it is passed on to the watcher, or kept for it when there is none yet.
std::atomic<pid_t> watcher_tid{0};
std::atomic<bool> early_sigterm{false};

void forward_sigterm(int) {
  const int saved = errno;
  // The flag first, then the watcher: a watcher that starts meanwhile sees one or the other.
  early_sigterm.store(true);
  if (const pid_t tid = watcher_tid.load(); tid != 0) syscall(SYS_tgkill, getpid(), tid, SIGTERM);
  errno = saved;
}

}  // namespace

void block_sigterm() {
  struct sigaction action {};
  action.sa_handler = forward_sigterm;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

AppContext build_context(const std::function<AppContext()>& builder) {
  struct Job {
    const std::function<AppContext()>* builder;
    std::optional<AppContext> context;
    std::exception_ptr error;
  } job{&builder, std::nullopt, nullptr};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 8u * 1024 * 1024);
  pthread_t thread;
  const int failed = pthread_create(
      &thread, &attributes,
      +[](void* data) -> void* {
        auto* j = static_cast<Job*>(data);
        try {
          j->context = (*j->builder)();
        } catch (...) {
          j->error = std::current_exception();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (failed) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  pthread_join(thread, nullptr);
  if (job.error || !job.context) {
    const std::string line = "Vesmor: building the application context failed: " +
                             (job.error ? vz::core::describe_exception(job.error) : std::string("no context")) +
                             "\n";
    (void)!write(STDERR_FILENO, line.data(), line.size());
    std::_Exit(101);
  }
  return std::move(*job.context);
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
  watcher_tid.store(static_cast<pid_t>(syscall(SYS_gettid)));
  if (!early_sigterm.exchange(false)) {
    do {
      taken = sigwaitinfo(&set, &info);
    } while (taken < 0 && errno == EINTR);
  }
  if (taken != SIGTERM) return;
  vz::core::log_line(vz::core::kAppLog, "asked to quit (a newer copy is starting)");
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
