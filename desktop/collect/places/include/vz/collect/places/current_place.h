#pragma once
// Which of the user's known places the camera shows now: up to three stills embedded with the
// place model, their mean matched against the service's place centroids and the views this
// device remembers; a match is remembered as a further view of that place.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vz/collect/cloud/coverage.h"
#include "vz/collect/places/place_embed.h"

namespace vz::collect {

// A camera picture: `channels` bytes a pixel, R, G, B first, rows without padding.
struct StillFrame {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t channels = 4;
};

struct CurrentPlaceSources {
  std::shared_ptr<const PlaceModel> model;  // none: the place model isn't here yet
  // The coverage to match against: the cached one, else the one the service gives.
  std::function<std::optional<Coverage>()> coverage;
  // The next camera picture, waiting a while for it; none when the camera gives none.
  std::function<std::optional<StillFrame>()> grab;
  // The face box seen less than 2 s ago, if any.
  std::function<std::optional<PlaceBox>()> face;
  std::filesystem::path views_file;    // place_views.json
  std::string camera_off;              // the message when no still came (translated)
  std::chrono::milliseconds gap{300};  // between two stills
};

inline constexpr const char* kNoPlaceModel = "the place model isn't here yet";
inline constexpr const char* kNoPlacesYet = "no places yet";

// The id of the place the camera shows, none for a room not seen before, or an error text.
// Logs "Vesmor: place: <id or new> at <distance with 3 decimals>[ (a view seen before)]".
std::expected<std::optional<std::string>, std::string> current_place(const CurrentPlaceSources& sources);

}  // namespace vz::collect
