// Helpers shared by the microphone tests: child processes with a readable log, descriptor and
// mapping counts, and a single-frequency detector.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vz/test/temp_dir.h"

namespace vz::mic::test {

// HOME and XDG_RUNTIME_DIR in a temporary folder for the life of the object (the broker's socket
// lives in the runtime folder, an ALSA configuration in HOME).
class TempRuntime {
 public:
  TempRuntime();
  ~TempRuntime();
  TempRuntime(const TempRuntime&) = delete;
  TempRuntime& operator=(const TempRuntime&) = delete;
  std::string runtime_dir() const { return (dir_.path() / "run").string(); }
  std::string home() const { return dir_.path().string(); }

 private:
  vz::test::TempDir dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A child process whose standard error the test reads line by line. Killed (SIGKILL) and reaped
// by the destructor unless it has already been waited for.
class Child {
 public:
  struct Options {
    std::vector<std::string> argv;           // argv[0] is the executable's path
    std::map<std::string, std::string> env;  // added to (or replacing in) our environment
    std::vector<std::string> unset;          // removed from it
    int pass_fd_as_3 = -1;                   // placed at descriptor 3 in the child
    bool listen_pid_is_child = false;        // sets LISTEN_PID to the child's own pid
    bool stdout_to_log = false;              // standard output joins the readable log
    bool own_group = false;                  // own process group, killed as a whole
    // An uninstrumented program that loads our ALSA module (arecord): in the AddressSanitizer
    // tree the module is instrumented, so the sanitizer's runtime is preloaded into the child.
    bool hosts_our_module = false;
  };
  explicit Child(Options options);
  explicit Child(std::vector<std::string> argv) : Child(with_argv(std::move(argv))) {}
  static Options with_argv(std::vector<std::string> argv) {
    Options o;
    o.argv = std::move(argv);
    return o;
  }
  static Options hosting_our_module(std::vector<std::string> argv) {
    Options o = with_argv(std::move(argv));
    o.hosts_our_module = true;
    return o;
  }
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // Reads the log until a line from index `from` on contains text; false when the child closed
  // its log or the wait ran out first.
  bool wait_for_line(const std::string& text, size_t from = 0,
                     std::chrono::milliseconds wait = std::chrono::seconds(10));
  // Reads the log until the child closes it (a child with much to say blocks on a full pipe
  // until it is read); false when the wait ran out first.
  bool read_to_end(std::chrono::milliseconds wait = std::chrono::seconds(10));
  // Every complete line read so far.
  const std::vector<std::string>& lines() const { return lines_; }
  // Waits for the child to end: its exit status, or 128 + signal.
  int wait_exit();
  // Whether the child has ended (and is reaped), without waiting.
  bool ended();
  void kill_now();
  // Sends SIGINT (to the group when it has its own), as Ctrl-C would.
  void interrupt();

 private:
  bool read_some(int timeout_ms);
  pid_t pid_ = -1;
  bool own_group_ = false;
  int log_fd_ = -1;
  std::string partial_;
  std::vector<std::string> lines_;
};

// A private PipeWire and WirePlumber on a session bus of their own, killed as a group. WirePlumber
// starts once PipeWire answers: started together, it can find no PipeWire yet and exit, leaving a
// graph without defaults or links (the PipeWire of the test's XDG_RUNTIME_DIR).
Child::Options pipewire_session();

int count_open_fds();
int count_mappings();

// Relative power of one frequency in a block (Goertzel), normalised by the block's energy: near 1
// for a pure tone at that frequency, near 0 for silence or other frequencies.
// The samples of a file of raw little-endian floats, or of a float WAV file's data chunk.
std::vector<float> read_floats(const std::string& path, bool wav);

double tone_share(const float* samples, size_t n, double frequency, double rate);
// The mean tone share of the 100 ms blocks in the samples (440 Hz fills each with whole periods).
// A dropout on a loaded machine (a late audio thread: a gap, a jump in the phase) lowers only the
// block it falls in, where over the whole stretch it can cancel the tone's sum.
double block_tone_share(const float* samples, size_t n, double frequency, double rate);

}  // namespace vz::mic::test
