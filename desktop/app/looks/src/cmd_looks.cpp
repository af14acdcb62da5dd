// Look editing: sliders, presets, undo, the looks list and look deletion.
#include <algorithm>
#include <cassert>
#include <cstdlib>

#include "vz/app/state/look_names.h"
#include "vz/app/commands/args.h"
#include "vz/app/state/chat_store.h"
#include "vz/app/looks/looks_commands.h"
#include "vz/app/state/look_deletes.h"
#include "vz/core/error.h"
#include "vz/app/state/looks.h"
#include "vz/app/looks/deletes.h"
#include "vz/app/state/push.h"
#include "vz/core/log.h"
#include "vz/core/paths.h"

namespace vz::app {
namespace {

using vz::core::Json;
using Change = std::expected<void, std::string>;

// The App of the call; a dispatch without one is a programming error.
const std::shared_ptr<App>& app_of(const CommandCall& c) {
  if (!c.handle || !c.handle->app) {
    vz::core::log_line(vz::core::kAppLog, "a command ran before the app was set up");
    std::abort();
  }
  return c.handle->app;
}

std::vector<Look>::iterator find_look(std::vector<Look>& looks, std::string_view id) {
  return std::find_if(looks.begin(), looks.end(), [&](const Look& l) { return l.id == id; });
}

Look new_look_record(std::string id, std::string name) {
  return Look{std::move(id), std::move(name), hairline_sliders(), std::nullopt};
}

// Adds the entries of `base` that `into` lacks, at the end.
void add_missing(Sliders& into, const Sliders& base) {
  for (const auto& [key, value] : base) {
    if (!into.contains(key)) into.set(key, value);
  }
}

std::vector<Preset> make_presets() {
  auto p = [](std::string_view name, std::vector<SliderEdit> entries) { return Preset{name, std::move(entries)}; };
  return {
      p("good-light", {{"light.brightness", 14}, {"skin.retouch.fixshadow", 65}, {"skin.retouch.antiglare", 42}}),
      p("soft-glam", {{"makeup.lips.shade", "mauve"},
                      {"makeup.lips.amount", 44},
                      {"makeup.blush.shade", "rose"},
                      {"makeup.blush.amount", 35},
                      {"makeup.liner.amount", 40},
                      {"makeup.lashes.style", "volume"},
                      {"makeup.lashes.amount", 51},
                      {"makeup.contour.shade", 32},
                      {"makeup.contour.highlight", 35}}),
      p("statement-lip", {{"makeup.lips.shade", "red"}, {"makeup.lips.amount", 82}, {"makeup.lips.shine", 22}}),
      p("fresh-natural", {{"skin.smooth.blemish", 24},
                          {"skin.dark.circles", 32},
                          {"skin.tone.glow", 24},
                          {"makeup.blush.shade", "rose"},
                          {"makeup.blush.amount", 22}}),
      p("winged-liner", {{"makeup.liner.shade", "black"},
                         {"makeup.liner.amount", 85},
                         {"makeup.lashes.style", "curled"},
                         {"makeup.lashes.amount", 38}}),
      p("evening-glam", {{"makeup.lips.shade", "berry"},
                         {"makeup.lips.amount", 72},
                         {"makeup.blush.shade", "berry"},
                         {"makeup.blush.amount", 28},
                         {"makeup.liner.amount", 65},
                         {"makeup.lashes.style", "volume"},
                         {"makeup.lashes.amount", 65},
                         {"makeup.contour.shade", 48},
                         {"makeup.contour.highlight", 36}}),
      p("balanced", {{"face.balance.symmetry", 28},
                     {"skin.retouch.contrast", 22},
                     {"skin.retouch.sculpt", 18},
                     {"skin.smooth.even", 20}}),
      p("bright-eyes", {{"face.eyes.clarity", 36},
                        {"skin.eyes.whiten", 28},
                        {"skin.dark.circles", 32},
                        {"face.eyes.tilt", 16},
                        {"face.eyes.length", 12},
                        {"face.brows.height", 12}}),
      p("sculpted", {{"skin.retouch.sculpt", 38},
                     {"face.balance.axis", 30},
                     {"face.jaw.lower", -18},
                     {"skin.retouch.structure", 20},
                     {"skin.retouch.contrast", 22}}),
      p("soft-harmony",
        {{"face.balance.axis", -28}, {"face.balance.symmetry", 26}, {"skin.smooth.even", 30}, {"skin.tone.glow", 24}}),
  };
}

// The state's undo or redo: moves the newest entry of `from` in, the current values to `to`.
void step_history(AppState& s, std::deque<Sliders>& from, std::deque<Sliders>& to) {
  if (from.empty()) return;
  Sliders taken = std::move(from.back());
  from.pop_back();
  to.push_back(s.values);
  s.values = std::move(taken);
}

template <class T>
bool read_or_answer(CommandCall& c, const std::expected<T, std::string>& value) {
  if (value) return true;
  c.reply.err(value.error());
  return false;
}

// Puts edited values in place as one undo step; the Default look first becomes an editable copy
// that keeps what the edit didn't name. Values equal to the current ones change nothing.
Change commit_values(const CommandCall& c, AppState& s, Sliders edited) {
  if (edited == s.values) return {};
  if (s.look_id == kDefaultLookId) {
    if (auto e = ensure_editable_look(s, pending_look_ids(c.handle->deletes)); !e)
      return std::unexpected(e.error().message);
    add_missing(edited, s.values);
  }
  push_undo(s.history, s.values);
  s.values = std::move(edited);
  return {};
}

}  // namespace

const std::vector<Preset>& builtin_presets() {
  static const std::vector<Preset> presets = make_presets();
  return presets;
}

const std::vector<std::string>& preset_controlled_ids() {
  static const std::vector<std::string> ids = [] {
    std::vector<std::string> out;
    for (const Preset& p : builtin_presets()) {
      for (const auto& [id, value] : p.entries) {
        if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
      }
    }
    return out;
  }();
  return ids;
}

std::expected<void, vz::core::Error> check_presets(const std::vector<Preset>& presets) {
  for (const Preset& p : presets) {
    for (const auto& [id, value] : p.entries) {
      if (!is_slider_id(id)) return vz::core::fail(std::string("invalid preset slider"));
    }
  }
  return {};
}

std::expected<void, vz::core::Error> ensure_editable_look(AppState& s, const std::vector<std::string>& pending_ids) {
  if (s.look_id != kDefaultLookId) return {};
  Look look = new_look_record(new_look_id(s.looks, pending_ids), new_look_name(s.looks));
  std::string id = look.id;
  s.looks.insert(s.looks.begin() + (s.looks.empty() ? 0 : 1), std::move(look));
  return select_look(s.looks, s.look_id, s.values, s.history, id);
}

void cmd_get_state(CommandCall& c) {
  auto state = get_state(*app_of(c));
  if (!state) return c.reply.err(std::move(state.error()));
  c.reply.ok(std::move(*state));
}

void cmd_set_slider(CommandCall& c) {
  ArgReader a(c);
  auto id = a.req<std::string>("id");
  if (!read_or_answer(c, id)) return;
  auto value = a.opt<Json>("value");
  if (!read_or_answer(c, value)) return;
  auto merge = a.opt<bool>("merge");
  if (!read_or_answer(c, merge)) return;
  if (!is_slider_id(*id)) return c.reply.err("no slider " + *id);
  push_and_answer(c, [&](AppState& s) -> Change {
    if (s.look_id == kDefaultLookId) {
      if (auto e = ensure_editable_look(s, pending_look_ids(c.handle->deletes)); !e)
        return std::unexpected(e.error().message);
    } else if (!merge->value_or(false)) {
      push_undo(s.history, s.values);
    }
    if (*value) {
      s.values.set(*id, **value);
    } else {
      s.values.remove(*id);
    }
    return {};
  });
}

void cmd_apply_sliders_batch(CommandCall& c) {
  ArgReader a(c);
  auto look = a.req<std::string>("look");
  if (!read_or_answer(c, look)) return;
  auto sliders = a.req<JsonObject>("sliders");
  if (!read_or_answer(c, sliders)) return;
  std::vector<SliderEdit> edits;
  for (const auto& [key, value] : sliders->value.items()) {
    if (!is_slider_id(key)) return c.reply.err("no slider " + key);
    edits.emplace_back(key, value);
  }
  push_and_answer(c, [&](AppState& s) -> Change {
    if (*look != s.look_id) return std::unexpected(std::string("the look changed"));
    Sliders copy = s.values;
    if (auto e = apply_slider_edits(copy, edits, true); !e) return std::unexpected(e.error().message);
    return commit_values(c, s, std::move(copy));
  });
}

void cmd_apply_preset(CommandCall& c) {
  ArgReader a(c);
  auto look = a.req<std::string>("look");
  if (!read_or_answer(c, look)) return;
  auto preset = a.req<std::string>("preset");
  if (!read_or_answer(c, preset)) return;
  std::vector<SliderEdit> chosen;
  if (*preset != "original") {
    const auto& presets = builtin_presets();
    auto found = std::find_if(presets.begin(), presets.end(), [&](const Preset& p) { return p.name == *preset; });
    if (found == presets.end()) return c.reply.err("no such preset");
    chosen = found->entries;
  }
  if (auto e = check_presets(builtin_presets()); !e) return c.reply.err(e.error().message);
  push_and_answer(c, [&](AppState& s) -> Change {
    if (*look != s.look_id) return std::unexpected(std::string("the look changed"));
    Sliders copy = s.values;
    for (const std::string& id : preset_controlled_ids()) copy.remove(id);
    for (const auto& [id, value] : chosen) copy.set(id, value);
    return commit_values(c, s, std::move(copy));
  });
}

void cmd_reset_sliders(CommandCall& c) {
  push_and_answer(c, [](AppState& s) -> Change {
    bool any =
        std::any_of(s.values.begin(), s.values.end(), [](const auto& entry) { return is_slider_id(entry.first); });
    if (!any) return {};
    push_undo(s.history, s.values);
    Sliders kept;
    for (const auto& [key, value] : s.values) {
      if (!is_slider_id(key)) kept.set(key, value);
    }
    s.values = std::move(kept);
    return {};
  });
}

void cmd_undo(CommandCall& c) {
  push_and_answer(c, [](AppState& s) -> Change {
    step_history(s, s.history.undo_stack, s.history.redo_stack);
    return {};
  });
}

void cmd_redo(CommandCall& c) {
  push_and_answer(c, [](AppState& s) -> Change {
    step_history(s, s.history.redo_stack, s.history.undo_stack);
    return {};
  });
}

void cmd_new_look(CommandCall& c) {
  ArgReader a(c);
  auto name = a.req<std::string>("name");
  if (!read_or_answer(c, name)) return;
  push_and_answer(c, [&](AppState& s) -> Change {
    auto current = find_look(s.looks, s.look_id);
    std::size_t at = current == s.looks.end() ? s.looks.size()
                                              : static_cast<std::size_t>(current - s.looks.begin()) + 1;
    Look look = new_look_record(new_look_id(s.looks, pending_look_ids(c.handle->deletes)), *name);
    std::string id = look.id;
    s.looks.insert(s.looks.begin() + static_cast<std::ptrdiff_t>(at), std::move(look));
    if (auto e = select_look(s.looks, s.look_id, s.values, s.history, id); !e)
      return std::unexpected(e.error().message);
    return {};
  });
}

void cmd_apply_look(CommandCall& c) {
  ArgReader a(c);
  auto id = a.req<std::string>("id");
  if (!read_or_answer(c, id)) return;
  push_and_answer(c, [&](AppState& s) -> Change {
    if (auto e = select_look(s.looks, s.look_id, s.values, s.history, *id); !e)
      return std::unexpected(e.error().message);
    return {};
  });
}

void cmd_rename_look(CommandCall& c) {
  ArgReader a(c);
  auto id = a.req<std::string>("id");
  if (!read_or_answer(c, id)) return;
  auto name = a.req<std::string>("name");
  if (!read_or_answer(c, name)) return;
  push_and_answer(c, [&](AppState& s) -> Change {
    if (*id == kDefaultLookId) return std::unexpected(std::string("the Default look can't be renamed"));
    if (auto found = find_look(s.looks, *id); found != s.looks.end()) found->name = *name;
    return {};
  });
}

void cmd_move_look(CommandCall& c) {
  ArgReader a(c);
  auto id = a.req<std::string>("id");
  if (!read_or_answer(c, id)) return;
  auto to = a.req<std::uint64_t>("to");
  if (!read_or_answer(c, to)) return;
  push_and_answer(c, [&](AppState& s) -> Change {
    if (*id == kDefaultLookId) return std::unexpected(std::string("the Default look stays first"));
    auto found = find_look(s.looks, *id);
    if (found == s.looks.end()) return std::unexpected(std::string("no such look"));
    Look look = std::move(*found);
    s.looks.erase(found);
    std::uint64_t at = std::clamp<std::uint64_t>(*to, 1, s.looks.size());
    s.looks.insert(s.looks.begin() + static_cast<std::ptrdiff_t>(at), std::move(look));
    return {};
  });
}

void cmd_delete_look(CommandCall& c) {
  ArgReader a(c);
  auto id = a.req<std::string>("id");
  if (!read_or_answer(c, id)) return;
  auto deletes = c.handle ? c.handle->deletes : nullptr;
  push_and_answer(c, [&](AppState& s) -> Change {
    if (s.looks.size() < 2) return std::unexpected(std::string("the last look can't be deleted"));
    if (*id == kDefaultLookId) return std::unexpected(std::string("the Default look can't be deleted"));
    auto found = find_look(s.looks, *id);
    if (found == s.looks.end()) return std::unexpected(std::string("no such look"));
    if (!deletes) return std::unexpected(std::string("look deletion is not set up"));
    auto pending = deletes->pending.lock();
    if (!pending) return std::unexpected(std::string(pending.error().message()));

    std::size_t index = static_cast<std::size_t>(found - s.looks.begin());
    bool was_current = s.look_id == *id;
    const Sliders& values = was_current ? s.values : found->values;
    std::optional<std::string> model;
    if (const Json* m = values.find("face.shape.model"); m && m->is_string()) {
      const std::filesystem::path path = m->get<std::string>();
      if (path.is_absolute() && !deletes->look_models.empty() && vz::core::is_inside(path, deletes->look_models)) {
        model = path.string();
      }
    }
    std::erase_if(**pending, [&](const Pending& p) { return p.look == *id; });
    (*pending)->push_back(Pending{*id, std::move(model), unix_seconds_now(), false});
    if (deletes->store) save_deleting(*deletes->store, **pending);

    s.looks.erase(s.looks.begin() + static_cast<std::ptrdiff_t>(index));
    if (was_current) {
      std::string next = s.looks[std::min(index, s.looks.size() - 1)].id;
      if (auto e = select_look(s.looks, s.look_id, s.values, s.history, next); !e) {
        return std::unexpected(e.error().message);
      }
    }
    return {};
  });
}

void cmd_restore_look(CommandCall& c) {
  ArgReader a(c);
  auto look = a.req<Look>("look");
  if (!read_or_answer(c, look)) return;
  auto at = a.req<std::uint64_t>("at");
  if (!read_or_answer(c, at)) return;
  auto current = a.req<bool>("current");
  if (!read_or_answer(c, current)) return;
  // Look ids name folders that the deletion worker removes: only the ids this app makes.
  if (look->id.empty() || file_safe_id(look->id) != look->id) return c.reply.err("no such look");
  auto deletes = c.handle ? c.handle->deletes : nullptr;
  push_and_answer(c, [&](AppState& s) -> Change {
    if (find_look(s.looks, look->id) != s.looks.end()) return {};
    if (deletes) {
      auto pending = deletes->pending.lock();
      if (!pending) return std::unexpected(std::string(pending.error().message()));
      auto dropped = std::erase_if(**pending, [&](const Pending& p) { return p.look == look->id; });
      if (dropped > 0 && deletes->store) save_deleting(*deletes->store, **pending);
    }
    std::uint64_t index = std::clamp<std::uint64_t>(*at, 1, s.looks.size());
    std::string id = look->id;
    s.looks.insert(s.looks.begin() + static_cast<std::ptrdiff_t>(index), *look);
    if (*current) {
      if (auto e = select_look(s.looks, s.look_id, s.values, s.history, id); !e)
        return std::unexpected(e.error().message);
    }
    return {};
  });
}

void cmd_finish_look_deletes(CommandCall& c) {
  auto deletes = c.handle ? c.handle->deletes : nullptr;
  if (deletes) {
    auto pending = deletes->pending.lock();
    if (!pending) return c.reply.err(std::string(pending.error().message()));
    bool any_open = std::any_of((*pending)->begin(), (*pending)->end(), [](const Pending& p) { return !p.ready; });
    if (any_open) {
      for (Pending& p : **pending) p.ready = true;
      if (deletes->store) save_deleting(*deletes->store, **pending);
    }
  }
  look_delete_thread(c.handle);
  c.reply.ok("null");
}

}  // namespace vz::app
