#pragma once
// The look commands: editing the sliders and the looks list, the look jobs, the face analysis; and
// the built-in presets they apply. The shell's catalogue (shell/src/command_catalogue.cpp) points
// at these bodies.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "vz/app/commands/command.h"
#include "vz/app/state/looks.h"
#include "vz/core/error.h"

namespace vz::app {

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
void cmd_look_record(CommandCall& c);
void cmd_look_retry(CommandCall& c);
void cmd_look_cancel(CommandCall& c);
void cmd_needs(CommandCall& c);
void cmd_analyze_face(CommandCall& c);
void cmd_preview_breakdown(CommandCall& c);

}  // namespace vz::app
