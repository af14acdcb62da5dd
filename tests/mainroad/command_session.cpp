#include "command_session.h"

#include <signal.h>

#include <algorithm>

namespace vz::road {

using namespace std::chrono_literals;

std::expected<std::unique_ptr<CommandSession>, std::string> CommandSession::start(
    const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env) {
  core::SpawnOptions options;
  options.env = env;
  options.stdin_mode = core::Stdio::kPipe;
  options.stdout_mode = core::Stdio::kPipe;
  options.stderr_mode = core::Stdio::kInherit;  // its notes, in the test's output
  auto child = core::Child::spawn(argv, options);
  if (!child) return std::unexpected(argv.front() + ": " + child.error().detail);
  return std::unique_ptr<CommandSession>(new CommandSession(std::move(*child)));
}

CommandSession::CommandSession(core::Child child) : child_(std::move(child)), out_(child_.stdout_fd()) {}

CommandSession::~CommandSession() {
  if (!finished_) (void)finish(10s);
}

std::expected<core::Json, std::string> CommandSession::call(const std::string& name, const core::Json& args,
                                                            std::chrono::milliseconds limit) {
  core::Json line = core::Json::object();
  line["cmd"] = name;
  line["args"] = args;
  if (auto sent = child_.write_stdin(line.dump() + "\n"); !sent) {
    return std::unexpected("vzcmd took no more input: " + sent.error().detail);
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const std::optional<std::string> text = out_.next(deadline);
    if (!text) return std::unexpected("no answer to " + name + " within " + std::to_string(limit.count()) + " ms");
    const core::Json answer = core::Json::parse(*text, nullptr, false);
    if (!answer.is_object() || !answer.contains("cmd") || answer["cmd"] != name) continue;
    if (answer.contains("ok")) return answer["ok"];
    if (answer.contains("err") && answer["err"].is_string()) return std::unexpected(answer["err"].get<std::string>());
    return std::unexpected(name + ": " + *text);
  }
}

void CommandSession::pass_over_output() {
  while (out_.next(std::chrono::steady_clock::now() + 1ms)) {
  }
}

std::expected<int, std::string> CommandSession::finish(std::chrono::milliseconds grace) {
  finished_ = true;
  child_.close_stdin();
  // Its output ends when it exits; read until then, so that its last lines never block it.
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (out_.next(deadline)) {
  }
  auto ended = child_.wait_for(std::max(
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()), 1ms));
  if (!ended) return std::unexpected("vzcmd: " + ended.error().detail);
  if (!*ended) {
    (void)child_.kill_and_wait(SIGKILL, 0ms);
    return std::unexpected("vzcmd didn't end within " + std::to_string(grace.count()) + " ms of its input's end");
  }
  return (*ended)->code;
}

}  // namespace vz::road
