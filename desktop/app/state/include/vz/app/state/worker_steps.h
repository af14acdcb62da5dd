#pragma once
// Two steps every background worker of the app takes: a push step whose failure (a poisoned
// lock) is only logged, and a body whose exceptions end up in the log, never in its thread.
#include <exception>
#include <functional>
#include <memory>

#include "vz/app/state/app_state.h"
#include "vz/core/log.h"

namespace vz::app {

// Runs the push step with `change`; a failure is logged as "Vesmor: {}".
void push_or_log(const std::shared_ptr<App>& app, const std::function<void(AppState&)>& change);

// Runs a worker body; whatever it throws is logged as "Vesmor: {}".
template <class Body>
void guarded(Body&& body) {
  try {
    body();
  } catch (...) {
    vz::core::log_line(vz::core::kAppLog, vz::core::describe_exception(std::current_exception()));
  }
}

}  // namespace vz::app
