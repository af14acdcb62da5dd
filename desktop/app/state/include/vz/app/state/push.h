#pragma once
// The push step that ends every change of the app state, the state snapshot and its JSON form.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "vz/app/state/app_state.h"

namespace vz::app {

// A change applied under the App lock; an error text leaves the state as the change left it and
// stops the push (no event, nothing saved). A change that would make looks.json unreadable at the
// next start (too large, a value nested too deep) is refused with its text and its looks, values
// and undo history are put back.
using StateChange = std::function<std::expected<void, std::string>(AppState&)>;

// Locks the state, applies `change`, repairs the derived state, queues the three files, emits
// `state`, unlocks, re-applies compact mode when its conditions changed and rebuilds the menu.
// Answers the change's, the emit's or the menu's error text, or the poisoned-lock text.
std::expected<void, std::string> push_state(const std::shared_ptr<App>& app, const StateChange& change);
// The same, answering the snapshot's JSON text: the exact bytes the `state` event carried.
std::expected<std::string, std::string> push_state_json(const std::shared_ptr<App>& app, const StateChange& change);

StateSnapshot snapshot(const AppState& state);
// The words the page reads for the closed sets the state keeps.
std::string_view camera_status_word(vz::engine::CameraStatus::Kind kind);  // "status"
// "none" before the first check, then "on", "approve", "reboot", "off", "move" or "failed".
std::string_view camera_ext_word(std::optional<vz::camext::CamExtStatus> status);  // "output.ext"
using vz::backend::mic_permission_word;                                            // "mic"
std::string_view mic_ext_word(MicExt ext);                                         // "micExt"
using vz::backend::read_mic_permission;

// The chosen voice's "voice." values for the audio path (the first voice's when the chosen id
// names none); none while the effects are off.
Sliders voice_fx_values(const StateFields& state);
// The compact JSON form the page reads.
std::string state_json(const StateSnapshot& snapshot);
std::expected<void, std::string> emit_state(ShellPort& shell, const StateSnapshot& snapshot);
void schedule_apply_compact(const std::shared_ptr<App>& app);

// The `get_state` reply: the snapshot taken under the lock, serialised after it.
std::expected<std::string, std::string> get_state(App& app);

// Serialises looks.json, voices.json and settings.json from the locked state and queues them.
void save_store(Store& store, const AppState& state);
// The same with looks.json's text already made.
void save_store(Store& store, const AppState& state, std::string looks_json);

// Hands a changed "face.shape.model" to the loader thread (only paths inside `model_roots`, or
// any text for a backend that wants no files).
void request_shape_model(const std::shared_ptr<Backend>& backend, const Sliders& before, const Sliders& after);

// The folders a face model may be loaded from (data/models and data/look_models); set by setup.
void set_shape_model_roots(std::vector<std::filesystem::path> roots);

}  // namespace vz::app
