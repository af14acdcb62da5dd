#pragma once
// What a test adds to the environment of a child it makes crash on purpose. Under
// AddressSanitizer the sanitizer then leaves the crash's signals to the program's own crash trace,
// so the child ends by the signal as it does without the sanitizer, and writes no report of its
// own (every report counts as a fault of the run). Without the sanitizer: nothing.
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace vz::test {

inline std::vector<std::pair<std::string, std::string>> deliberate_crash_env() {
#if defined(__SANITIZE_ADDRESS__)
  const char* options = std::getenv("ASAN_OPTIONS");
  return {{"ASAN_OPTIONS", std::string(options ? options : "") + ":handle_segv=0:handle_sigbus=0:handle_abort=0"}};
#else
  return {};
#endif
}

}  // namespace vz::test
