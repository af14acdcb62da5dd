#include "vz/core/crash_trace.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>

#include "vz/core/paths.h"

namespace vz::core {
namespace {

struct FatalSignal {
  int number;
  const char* name;
};
constexpr std::array<FatalSignal, 7> kFatal = {{{SIGSEGV, "SIGSEGV"},
                                                {SIGBUS, "SIGBUS"},
                                                {SIGILL, "SIGILL"},
                                                {SIGFPE, "SIGFPE"},
                                                {SIGABRT, "SIGABRT"},
                                                {SIGTRAP, "SIGTRAP"},
                                                {SIGSYS, "SIGSYS"}}};

constexpr std::size_t kMaxPrefixBytes = 127;
constexpr std::size_t kAltStackBytes = 64 * 1024;
constexpr std::size_t kMaxMarkerBytes = 4096;

// Written before the handlers are installed; the handlers only read it.
struct Prepared {
  char prefix[kMaxPrefixBytes + 1] = {};
  char marker[PATH_MAX] = {};
  struct sigaction previous[kFatal.size()] = {};
};
Prepared prepared;
std::atomic<bool> crashing{false};
alignas(16) char alt_stack[kAltStackBytes];

// A line built in place, cut at its capacity.
class Line {
 public:
  void add(const char* text) {
    while (*text != '\0' && size_ < sizeof text_) text_[size_++] = *text++;
  }
  void add(const char* text, std::size_t count) {
    for (std::size_t i = 0; i < count && size_ < sizeof text_; ++i) text_[size_++] = text[i];
  }
  void add_decimal(std::uint64_t value) {
    char digits[20];
    std::size_t count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count > 0 && size_ < sizeof text_) text_[size_++] = digits[--count];
  }
  void add_hex(std::uint64_t value) {
    add("0x");
    char digits[16];
    std::size_t count = 0;
    do {
      digits[count++] = "0123456789abcdef"[value & 0xf];
      value >>= 4;
    } while (value != 0);
    while (count > 0 && size_ < sizeof text_) text_[size_++] = digits[--count];
  }
  const char* data() const { return text_; }
  std::size_t size() const { return size_; }

