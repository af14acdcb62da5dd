#pragma once
// The two 36x36 tray pictures (black with antialiased alpha), drawn at build time.
#include <cstdint>
#include <span>

namespace vz::tray {

std::span<const std::uint8_t> running_icon_png();
std::span<const std::uint8_t> paused_icon_png();

}  // namespace vz::tray
