#pragma once
// The command bodies built so far and the helpers they share; the catalogue (command.h) points
// at these.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vz/app/commands/blocking_call.h"
#include "vz/app/commands/analysis_profile.h"
#include "vz/app/commands/command.h"
#include "vz/app/state/look_deletes.h"
#include "vz/app/state/look_names.h"
#include "vz/app/state/looks.h"
#include "vz/app/state/push.h"
#include "vz/core/log.h"
#include "vz/core/runtime.h"
#include "vz/core/error.h"

namespace vz::app {

// ---- look editing --------------------------------------------------------------------------

struct Preset {
  std::string_view name;
  std::vector<SliderEdit> entries;  // in their fixed order
};
// The ten built-in presets, in their order.
const std::vector<Preset>& builtin_presets();
// The ids any preset sets (29), in first-seen order.
const std::vector<std::string>& preset_controlled_ids();
// "invalid preset slider" when a preset holds an id outside the slider catalogue.
[[nodiscard]] std::expected<void, vz::core::Error> check_presets(const std::vector<Preset>& presets);

// When the Default look is current: makes a new look second in the list and selects it.
[[nodiscard]] std::expected<void, vz::core::Error> ensure_editable_look(AppState& s,
                                                                        const std::vector<std::string>& pending_ids);

void cmd_get_state(CommandCall& c);
void cmd_set_slider(CommandCall& c);
void cmd_apply_sliders_batch(CommandCall& c);
void cmd_apply_preset(CommandCall& c);
void cmd_reset_sliders(CommandCall& c);
void cmd_undo(CommandCall& c);
void cmd_redo(CommandCall& c);
void cmd_new_look(CommandCall& c);
void cmd_apply_look(CommandCall& c);
void cmd_rename_look(CommandCall& c);
void cmd_move_look(CommandCall& c);
void cmd_delete_look(CommandCall& c);
void cmd_restore_look(CommandCall& c);
void cmd_finish_look_deletes(CommandCall& c);

// ---- look jobs -----------------------------------------------------------------------------

void cmd_look_record(CommandCall& c);
void cmd_look_retry(CommandCall& c);
void cmd_look_cancel(CommandCall& c);
void cmd_needs(CommandCall& c);

// ---- hair redo ---------------------------------------------------------------------------

void cmd_hair_redo(CommandCall& c);
void cmd_hair_redo_cancel(CommandCall& c);

// ---- hair recording and hair job -----------------------------------------------------------

void cmd_hair_record(CommandCall& c);
void cmd_hair_done(CommandCall& c);
void cmd_hair_cancel(CommandCall& c);
void cmd_hair_pick(CommandCall& c);
void cmd_hair_more(CommandCall& c);
void cmd_hair_retry(CommandCall& c);

// ---- appearance ----------------------------------------------------------------------------

// "#rrggbb" from sRGB components: clamped to 0..1 (NaN counts as 0), times 255, rounded half away
// from zero, capped at 255.
std::string rgb_to_hex(double r, double g, double b);
// The stored form of a colour-theme name: Unicode White_Space trimmed, cut to 40 scalar values,
// trimmed again at the end.
std::string clean_palette_name(std::string_view name);
inline constexpr std::size_t kMaxPalettes = 24;
inline constexpr std::size_t kMaxPaletteIdBytes = 64;

void cmd_set_theme(CommandCall& c);
void cmd_set_palette(CommandCall& c);
void cmd_save_palette(CommandCall& c);
void cmd_delete_palette(CommandCall& c);
void cmd_pick_screen_color(CommandCall& c);

// ---- window and system ---------------------------------------------------------------------

void cmd_open_camera_settings(CommandCall& c);
void cmd_turn_on_camera(CommandCall& c);
void cmd_open_mic_settings(CommandCall& c);
void cmd_open_link(CommandCall& c);
void cmd_set_launch_at_login(CommandCall& c);
void cmd_set_early_updates(CommandCall& c);
void cmd_set_compact(CommandCall& c);
void cmd_quit_app(CommandCall& c);

// ---- camera, engine, consent, microphone and diagnostics ------------------------------------

void cmd_refresh_cameras(CommandCall& c);
void cmd_select_camera(CommandCall& c);
void cmd_retry_camera(CommandCall& c);
void cmd_set_enabled(CommandCall& c);
void cmd_set_eye_contact(CommandCall& c);
void cmd_set_improve(CommandCall& c);
void cmd_set_call_quality(CommandCall& c);
void cmd_set_preview_active(CommandCall& c);
void cmd_refresh_microphones(CommandCall& c);
void cmd_select_microphone(CommandCall& c);
void cmd_get_stats(CommandCall& c);
void cmd_preview_report(CommandCall& c);
void cmd_bench(CommandCall& c);

// ---- face analysis ----------------------------------------------------------------------------
void cmd_analyze_face(CommandCall& c);
void cmd_preview_breakdown(CommandCall& c);

// ---- account -----------------------------------------------------------------------------

void cmd_send_code(CommandCall& c);
void cmd_sign_in(CommandCall& c);
void cmd_set_born(CommandCall& c);
void cmd_sign_out(CommandCall& c);

// ---- places and call time -------------------------------------------------------------------

// False for an id made only of dots (the empty one included), which a URL path would fold away.
bool place_id_usable(std::string_view id);
void cmd_get_places(CommandCall& c);
void cmd_get_calltime(CommandCall& c);
void cmd_delete_place(CommandCall& c);

// ---- guided recording and shots ------------------------------------------------------------

void cmd_capture_shots(CommandCall& c);
void cmd_capture_for(CommandCall& c);
void cmd_capture_cells(CommandCall& c);
void cmd_adhoc_start(CommandCall& c);
void cmd_adhoc_dismiss(CommandCall& c);
void cmd_onboard_go(CommandCall& c);
void cmd_capture_start(CommandCall& c);
void cmd_capture_pause(CommandCall& c);
void cmd_capture_cut(CommandCall& c);
void cmd_capture_done(CommandCall& c);
void cmd_capture_stop(CommandCall& c);
void cmd_onboard_later(CommandCall& c);
void cmd_shot_begin(CommandCall& c);
void cmd_get_coach(CommandCall& c);
void cmd_shot_summary(CommandCall& c);
void cmd_shot_end(CommandCall& c);
void cmd_say(CommandCall& c);
void cmd_approve_open(CommandCall& c);
void cmd_approve_draw(CommandCall& c);
void cmd_approve_redo(CommandCall& c);
void cmd_approve_fix(CommandCall& c);
void cmd_approve_swap(CommandCall& c);
void cmd_get_gaps(CommandCall& c);
void cmd_fill_count(CommandCall& c);
void cmd_eyes_open(CommandCall& c);
void cmd_eye_take_begin(CommandCall& c);
void cmd_eye_take_mark(CommandCall& c);
void cmd_eye_take_end(CommandCall& c);
void cmd_eye_take_keep(CommandCall& c);
void cmd_eyes_done(CommandCall& c);
void cmd_shutter(CommandCall& c);

// ---- places and calls ----------------------------------------------------------------------

void cmd_current_place(CommandCall& c);
void cmd_get_recent_calls(CommandCall& c);
void cmd_delete_recordings(CommandCall& c);

// ---- chat ----------------------------------------------------------------------------------

void cmd_chat_get(CommandCall& c);
void cmd_chat_pick(CommandCall& c);
void cmd_chat_keep(CommandCall& c);
void cmd_chat_reset(CommandCall& c);
void cmd_chat_take(CommandCall& c);
void cmd_chat_make(CommandCall& c);
void cmd_chat_copy(CommandCall& c);
void cmd_chat_voice_sample(CommandCall& c);
void cmd_chat_voice_pick(CommandCall& c);
void cmd_chat_voice_cancel(CommandCall& c);
void cmd_chat_voice_create(CommandCall& c);
void cmd_chat_voice_samples(CommandCall& c);
void cmd_chat_voice_ready(CommandCall& c);
void cmd_chat_send(CommandCall& c);
void cmd_chat_retry(CommandCall& c);
void cmd_chat_photo(CommandCall& c);
void cmd_chat_pictures(CommandCall& c);
void cmd_chat_refill(CommandCall& c);
void cmd_chat_sides(CommandCall& c);
void cmd_chat_resides(CommandCall& c);
void cmd_choose_voice(CommandCall& c);
void cmd_edit_voice(CommandCall& c);
void cmd_nudge_voice(CommandCall& c);
void cmd_voice_monitor(CommandCall& c);
void cmd_voice_analysis_watch(CommandCall& c);
void cmd_analyze_voice(CommandCall& c);
void cmd_voice_list(CommandCall& c);
void cmd_voice_list_sample(CommandCall& c);

}  // namespace vz::app
