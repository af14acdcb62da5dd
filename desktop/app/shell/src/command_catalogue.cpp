// The catalogue of every command, in its fixed order, and the lookup of a command by its exact
// name. Here because the shell is the one layer that names every feature's bodies.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "vz/app/commands/command.h"
#include "vz/app/account/account_commands.h"
#include "vz/app/calls/calls_commands.h"
#include "vz/app/chat/chat_commands.h"
#include "vz/app/devices/devices_commands.h"
#include "vz/app/hair/hair_commands.h"
#include "vz/app/looks/looks_commands.h"
#include "vz/app/onboard/onboard_commands.h"
#include "vz/app/voice/voice_commands.h"
#include "vz/app/shell/shell_commands.h"

namespace vz::app {
namespace {

constexpr CommandKind M = CommandKind::kSync;
constexpr CommandKind T = CommandKind::kAsync;

constexpr std::array<CommandInfo, kCommandCount> kCatalogue{{
    {"get_state", M, cmd_get_state},
    // look editing
    {"set_slider", M, cmd_set_slider},
    {"apply_sliders_batch", M, cmd_apply_sliders_batch},
    {"apply_preset", M, cmd_apply_preset},
    {"reset_sliders", M, cmd_reset_sliders},
    {"undo", M, cmd_undo},
    {"redo", M, cmd_redo},
    {"new_look", M, cmd_new_look},
    {"apply_look", M, cmd_apply_look},
    {"rename_look", M, cmd_rename_look},
    {"move_look", M, cmd_move_look},
    {"delete_look", M, cmd_delete_look},
    {"restore_look", M, cmd_restore_look},
    {"finish_look_deletes", M, cmd_finish_look_deletes},
    // appearance, window and system
    {"set_theme", M, cmd_set_theme},
    {"set_palette", M, cmd_set_palette},
    {"save_palette", M, cmd_save_palette},
    {"delete_palette", M, cmd_delete_palette},
    {"pick_screen_color", T, cmd_pick_screen_color},
    {"open_camera_settings", M, cmd_open_camera_settings},
    {"open_mic_settings", M, cmd_open_mic_settings},
    {"open_link", M, cmd_open_link},
    {"set_launch_at_login", M, cmd_set_launch_at_login},
    {"set_early_updates", M, cmd_set_early_updates},
    {"set_compact", M, cmd_set_compact},
    {"quit_app", M, cmd_quit_app},
    // camera, engine, microphone and diagnostics
    {"refresh_cameras", M, cmd_refresh_cameras},
    {"select_camera", T, cmd_select_camera},
    {"retry_camera", T, cmd_retry_camera},
    {"turn_on_camera", M, cmd_turn_on_camera},
    {"set_enabled", M, cmd_set_enabled},
    {"set_eye_contact", M, cmd_set_eye_contact},
    {"set_improve", M, cmd_set_improve},
    {"set_call_quality", M, cmd_set_call_quality},
    {"set_preview_active", M, cmd_set_preview_active},
    {"refresh_microphones", M, cmd_refresh_microphones},
    {"select_microphone", M, cmd_select_microphone},
    {"get_stats", M, cmd_get_stats},
    {"analyze_face", T, cmd_analyze_face},
    {"preview_breakdown", T, cmd_preview_breakdown},
    {"preview_report", M, cmd_preview_report},
    {"bench", M, cmd_bench},
    // voice
    {"choose_voice", M, cmd_choose_voice},
    {"edit_voice", M, cmd_edit_voice},
    {"nudge_voice", M, cmd_nudge_voice},
    {"voice_monitor", M, cmd_voice_monitor},
    {"voice_analysis_watch", M, cmd_voice_analysis_watch},
    {"analyze_voice", M, cmd_analyze_voice},
    {"voice_list", T, cmd_voice_list},
    {"voice_list_sample", T, cmd_voice_list_sample},
    // chat
    {"chat_get", M, cmd_chat_get},
    {"chat_pick", M, cmd_chat_pick},
    {"chat_keep", M, cmd_chat_keep},
    {"chat_reset", M, cmd_chat_reset},
    {"chat_take", M, cmd_chat_take},
    {"chat_make", M, cmd_chat_make},
    {"chat_copy", M, cmd_chat_copy},
    {"chat_voice_sample", M, cmd_chat_voice_sample},
    {"chat_voice_pick", M, cmd_chat_voice_pick},
    {"chat_voice_create", M, cmd_chat_voice_create},
    {"chat_voice_cancel", M, cmd_chat_voice_cancel},
    {"chat_voice_samples", T, cmd_chat_voice_samples},
    {"chat_voice_ready", T, cmd_chat_voice_ready},
    {"chat_send", T, cmd_chat_send},
    {"chat_retry", T, cmd_chat_retry},
    {"chat_photo", T, cmd_chat_photo},
    {"chat_pictures", T, cmd_chat_pictures},
    {"chat_refill", T, cmd_chat_refill},
    {"chat_sides", T, cmd_chat_sides},
    {"chat_resides", T, cmd_chat_resides},
    // guided recording, capture, coach and speech
    {"capture_shots", M, cmd_capture_shots},
    {"capture_for", M, cmd_capture_for},
    {"capture_cells", M, cmd_capture_cells},
    {"adhoc_start", M, cmd_adhoc_start},
    {"adhoc_dismiss", M, cmd_adhoc_dismiss},
    {"onboard_go", T, cmd_onboard_go},
    {"capture_start", T, cmd_capture_start},
    {"capture_pause", M, cmd_capture_pause},
    {"capture_cut", M, cmd_capture_cut},
    {"capture_done", T, cmd_capture_done},
    {"capture_stop", T, cmd_capture_stop},
    {"onboard_later", T, cmd_onboard_later},
    {"shot_begin", M, cmd_shot_begin},
    {"get_coach", M, cmd_get_coach},
    {"shot_summary", M, cmd_shot_summary},
    {"shot_end", M, cmd_shot_end},
    {"say", M, cmd_say},
    {"shutter", M, cmd_shutter},
    {"get_gaps", T, cmd_get_gaps},
    {"fill_count", T, cmd_fill_count},
    // account, jobs, approval, eye takes, places and recordings
    {"send_code", T, cmd_send_code},
    {"sign_in", T, cmd_sign_in},
    {"set_born", T, cmd_set_born},
    {"sign_out", M, cmd_sign_out},
    {"look_record", M, cmd_look_record},
    {"look_retry", M, cmd_look_retry},
    {"look_cancel", T, cmd_look_cancel},
    {"needs", T, cmd_needs},
    {"hair_redo", M, cmd_hair_redo},
    {"hair_redo_cancel", M, cmd_hair_redo_cancel},
    {"hair_record", T, cmd_hair_record},
    {"hair_done", T, cmd_hair_done},
    {"hair_cancel", T, cmd_hair_cancel},
    {"hair_pick", T, cmd_hair_pick},
    {"hair_more", T, cmd_hair_more},
    {"hair_retry", T, cmd_hair_retry},
    {"approve_open", T, cmd_approve_open},
    {"approve_draw", T, cmd_approve_draw},
    {"approve_redo", T, cmd_approve_redo},
    {"approve_fix", T, cmd_approve_fix},
    {"approve_swap", T, cmd_approve_swap},
    {"eyes_open", M, cmd_eyes_open},
    {"eye_take_begin", M, cmd_eye_take_begin},
    {"eye_take_mark", M, cmd_eye_take_mark},
    {"eye_take_end", T, cmd_eye_take_end},
    {"eye_take_keep", T, cmd_eye_take_keep},
    {"eyes_done", T, cmd_eyes_done},
    {"get_places", T, cmd_get_places},
    {"delete_place", T, cmd_delete_place},
    {"current_place", T, cmd_current_place},
    {"get_calltime", T, cmd_get_calltime},
    {"get_recent_calls", T, cmd_get_recent_calls},
    {"delete_recordings", T, cmd_delete_recordings},
}};

constexpr std::size_t kMaxNameBytes = 20;

// Eight name bytes as one little-endian number, zero past the end.
constexpr std::uint64_t pack8(std::string_view s, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8 && at + i < s.size(); ++i) {
    v |= std::uint64_t{static_cast<unsigned char>(s[at + i])} << (8 * i);
  }
  return v;
}

// A name's first and last eight bytes (the last ones overlap the first below 16 bytes; both are
// the zero-padded name below 8). Equal keys and lengths mean equal names up to 16 bytes.
struct NameKey {
  std::uint64_t head = 0, tail = 0;
  friend constexpr bool operator==(const NameKey&, const NameKey&) = default;
};

constexpr NameKey key_of(std::string_view s) {
  if (s.size() < 8) return NameKey{pack8(s, 0), 0};
  return NameKey{pack8(s, 0), pack8(s, s.size() - 8)};
}

static_assert(std::endian::native == std::endian::little, "name keys are packed little-endian");

NameKey runtime_key(std::string_view s) noexcept {
  if (s.size() < 8) return NameKey{pack8(s, 0), 0};
  NameKey key;
  std::memcpy(&key.head, s.data(), 8);
  std::memcpy(&key.tail, s.data() + s.size() - 8, 8);
  return key;
}

// Catalogue indexes sorted by name length, their keys, and where each length starts.
struct LengthIndex {
  std::array<std::uint8_t, kCommandCount> order{};
  std::array<NameKey, kCommandCount> keys{};
  std::array<std::uint8_t, kMaxNameBytes + 2> start{};
};

constexpr LengthIndex make_length_index() {
  LengthIndex index;
  std::size_t at = 0;
  for (std::size_t length = 0; length <= kMaxNameBytes + 1; ++length) {
    index.start[length] = static_cast<std::uint8_t>(at);
    for (std::size_t i = 0; i < kCommandCount; ++i) {
      if (kCatalogue[i].name.size() == length) {
        index.keys[at] = key_of(kCatalogue[i].name);
        index.order[at++] = static_cast<std::uint8_t>(i);
      }
    }
  }
  return index;
}

constexpr LengthIndex kByLength = make_length_index();
static_assert(kByLength.start[kMaxNameBytes + 1] == kCommandCount, "every command name has 1 to 20 bytes");

}  // namespace

const std::array<CommandInfo, kCommandCount>& command_catalogue() { return kCatalogue; }

const CommandInfo* find_command(std::string_view name) noexcept {
  const std::size_t n = name.size();
  if (n > kMaxNameBytes) return nullptr;
  const std::size_t first = kByLength.start[n], last = kByLength.start[n + 1];
  if (first == last) return nullptr;
  const NameKey key = runtime_key(name);
  for (std::size_t i = first; i < last; ++i) {
    if (!(kByLength.keys[i] == key)) continue;
    const CommandInfo& info = kCatalogue[kByLength.order[i]];
    if (n <= 16 || info.name == name) return &info;
  }
  return nullptr;
}

}  // namespace vz::app
