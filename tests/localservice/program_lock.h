#pragma once
// Held by the scripts/run test for as long as its Vesmor runs. Vesmor's start-up asks every older
// copy of the same executable to quit, whatever session, display or home it runs in, so two runs
// of the test over one build tree at the same time (a second ctest, a repeat loop beside the
// suite) end each other's copy and its window vanishes mid-test. ctest's resource lock keeps the
// tests of one ctest run apart; this file lock beside the program also keeps apart the runs ctest
// doesn't see. The kernel lets go of it when the holder ends, however it ends.
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include "vz/core/unique_fd.h"

namespace vz::test {

class ProgramLock {
 public:
  // Waits at most `limit` for the lock of `program`; an error text when another holder kept it
  // that long or the lock file can't be made.
  static std::expected<ProgramLock, std::string> take(const std::filesystem::path& program, std::chrono::seconds limit);

 private:
  explicit ProgramLock(vz::core::UniqueFd fd) : fd_(std::move(fd)) {}
  vz::core::UniqueFd fd_;
};

}  // namespace vz::test
