#pragma once
// The camera's latest face reading and its lost-fades count, as the call handling and the
// current-place command read them, taken from the app's frame statistics.
#include <cstdint>
#include <optional>
#include <string>

#include "vz/app/state/face_status.h"

namespace vz::app {

struct App;

// The latest reading while it is fresh; none otherwise.
std::optional<FaceReading> onboard_face_status(App& app);
// How often the face was lost and faded out; only grows.
std::uint32_t onboard_lost_fades(App& app);
// Takes the pending shot result out of its slot; the caller drops it.
void take_shot_summary(App& app);

// The light word of a face reading: "dark_room", "behind", "even", or none without a usable one.
std::optional<std::string> light_word(const std::optional<FaceReading>& reading);

}  // namespace vz::app
