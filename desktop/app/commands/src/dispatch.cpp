// Running of the named commands and their answer; the catalogue and the lookup by name are the
// shell's (shell/src/command_catalogue.cpp).
#include <algorithm>
#include <exception>
#include <utility>

#include "vz/app/commands/command.h"
#include "vz/core/log.h"
#include "vz/core/runtime.h"

namespace vz::app {
namespace {

using vz::core::Json;

// Runs a body and turns anything it throws into its answer.
void run_body(const CommandInfo& info, CommandCall& call) noexcept {
  try {
    info.body(call);
  } catch (...) {
    std::string what = vz::core::describe_exception(std::current_exception());
    vz::core::log_line(vz::core::kAppLog, std::string(info.name) + " failed: " + what);
    if (!call.reply.answered()) call.reply.err("internal error: " + what);
  }
}

}  // namespace

ReplyHandle& ReplyHandle::operator=(ReplyHandle&& other) noexcept {
  if (this != &other) {
    drop_unanswered();
    sink_ = std::move(other.sink_);
  }
  return *this;
}

ReplyHandle::~ReplyHandle() { drop_unanswered(); }

void ReplyHandle::send(Answer answer) {
  if (!sink_) {
    vz::core::log_line(vz::core::kAppLog, "a command answered twice; the second answer is dropped");
    return;
  }
  Sink sink = std::move(sink_);
  sink_ = nullptr;
  sink(std::move(answer));
}

void ReplyHandle::drop_unanswered() noexcept {
  if (!sink_) return;
  try {
    vz::core::log_line(vz::core::kAppLog, "a command ended without an answer");
    Sink sink = std::move(sink_);
    sink_ = nullptr;
    sink(Answer{false, "internal error: the command ended without an answer"});
  } catch (...) {
  }
}

bool dispatch_command(CommandCall&& call) {
  const CommandInfo* info = find_command(call.name);
  if (!info) {
    call.reply.release();  // the shell answers names that are not commands
    return false;
  }
  if (info->kind == CommandKind::kSync) {
    run_body(*info, call);
    return true;
  }
  vz::core::Runtime::shared().spawn([info, task = std::move(call)]() mutable { run_body(*info, task); });
  return true;
}

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::future<Answer> call(const std::shared_ptr<AppHandle>& handle, std::string_view name, Json args) {
  auto promise = std::make_shared<std::promise<Answer>>();
  std::future<Answer> answer = promise->get_future();
  CommandCall c{std::string(name), std::move(args),
                ReplyHandle([promise](Answer a) { promise->set_value(std::move(a)); }), handle};
  if (!dispatch_command(std::move(c))) {
    promise->set_value(Answer{false, not_found_text(name)});
  }
  return answer;
}

}  // namespace vz::app
