#pragma once
// One session of the command layer (vzcmd on the program's data folder, with the product's
// backend on the given service) kept open while a test talks to it as the page would: a call goes
// in as a line, and its answer is read when it comes, with the events and other answers in
// between passed over. The session ends when it goes: its input is closed, and the driver waits
// for the answers still due and writes its files (at most the given grace, then it is killed).
// One thread uses a session.
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pipewire_session.h"
#include "vz/core/json.h"
#include "vz/core/process.h"

namespace vz::road {

class CommandSession {
 public:
  [[nodiscard]] static std::expected<std::unique_ptr<CommandSession>, std::string> start(
      const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env);
  ~CommandSession();

  // Sends {"cmd": name, "args": args} and answers its "ok" value, or the "err" text (or what
  // failed) as the error. Waits at most `limit` for it.
  [[nodiscard]] std::expected<core::Json, std::string> call(const std::string& name, const core::Json& args,
                                                            std::chrono::milliseconds limit);
  // Reads past what the driver printed so far (its state events), so that it never waits on a
  // full pipe while the test waits for something else.
  void pass_over_output();
  // Ends the session as the end of the input does; its exit code, or what failed.
  [[nodiscard]] std::expected<int, std::string> finish(std::chrono::milliseconds grace);

 private:
  CommandSession(core::Child child);

  core::Child child_;
  camera::test::LineReader out_;
  bool finished_ = false;
};

}  // namespace vz::road