 private:
  char text_[1024];
  std::size_t size_ = 0;
};

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

std::uintptr_t instruction_of(void* context) {
  if (context == nullptr) return 0;
  const auto* user = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(user->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(user->uc_mcontext.pc);
#else
  (void)user;
  return 0;
#endif
}

// A hexadecimal number at `at` in `text`, moving `at` past it.
std::uint64_t read_hex(const char* text, std::size_t size, std::size_t& at) {
  std::uint64_t value = 0;
  for (; at < size; ++at) {
    const char c = text[at];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (digit < 0) break;
    value = value << 4 | static_cast<std::uint64_t>(digit);
  }
  return value;
}

// Moves `at` past the spaces and the field after them.
void skip_field(const char* text, std::size_t size, std::size_t& at) {
  while (at < size && text[at] == ' ') ++at;
  while (at < size && text[at] != ' ') ++at;
}

// One line of /proc/self/maps ("start-end perms offset dev inode   path"): when it maps `address`,
// adds "path+0xoffset" (or "0xaddress" for an anonymous mapping) and says so.
bool add_mapping(Line& line, const char* text, std::size_t size, std::uintptr_t address) {
  std::size_t at = 0;
  const std::uint64_t start = read_hex(text, size, at);
  if (at >= size || text[at] != '-') return false;
  ++at;
  const std::uint64_t end = read_hex(text, size, at);
  if (address < start || address >= end) return false;
  skip_field(text, size, at);  // the permissions
  while (at < size && text[at] == ' ') ++at;
  const std::uint64_t offset = read_hex(text, size, at);
  skip_field(text, size, at);  // the device
  skip_field(text, size, at);  // the inode
  while (at < size && text[at] == ' ') ++at;
  if (at < size && text[at] == '/') {
    line.add(text + at, size - at);
    line.add("+");
    line.add_hex(address - start + offset);
  } else {
    line.add_hex(address);
  }
  return true;
}

// Where `address` is: read from /proc/self/maps with plain reads.
void add_place(Line& line, std::uintptr_t address) {
  const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buffer[8192];
    std::size_t held = 0;
    bool found = false;
    bool skipping = false;  // inside a line longer than the buffer
    while (!found) {
      const ssize_t got = ::read(fd, buffer + held, sizeof buffer - held);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      held += static_cast<std::size_t>(got);
      std::size_t begin = 0;
      for (std::size_t i = 0; i < held && !found; ++i) {
        if (buffer[i] != '\n') continue;
        if (!skipping) found = add_mapping(line, buffer + begin, i - begin, address);
        skipping = false;
        begin = i + 1;
      }
      if (begin == 0 && held == sizeof buffer) {
        skipping = true;
        held = 0;
      } else {
        std::memmove(buffer, buffer + begin, held - begin);
        held -= begin;
      }
    }
    ::close(fd);
    if (found) return;
  }
  line.add_hex(address);
}

// Makes the folders above `file`, as mkdir -p would: the log folder need not exist before a crash.
void make_folders_above(const char* file) {
  char path[PATH_MAX];
  std::size_t length = 0;
  while (file[length] != '\0' && length + 1 < sizeof path) {
    path[length] = file[length];
    ++length;
  }
  path[length] = '\0';
  for (std::size_t i = 1; i < length; ++i) {
    if (path[i] != '/') continue;
    path[i] = '\0';
    (void)::mkdir(path, 0700);
    path[i] = '/';
  }
}

void write_marker(const Line& line) {
  int fd = ::open(prepared.marker, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 && errno == ENOENT) {
    make_folders_above(prepared.marker);
    fd = ::open(prepared.marker, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  }
  if (fd < 0) return;
  write_all(fd, line.data(), line.size());
  ::close(fd);
}

void on_fatal_signal(int number, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  std::size_t index = 0;
  while (index < kFatal.size() && kFatal[index].number != number) ++index;
  if (index == kFatal.size()) return;
  if (crashing.exchange(true)) {
    // Another thread is writing its line and ends the process.
    for (;;) pause();
  }

  Line line;
  line.add(kFatal[index].name);
  if (info != nullptr && info->si_code <= 0 && info->si_pid != getpid()) {
    line.add(" (sent by process ");
    line.add_decimal(static_cast<std::uint64_t>(info->si_pid));
    line.add(")");
  } else if (info != nullptr && (number == SIGSEGV || number == SIGBUS)) {
    line.add(" (address ");
    line.add_hex(reinterpret_cast<std::uintptr_t>(info->si_addr));
    line.add(")");
  }
  char thread[17] = {};
  (void)prctl(PR_GET_NAME, thread, 0, 0, 0);
  line.add(" in thread ");
  line.add(thread);
  line.add(" at ");
  add_place(line, instruction_of(context));
  line.add("\n");

  Line whole;
  whole.add(prepared.prefix);
  whole.add("crashed: ");
  whole.add(line.data(), line.size());
  write_all(STDERR_FILENO, whole.data(), whole.size());
  if (prepared.marker[0] != '\0') write_marker(line);

  // The action the signal had before takes over. A fault comes again when the instruction does; any
  // other signal is raised again, to be taken once this handler returns.
  (void)sigaction(number, &prepared.previous[index], nullptr);
  errno = saved_errno;
  const bool fault = info != nullptr && info->si_code > 0 &&
                     (number == SIGSEGV || number == SIGBUS || number == SIGILL || number == SIGFPE);
  if (!fault) (void)raise(number);
}

void copy_text(char* target, std::size_t capacity, std::string_view text) {
  const std::size_t count = std::min(text.size(), capacity - 1);
  std::memcpy(target, text.data(), count);
  target[count] = '\0';
}

}  // namespace

std::optional<std::filesystem::path> crash_marker_file(std::string_view program) {
  auto folder = log_dir();
  if (!folder) return std::nullopt;
  return *folder / (std::string(program) + ".crashed");
}

void install_crash_trace(std::string_view prefix, const std::filesystem::path& marker) {
  // Nothing of the old state is read by a handler running meanwhile on another thread: the handlers
  // are taken down while the state changes.
  static bool installed = false;
  if (installed) {
    for (std::size_t i = 0; i < kFatal.size(); ++i) (void)sigaction(kFatal[i].number, &prepared.previous[i], nullptr);
  }
  copy_text(prepared.prefix, sizeof prepared.prefix, prefix);
  const std::string marker_text = marker.string();
  prepared.marker[0] = '\0';
  if (!marker_text.empty() && marker_text.size() < sizeof prepared.marker) {
    copy_text(prepared.marker, sizeof prepared.marker, marker_text);
  }

  stack_t stack{};
  stack.ss_sp = alt_stack;
  stack.ss_size = sizeof alt_stack;
  (void)sigaltstack(&stack, nullptr);

  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (const FatalSignal& fatal : kFatal) sigaddset(&action.sa_mask, fatal.number);
  for (std::size_t i = 0; i < kFatal.size(); ++i) (void)sigaction(kFatal[i].number, &action, &prepared.previous[i]);
  installed = true;
}

std::optional<std::string> take_last_crash(const std::filesystem::path& marker) {
  std::ifstream in(marker, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(kMaxMarkerBytes, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  in.close();
  std::error_code ignored;
  std::filesystem::remove(marker, ignored);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
  if (const std::size_t newline = text.find('\n'); newline != std::string::npos) text.resize(newline);
  return text;
}

std::optional<std::string> start_crash_trace(std::string_view prefix, std::string_view program) {
  const std::optional<std::filesystem::path> marker = crash_marker_file(program);
  std::optional<std::string> last;
  if (marker) last = take_last_crash(*marker);
  install_crash_trace(prefix, marker.value_or(std::filesystem::path()));
  if (!last) return std::nullopt;
  return last->empty() ? "the last run ended in a crash" : "the last run ended in a crash: " + *last;
}

}  // namespace vz::core
