// Voice commands: choosing a voice, its effect values and pitch offset, "Hear yourself", and the
// switch of the voice analysis the page reads.
#include <algorithm>

#include "vz/app/state/voice_analysis.h"
#include "vz/app/commands/args.h"
#include "vz/app/voice/voice_commands.h"
#include "vz/app/commands/analysis_profile.h"
#include "vz/app/state/looks.h"
#include "vz/app/state/push.h"
#include "vz/app/state/voice_analysis.h"
#include "vz/app/voice/voice_report.h"
#include "vz/app/state/voices.h"
#include "vz/core/fluent.h"
#include "vz/voices/monitor.h"

namespace vz::app {
namespace {

using vz::core::Json;
using vz::core::t;
using Change = std::expected<void, std::string>;

constexpr std::size_t kMaxVoiceEdits = 24;
constexpr float kNudgeStep = 4.0f;
constexpr float kNudgeLimit = 12.0f;

bool is_control_key(std::string_view key) {
  if (!key.starts_with("voice.")) return false;
  return voice_control_catalogue()["controls"].contains(std::string(key.substr(6)));
}

Voice* find_voice(std::vector<Voice>& list, std::string_view id) {
  auto it = std::find_if(list.begin(), list.end(), [&](const Voice& v) { return v.id == id; });
  return it == list.end() ? nullptr : &*it;
}

// A preset's values as "voice." edits, in the catalogue's order; none when it is not a preset or
// holds a value that may not be stored.
std::optional<Sliders> preset_edits(std::string_view name) {
  const Json& presets = voice_control_catalogue()["presets"];
  auto preset = presets.find(std::string(name));
  if (preset == presets.end() || !preset->is_object()) return std::nullopt;
  Sliders edits;
  for (const auto& [control, value] : preset->items()) {
    const std::string key = "voice." + control;
    auto ok = voice_control_ok(key, value);
    if (!ok || !is_control_key(key)) return std::nullopt;
    edits.set(key, *ok);
  }
  return edits;
}

// The analysis starts its measurements over.
void reset_mic_metrics() {
  auto& slot = voice_analysis_slot();
  std::lock_guard lock(slot.mutex);
  slot.analysis.reset();
}

}  // namespace

void cmd_choose_voice(CommandCall& c) {
  auto id = ArgReader(c).req<std::string>("id");
  if (!id) return c.reply.err(std::move(id.error()));
  // The analysis measures the voice anew, whatever comes of the choice.
  reset_mic_metrics();
  push_and_answer(c, [&](AppState& s) -> Change {
    Voice* voice = find_voice(s.voices.list, *id);
    if (!voice) return std::unexpected(t("voice-gone"));
    if (voice->status != VoiceStatus::kReady) return std::unexpected(t("voice-still-making"));
    s.voices.chosen = *id;
    return {};
  });
}

void cmd_edit_voice(CommandCall& c) {
  ArgReader a(c);
  auto edits = a.req<JsonObject>("edits");
  if (!edits) return c.reply.err(std::move(edits.error()));
  auto preset = a.opt<std::string>("preset");
  if (!preset) return c.reply.err(std::move(preset.error()));
  std::optional<Sliders> from_preset;
  if (*preset) {
    from_preset = preset_edits(**preset);
    if (!from_preset) return c.reply.err("no such voice preset");
  }
  if (edits->value.size() > kMaxVoiceEdits) return c.reply.err("invalid voice edit");
  std::vector<std::pair<std::string, std::optional<Json>>> checked;
  for (const auto& [key, value] : edits->value.items()) {
    if (!is_control_key(key)) return c.reply.err("invalid voice edit");
    if (value.is_null()) {
      checked.emplace_back(key, std::nullopt);
      continue;
    }
    auto ok = voice_control_ok(key, value);
    if (!ok) return c.reply.err("invalid voice edit");
    checked.emplace_back(key, std::move(*ok));
  }
  push_and_answer(c, [&](AppState& s) -> Change {
    Voice* voice = find_voice(s.voices.list, s.voices.chosen);
    if (!voice) return {};  // the push step's rules keep the chosen voice in the list
    Sliders values = voice->values;
    if (from_preset) {
      std::vector<Sliders::Entry> kept;
      for (const auto& entry : values) {
        if (!is_control_key(entry.first)) kept.push_back(entry);
      }
      values = Sliders();
      values.set_all(std::move(kept));
      for (const auto& [key, value] : *from_preset) values.set(key, value);
    }
    for (const auto& [key, value] : checked) {
      if (value) {
        values.set(key, *value);
      } else {
        values.remove(key);
      }
    }
    if (!(values == voice->values)) voice->values = std::move(values);
    return {};
  });
}

void cmd_nudge_voice(CommandCall& c) {
  ArgReader a(c);
  auto id = a.req<std::string>("id");
  if (!id) return c.reply.err(std::move(id.error()));
  auto up = a.req<bool>("up");
  if (!up) return c.reply.err(std::move(up.error()));
  push_and_answer(c, [&](AppState& s) -> Change {
    Voice* voice = *id == "own" ? nullptr : find_voice(s.voices.list, *id);
    if (!voice) return std::unexpected(t("voice-sample-gone"));
    voice->nudge = std::clamp(voice->nudge + (*up ? kNudgeStep : -kNudgeStep), -kNudgeLimit, kNudgeLimit);
    return {};
  });
}

void cmd_voice_monitor(CommandCall& c) {
  auto on = ArgReader(c).req<bool>("on");
  if (!on) return c.reply.err(std::move(on.error()));
  if (auto switched = voices::output_monitor(*on); !switched) return c.reply.err(std::move(switched.error().message));
  c.reply.ok(voices::MONITOR_ON.load() ? "true" : "false");
}

void cmd_voice_analysis_watch(CommandCall& c) {
  auto on = ArgReader(c).req<bool>("on");
  if (!on) return c.reply.err(std::move(on.error()));
  set_voice_analysis_watch(*on);
  c.reply.ok("null");
}

void cmd_analyze_voice(CommandCall& c) {
  auto profile_text = ArgReader(c).opt<std::string>("profile");
  if (!profile_text) return c.reply.err(std::move(profile_text.error()));
  const auto profile = static_cast<VoiceProfile>(analysis_profile(profile_text->value_or("")));
  const bool listening = voice_analysis_watch.load(std::memory_order_relaxed);
  auto& slot = voice_analysis_slot();
  std::lock_guard lock(slot.mutex);
  c.reply.ok(voice_report_json(slot.analysis, profile, listening));
}

}  // namespace vz::app
