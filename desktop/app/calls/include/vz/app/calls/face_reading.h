#pragma once
// The camera's latest face reading and its lost-fades count, as the call handling and the
// current-place command read them, taken from the app's frame statistics.
#include <cstdint>
#include <optional>
#include <string>

namespace vz::app {

struct App;

struct FaceReading {
  double ms_since_seen = 0;
  float yaw = 0, pitch = 0, roll = 0, size = 0, centre_x = 0, centre_y = 0;
  float face_brightness = 0;
  float background_brightness = 0;
  bool face_seen = false;
};

// The latest reading while it is fresh; none otherwise.
std::optional<FaceReading> onboard_face_status(App& app);
// How often the face was lost and faded out; only grows.
std::uint32_t onboard_lost_fades(App& app);
// Takes the pending shot result out of its slot; the caller drops it.
void take_shot_summary(App& app);

// The light word of a face reading: "dark_room", "behind", "even", or none without a usable one.
std::optional<std::string> light_word(const std::optional<FaceReading>& reading);

}  // namespace vz::app
