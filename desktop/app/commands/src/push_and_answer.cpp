#include <cstdlib>

#include "vz/app/commands/command.h"
#include "vz/core/log.h"

namespace vz::app {

void push_and_answer(CommandCall& c, const StateChange& change) {
  if (!c.handle || !c.handle->app) {
    vz::core::log_line(vz::core::kAppLog, "a command ran before the app was set up");
    std::abort();
  }
  auto pushed = push_state_json(c.handle->app, change);
  if (!pushed) return c.reply.err(std::move(pushed.error()));
  c.reply.ok(std::move(*pushed));
}

}  // namespace vz::app
