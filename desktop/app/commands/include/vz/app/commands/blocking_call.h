#pragma once
// Moving a command's work onto the runtime's blocking pool.
#include <exception>
#include <utility>

#include "vz/app/commands/command.h"
#include "vz/core/log.h"
#include "vz/core/runtime.h"

namespace vz::app {

// Runs `work` with the call on the blocking pool. Whatever it throws answers the call with the
// exception's text, so the page never waits on a call that failed inside.
template <class Work>
void on_blocking_pool(CommandCall& c, Work work) {
  vz::core::Runtime::shared().spawn_blocking([call = std::move(c), work = std::move(work)]() mutable {
    try {
      work(call);
    } catch (...) {
      if (!call.reply.answered()) call.reply.err(vz::core::describe_exception(std::current_exception()));
    }
  });
}

}  // namespace vz::app
