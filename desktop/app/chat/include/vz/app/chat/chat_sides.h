#pragma once
// The side views of a round's pictures: drawn once the side photos are in, the chosen picture's
// redrawn when the coach asks, and whatever a round lacks asked for again.
#include <expected>
#include <string>

#include "vz/app/chat/chat_picture_round.h"

namespace vz::app {

// chat_sides: the look's side photos go with the round they were taken for, and every picture
// of that round gets its left and right view. No lock of the look is taken.
std::expected<void, std::string> draw_sides(const PictureServices& services, const std::string& look);

// chat_resides: the chosen picture's two side views drawn again under time-stamped names, under
// the look's lock. `resides` is cleared in every case.
std::expected<void, std::string> redraw_sides(const PictureServices& services, const std::string& look);

// chat_refill: the current round's missing pictures, then the missing side views, under the
// look's lock.
std::expected<void, std::string> refill_round(const PictureServices& services, const std::string& look);

}  // namespace vz::app
