// The face analysis commands: the analysis of the newest picture and the still preview of a look
// with some slider changes. The look is copied under the App lock; the backend runs without it.
#include <string>

#include "vz/app/commands/args.h"
#include "vz/app/commands/blocking_call.h"
#include "vz/app/looks/looks_commands.h"
#include "vz/app/commands/analysis_profile.h"
#include "vz/app/state/looks.h"
#include "vz/collect/cloud/text.h"
#include "vz/core/json.h"

namespace vz::app {

void cmd_analyze_face(CommandCall& c) {
  auto profile_arg = ArgReader(c).opt<std::string>("profile");
  if (!profile_arg) return c.reply.err(std::move(profile_arg.error()));
  const uint8_t profile = analysis_profile(profile_arg->value_or(""));
  const std::shared_ptr<App>& app = c.handle->app;
  Sliders look;
  std::shared_ptr<Backend> backend;
  {
    auto state = app->state.lock();
    if (!state) return c.reply.err(std::string(state.error().message()));
    look = known_sliders((*state)->values.entries());
    backend = app->backend;
  }
  on_blocking_pool(c, [look = std::move(look), backend = std::move(backend), profile](CommandCall& call) {
    auto analysed = backend->face_analysis(look, profile);
    if (!analysed) return call.reply.err(analysed.error());
    vz::core::JsonStream out(vz::core::JsonStream::Form::kCompact);
    out.begin_object().key("before").value(analysed->before).key("after").value(analysed->after);
    out.key("analysis");
    vz::graph::write_face_report(out, analysed->report);
    out.end_object();
    call.reply.ok(std::move(out).take());
  });
}

void cmd_preview_breakdown(CommandCall& c) {
  auto sliders = ArgReader(c).req<JsonObject>("sliders");
  if (!sliders) return c.reply.err(std::move(sliders.error()));
  std::vector<SliderEdit> edits;
  for (const auto& [key, value] : sliders->value.items()) edits.emplace_back(key, value);
  const std::shared_ptr<App>& app = c.handle->app;
  Sliders look;
  std::shared_ptr<Backend> backend;
  {
    auto state = app->state.lock();
    if (!state) return c.reply.err(std::string(state.error().message()));
    look = known_sliders((*state)->values.entries());
    (void)apply_slider_edits(look, edits, false);
    backend = app->backend;
  }
  on_blocking_pool(c, [look = std::move(look), backend = std::move(backend)](CommandCall& call) {
    auto shown = backend->still_graph(look);
    if (!shown) return call.reply.err(shown.error());
    vz::core::JsonStream out(vz::core::JsonStream::Form::kCompact);
    out.value(*shown);
    call.reply.ok(std::move(out).take());
  });
}

}  // namespace vz::app
