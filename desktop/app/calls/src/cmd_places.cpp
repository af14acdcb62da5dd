// The places commands of the calls view: the places list with the cells still asked for, the call
// time totals, and forgetting a place. The backend calls block on the network or the disk, so each
// runs on the blocking pool; none of them changes the app state.
#include <algorithm>
#include <string>
#include <string_view>

#include "vz/app/commands/args.h"
#include "vz/app/commands/blocking_call.h"
#include "vz/app/calls/calls_commands.h"
#include "vz/collect/upload/calltime_totals.h"
#include "vz/collect/places/place_list.h"
#include "vz/core/fluent.h"
#include "vz/core/log.h"

namespace vz::app {
namespace {

constexpr std::string_view kPlacesUnchecked = "Vesmor couldn't check just now.";

// Nothing recorded or made for the user yet: no hair or face model, no job at the service, no hair
// recording on its way, no guided recording.
bool nothing_made_yet(const AppState& s) {
  const bool hair_busy = s.hair.step == HairStep::kUploading || s.hair.step == HairStep::kJob ||
                         s.hair.step == HairStep::kDownloading;
  const bool shape_job = std::ranges::any_of(s.shape.jobs, [](const ShapeJob& job) { return job.job.has_value(); });
  return !s.hair.model && !s.hair.job && !s.shape.model && !shape_job && !hair_busy && !s.onboard.recorded;
}

// An id that a URL path would fold into another address ("", ".", "..", ...).
bool folds_in_a_path(std::string_view id) {
  return std::ranges::all_of(id, [](char c) { return c == '.'; });
}

}  // namespace

bool place_id_usable(std::string_view id) { return !folds_in_a_path(id); }

void cmd_get_places(CommandCall& c) {
  on_blocking_pool(c, [](CommandCall& call) {
    const std::shared_ptr<App>& app = call.handle->app;
    auto fetched = app->backend->places();
    if (!fetched) {
      vz::core::log_line(vz::core::kAppLog, "places: " + fetched.error());
      return call.reply.err(std::string(kPlacesUnchecked));
    }
    vz::collect::Places list = fetched->value_or(vz::collect::Places{});
    bool first = false;
    {
      auto state = app->state.lock();
      if (!state) return call.reply.err(std::string(state.error().message()));
      first = nothing_made_yet(**state);
    }
    vz::collect::finish_places(list, first);
    call.reply.ok(vz::collect::places_json(list));
  });
}

void cmd_get_calltime(CommandCall& c) {
  on_blocking_pool(c, [](CommandCall& call) {
    call.reply.ok(vz::collect::calltime_totals_json(call.handle->app->backend->calltime()));
  });
}

void cmd_delete_place(CommandCall& c) {
  ArgReader a(c);
  auto id = a.req<std::string>("id");
  if (!id) return c.reply.err(id.error());
  // The id becomes a segment of the service's URL, where "." and ".." would name other addresses.
  if (!place_id_usable(*id)) {
    vz::core::log_line(vz::core::kAppLog, "delete place " + *id + ": not a place's id");
    return c.reply.err(vz::core::t("place-delete-failed"));
  }
  on_blocking_pool(c, [id = std::move(*id)](CommandCall& call) {
    auto deleted = call.handle->app->backend->delete_place(id);
    if (!deleted) return call.reply.err(deleted.error());
    call.reply.ok("null");
  });
}

}  // namespace vz::app
