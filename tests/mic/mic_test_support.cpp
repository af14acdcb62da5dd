#include "mic_test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

extern char** environ;

namespace vz::mic::test {

TempRuntime::TempRuntime() {
  std::filesystem::create_directory(dir_.path() / "run");
  std::filesystem::permissions(dir_.path() / "run", std::filesystem::perms::owner_all);
  for (const char* name : {"XDG_RUNTIME_DIR", "HOME"}) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  setenv("XDG_RUNTIME_DIR", runtime_dir().c_str(), 1);
  setenv("HOME", home().c_str(), 1);
}

TempRuntime::~TempRuntime() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

Child::Child(Options options) {
  // Everything the child needs is built before fork: after it, only async-signal-safe calls.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq != nullptr) env[std::string(*e, size_t(eq - *e))] = eq + 1;
  }
  for (const auto& name : options.unset) env.erase(name);
  for (const auto& [name, value] : options.env) env[name] = value;
  if (options.listen_pid_is_child) env.erase("LISTEN_PID");
#ifdef VZ_ASAN_RUNTIME
  // The sanitizer's runtime must be the first library of a program that loads instrumented code.
  if (options.hosts_our_module)
    env["LD_PRELOAD"] = env.contains("LD_PRELOAD") ? VZ_ASAN_RUNTIME ":" + env["LD_PRELOAD"] : VZ_ASAN_RUNTIME;
#endif
  std::vector<std::string> env_text;
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  char listen_pid[32] = "LISTEN_PID=";
  if (options.listen_pid_is_child) envp.push_back(listen_pid);
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (auto& a : options.argv) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) std::abort();
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a test that crashed or timed out
    if (options.own_group) setpgid(0, 0);
    if (options.listen_pid_is_child) {
      // Decimal pid without stdio.
      char digits[16];
      int n = 0;
      for (pid_t p = getpid(); p > 0; p /= 10) digits[n++] = char('0' + p % 10);
      char* out = listen_pid + std::strlen(listen_pid);
      while (n > 0) *out++ = digits[--n];
      *out = '\0';
    }
    dup2(pipe_fds[1], 2);
    if (options.stdout_to_log) dup2(pipe_fds[1], 1);
    if (options.pass_fd_as_3 >= 0) {
      if (options.pass_fd_as_3 == 3) {
        fcntl(3, F_SETFD, 0);
      } else {
        dup2(options.pass_fd_as_3, 3);
      }
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  log_fd_ = pipe_fds[0];
  own_group_ = options.own_group;
  if (own_group_) setpgid(pid_, pid_);
}

Child::~Child() {
  kill_now();
  if (log_fd_ >= 0) close(log_fd_);
}

void Child::kill_now() {
  if (pid_ > 0) {
    kill(own_group_ ? -pid_ : pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

void Child::interrupt() {
  if (pid_ > 0) kill(own_group_ ? -pid_ : pid_, SIGINT);
}

int Child::wait_exit() {
  int status = 0;
  if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return -1;
  pid_ = -1;
  while (read_some(0)) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

bool Child::ended() {
  if (pid_ <= 0) return true;
  if (waitpid(pid_, nullptr, WNOHANG) != pid_) return false;
  pid_ = -1;
  return true;
}

bool Child::read_some(int timeout_ms) {
  if (log_fd_ < 0) return false;
  pollfd p{log_fd_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return false;
  char buf[4096];
  const ssize_t n = read(log_fd_, buf, sizeof buf);
  if (n <= 0) {
    close(log_fd_);
    log_fd_ = -1;
    return false;
  }
  partial_.append(buf, size_t(n));
  size_t nl;
  while ((nl = partial_.find('\n')) != std::string::npos) {
    lines_.push_back(partial_.substr(0, nl));
    partial_.erase(0, nl + 1);
  }
  return true;
}

bool Child::read_to_end(std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  while (log_fd_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    read_some(int(left.count()));
  }
  return true;
}

bool Child::wait_for_line(const std::string& text, size_t from, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  size_t checked = from;
  for (;;) {
    for (; checked < lines_.size(); ++checked) {
      if (lines_[checked].find(text) != std::string::npos) return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || log_fd_ < 0) return false;
    read_some(int(left.count()));
  }
}

Child::Options pipewire_session() {
  // At most about 30 s for PipeWire (a loaded machine once took over 10 s to start one).
  Child::Options o = Child::with_argv(
      {"/usr/bin/dbus-run-session", "--", "/bin/sh", "-c",
       "pipewire & i=0; until pw-cli info 0 >/dev/null 2>&1; do i=$((i + 1)); [ $i -lt 600 ] || exit 1; "
       "sleep 0.05; done; wireplumber & wait"});
  o.own_group = true;
  return o;
}

int count_open_fds() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n - 1;  // the directory's own descriptor
}

int count_mappings() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  int n = 0;
  while (std::getline(maps, line)) ++n;
  return n;
}

std::vector<float> read_floats(const std::string& path, bool wav) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t from = 0;
  if (wav) {
    const size_t data = bytes.find("data", 12);
    if (data == std::string::npos) return {};
    from = data + 8;
  }
  std::vector<float> out((bytes.size() - std::min(from, bytes.size())) / 4);
  if (!out.empty()) std::memcpy(out.data(), bytes.data() + from, out.size() * 4);
  return out;
}

double tone_share(const float* samples, size_t n, double frequency, double rate) {
  const double w = 2.0 * M_PI * frequency / rate;
  const double coeff = 2.0 * std::cos(w);
  double s1 = 0, s2 = 0, energy = 0;
  for (size_t i = 0; i < n; ++i) {
    const double s0 = samples[i] + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
    energy += double(samples[i]) * samples[i];
  }
  if (energy <= 0) return 0;
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  return power / (energy * double(n) / 2.0);
}

double block_tone_share(const float* samples, size_t n, double frequency, double rate) {
  const auto block = static_cast<size_t>(rate / 10);
  double sum = 0;
  size_t blocks = 0;
  for (size_t at = 0; at + block <= n; at += block, ++blocks) sum += tone_share(samples + at, block, frequency, rate);
  return blocks == 0 ? 0 : sum / static_cast<double>(blocks);
}

}  // namespace vz::mic::test
