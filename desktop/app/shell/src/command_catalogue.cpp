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

// kSync runs on the main thread inside the dispatch, kAsync as a task on the shared runtime.
using enum CommandKind;

constexpr std::array<CommandInfo, kCommandCount> kCatalogue{{
    {"get_state", kSync, cmd_get_state},
    // look editing
    {"set_slider", kSync, cmd_set_slider},
    {"apply_sliders_batch", kSync, cmd_apply_sliders_batch},
    {"apply_preset", kSync, cmd_apply_preset},
    {"reset_sliders", kSync, cmd_reset_sliders},
    {"undo", kSync, cmd_undo},
    {"redo", kSync, cmd_redo},
    {"new_look", kSync, cmd_new_look},
    {"apply_look", kSync, cmd_apply_look},
    {"rename_look", kSync, cmd_rename_look},
    {"move_look", kSync, cmd_move_look},
    {"delete_look", kSync, cmd_delete_look},
    {"restore_look", kSync, cmd_restore_look},
    {"finish_look_deletes", kSync, cmd_finish_look_deletes},
    // appearance, window and system
    {"set_theme", kSync, cmd_set_theme},
    {"set_palette", kSync, cmd_set_palette},
    {"save_palette", kSync, cmd_save_palette},
    {"delete_palette", kSync, cmd_delete_palette},
    {"pick_screen_color", kAsync, cmd_pick_screen_color},
    {"open_camera_settings", kSync, cmd_open_camera_settings},
    {"open_mic_settings", kSync, cmd_open_mic_settings},
    {"open_link", kSync, cmd_open_link},
    {"set_launch_at_login", kSync, cmd_set_launch_at_login},
    {"set_early_updates", kSync, cmd_set_early_updates},
    {"set_compact", kSync, cmd_set_compact},
    {"quit_app", kSync, cmd_quit_app},
    // camera, engine, microphone and diagnostics
    {"refresh_cameras", kSync, cmd_refresh_cameras},
    {"select_camera", kAsync, cmd_select_camera},
    {"retry_camera", kAsync, cmd_retry_camera},
    {"turn_on_camera", kSync, cmd_turn_on_camera},
    {"set_enabled", kSync, cmd_set_enabled},
    {"set_eye_contact", kSync, cmd_set_eye_contact},
    {"set_improve", kSync, cmd_set_improve},
    {"set_call_quality", kSync, cmd_set_call_quality},
    {"set_preview_active", kSync, cmd_set_preview_active},
    {"refresh_microphones", kSync, cmd_refresh_microphones},
    {"select_microphone", kSync, cmd_select_microphone},
    {"get_stats", kSync, cmd_get_stats},
    {"analyze_face", kAsync, cmd_analyze_face},
    {"preview_breakdown", kAsync, cmd_preview_breakdown},
    {"preview_report", kSync, cmd_preview_report},
    {"bench", kSync, cmd_bench},
    // voice
    {"choose_voice", kSync, cmd_choose_voice},
    {"edit_voice", kSync, cmd_edit_voice},
    {"nudge_voice", kSync, cmd_nudge_voice},
    {"voice_monitor", kSync, cmd_voice_monitor},
    {"voice_analysis_watch", kSync, cmd_voice_analysis_watch},
    {"analyze_voice", kSync, cmd_analyze_voice},
    {"voice_list", kAsync, cmd_voice_list},
    {"voice_list_sample", kAsync, cmd_voice_list_sample},
    // chat
    {"chat_get", kSync, cmd_chat_get},
    {"chat_pick", kSync, cmd_chat_pick},
    {"chat_keep", kSync, cmd_chat_keep},
    {"chat_reset", kSync, cmd_chat_reset},
    {"chat_take", kSync, cmd_chat_take},
    {"chat_make", kSync, cmd_chat_make},
    {"chat_copy", kSync, cmd_chat_copy},
    {"chat_voice_sample", kSync, cmd_chat_voice_sample},
    {"chat_voice_pick", kSync, cmd_chat_voice_pick},
    {"chat_voice_create", kSync, cmd_chat_voice_create},
    {"chat_voice_cancel", kSync, cmd_chat_voice_cancel},
    {"chat_voice_samples", kAsync, cmd_chat_voice_samples},
    {"chat_voice_ready", kAsync, cmd_chat_voice_ready},
    {"chat_send", kAsync, cmd_chat_send},
    {"chat_retry", kAsync, cmd_chat_retry},
    {"chat_photo", kAsync, cmd_chat_photo},
    {"chat_pictures", kAsync, cmd_chat_pictures},
    {"chat_refill", kAsync, cmd_chat_refill},
    {"chat_sides", kAsync, cmd_chat_sides},
    {"chat_resides", kAsync, cmd_chat_resides},
    // guided recording, capture, coach and speech
    {"capture_shots", kSync, cmd_capture_shots},
    {"capture_for", kSync, cmd_capture_for},
    {"capture_cells", kSync, cmd_capture_cells},
    {"adhoc_start", kSync, cmd_adhoc_start},
    {"adhoc_dismiss", kSync, cmd_adhoc_dismiss},
    {"onboard_go", kAsync, cmd_onboard_go},
    {"capture_start", kAsync, cmd_capture_start},
    {"capture_pause", kSync, cmd_capture_pause},
    {"capture_cut", kSync, cmd_capture_cut},
    {"capture_done", kAsync, cmd_capture_done},
    {"capture_stop", kAsync, cmd_capture_stop},
    {"onboard_later", kAsync, cmd_onboard_later},
    {"shot_begin", kSync, cmd_shot_begin},
    {"get_coach", kSync, cmd_get_coach},
    {"shot_summary", kSync, cmd_shot_summary},
    {"shot_end", kSync, cmd_shot_end},
    {"say", kSync, cmd_say},
    {"shutter", kSync, cmd_shutter},
    {"get_gaps", kAsync, cmd_get_gaps},
    {"fill_count", kAsync, cmd_fill_count},
    // account, jobs, approval, eye takes, places and recordings
    {"send_code", kAsync, cmd_send_code},
    {"sign_in", kAsync, cmd_sign_in},
    {"set_born", kAsync, cmd_set_born},
    {"sign_out", kSync, cmd_sign_out},
    {"look_record", kSync, cmd_look_record},
    {"look_retry", kSync, cmd_look_retry},
    {"look_cancel", kAsync, cmd_look_cancel},
    {"needs", kAsync, cmd_needs},
    {"hair_redo", kSync, cmd_hair_redo},
    {"hair_redo_cancel", kSync, cmd_hair_redo_cancel},
    {"hair_record", kAsync, cmd_hair_record},
    {"hair_done", kAsync, cmd_hair_done},
    {"hair_cancel", kAsync, cmd_hair_cancel},
    {"hair_pick", kAsync, cmd_hair_pick},
    {"hair_more", kAsync, cmd_hair_more},
    {"hair_retry", kAsync, cmd_hair_retry},
    {"approve_open", kAsync, cmd_approve_open},
    {"approve_draw", kAsync, cmd_approve_draw},
    {"approve_redo", kAsync, cmd_approve_redo},
    {"approve_fix", kAsync, cmd_approve_fix},
    {"approve_swap", kAsync, cmd_approve_swap},
    {"eyes_open", kSync, cmd_eyes_open},
    {"eye_take_begin", kSync, cmd_eye_take_begin},
    {"eye_take_mark", kSync, cmd_eye_take_mark},
    {"eye_take_end", kAsync, cmd_eye_take_end},
    {"eye_take_keep", kAsync, cmd_eye_take_keep},
    {"eyes_done", kAsync, cmd_eyes_done},
    {"get_places", kAsync, cmd_get_places},
    {"delete_place", kAsync, cmd_delete_place},
    {"current_place", kAsync, cmd_current_place},
    {"get_calltime", kAsync, cmd_get_calltime},
    {"get_recent_calls", kAsync, cmd_get_recent_calls},
    {"delete_recordings", kAsync, cmd_delete_recordings},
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
