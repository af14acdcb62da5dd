#pragma once
// The vzframe scheme for page tests: synthetic preview frames on "next?after=N" (a 64 x 48 RGBA
// picture whose frame number is N + 1) and fixture pictures by file name, each answer replaceable
// per path by a rule: another status (204, 404...), a body cut short or empty, a delay.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "vz/core/json.h"
#include "vz/shell/web_shell.h"

namespace vz::web::test {

struct FrameRule {
  enum class Body { kNormal, kShort, kEmpty };
  std::string path;  // "/next", "/pictures/tile.png"
  int status = 200;
  Body body = Body::kNormal;
  std::chrono::milliseconds delay{0};
};

// Rules from JSON: [{"path": "/next", "status": 204, "body": "normal"|"short"|"empty", "delayMs": 100}].
std::vector<FrameRule> frame_rules_from_json(const vz::core::Json& rules);

// The 20-byte header (width, height, frame number, 0, 0; little-endian) and the RGBA rows.
std::vector<std::uint8_t> synthetic_frame(std::uint32_t width, std::uint32_t height, std::uint32_t number);

// A handler serving pictures from `pictures` (by file name: "/pictures/<name>") and frames.
vz::shell::FrameHandler test_frame_handler(std::filesystem::path pictures, std::vector<FrameRule> rules);

}  // namespace vz::web::test
