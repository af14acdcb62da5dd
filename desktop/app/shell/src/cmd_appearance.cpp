// Appearance: light or dark, colour themes, and a colour picked from the screen.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "vz/app/state/look_names.h"
#include "vz/app/commands/args.h"
#include "vz/app/shell/shell_commands.h"
#include "vz/app/state/push.h"
#include "vz/collect/cloud/text.h"
#include "vz/core/oneshot.h"
#include "vz/core/runtime.h"
#include "vz/core/unicode.h"

namespace vz::app {
namespace {

using Change = std::expected<void, std::string>;

bool is_colour(const std::string& text) {
  if (text.size() != 7 || text[0] != '#') return false;
  return std::all_of(text.begin() + 1, text.end(),
                     [](char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'); });
}

int component_byte(double v) {
  if (std::isnan(v)) v = 0;
  v = std::clamp(v, 0.0, 1.0);
  double scaled = std::round(v * 255.0);  // halves away from zero
  return static_cast<int>(std::min(scaled, 255.0));
}

}  // namespace

std::string rgb_to_hex(double r, double g, double b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "#";
  for (double v : {r, g, b}) {
    int byte = component_byte(v);
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
  }
  return out;
}

std::string clean_palette_name(std::string_view name) {
  // Trimmed, cut to 40 scalar values, and trimmed again where the cut left white space.
  return std::string(vz::core::trim_unicode(vz::core::first_chars(vz::core::trim_unicode(name), 40)));
}

void cmd_set_theme(CommandCall& c) {
  ArgReader a(c);
  auto theme = a.req<Theme>("theme");
  if (!theme) return c.reply.err(theme.error());
  if (c.handle && c.handle->appearance) c.handle->appearance->set_appearance(*theme);
  push_and_answer(c, [&](AppState& s) -> Change {
    s.settings.theme = *theme;
    return {};
  });
}

void cmd_set_palette(CommandCall& c) {
  ArgReader a(c);
  auto id = a.req<std::string>("id");
  if (!id) return c.reply.err(id.error());
  if (id->empty() || id->size() > kMaxPaletteIdBytes) return c.reply.err("no such color theme");
  push_and_answer(c, [&](AppState& s) -> Change {
    s.settings.palette = *id;
    return {};
  });
}

void cmd_save_palette(CommandCall& c) {
  ArgReader a(c);
  auto given = a.req<Palette>("palette");
  if (!given) return c.reply.err(given.error());
  push_and_answer(c, [&](AppState& s) -> Change {
    Palette p = *given;
    p.name = clean_palette_name(p.name);
    if (p.name.empty()) return std::unexpected(std::string("a color theme needs a name"));
    for (std::string* colour : {&p.accent, &p.from, &p.to}) {
      *colour = vz::collect::ascii_lower(*colour);
      if (!is_colour(*colour)) return std::unexpected(std::string("a color theme's colors are #rrggbb"));
    }
    auto& list = s.settings.palettes;
    auto has = [&](const std::string& id) {
      return std::any_of(list.begin(), list.end(), [&](const Palette& q) { return q.id == id; });
    };
    if (!has(p.id)) {
      if (list.size() >= kMaxPalettes) return std::unexpected(std::string("too many color themes"));
      for (std::uint64_t k = 0;; ++k) {
        std::string candidate = "c-" + id_clock()();
        if (k > 0) candidate += "-" + std::to_string(k);
        if (!has(candidate)) {
          p.id = std::move(candidate);
          break;
        }
      }
      list.push_back(p);
    } else {
      *std::find_if(list.begin(), list.end(), [&](const Palette& q) { return q.id == p.id; }) = p;
    }
    s.settings.palette = p.id;
    return {};
  });
}

void cmd_delete_palette(CommandCall& c) {
  ArgReader a(c);
  auto id = a.req<std::string>("id");
  if (!id) return c.reply.err(id.error());
  push_and_answer(c, [&](AppState& s) -> Change {
    std::erase_if(s.settings.palettes, [&](const Palette& p) { return p.id == *id; });
    if (s.settings.palette == *id) s.settings.palette = "strawberry";
    return {};
  });
}

void cmd_pick_screen_color(CommandCall& c) {
  std::shared_ptr<ColorPicker> picker = c.handle ? c.handle->color_picker : nullptr;
  std::shared_ptr<ShellPort> shell = c.handle && c.handle->app ? c.handle->app->shell : nullptr;
  if (!picker || !shell) return c.reply.err("there is no window to pick a color from");

  using Picked = std::optional<std::string>;
  auto [tx, rx] = vz::core::oneshot<Picked>();
  // Only the first call of the handler answers; a handler dropped uncalled answers null.
  struct Slot {
    std::mutex mutex;
    std::optional<vz::core::OneshotSender<Picked>> sender;
  };
  auto slot = std::make_shared<Slot>();
  slot->sender.emplace(std::move(tx));
  shell->post_main([picker, slot] {
    picker->show_sampler([slot](std::optional<Rgb> rgb) {
      std::optional<vz::core::OneshotSender<Picked>> sender;
      {
        std::lock_guard lock(slot->mutex);
        sender.swap(slot->sender);
      }
      if (!sender) return;
      sender->send(rgb ? Picked(rgb_to_hex(rgb->r, rgb->g, rgb->b)) : Picked());
    });
  });
  vz::core::Runtime::shared().spawn_blocking([call = std::move(c), rx = std::move(rx)]() mutable {
    auto picked = rx.recv();
    if (picked && *picked) return call.reply.ok(vz::core::to_compact_json(vz::core::Json(**picked)));
    call.reply.ok("null");
  });
}

}  // namespace vz::app
