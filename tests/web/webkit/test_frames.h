#pragma once
// The vzframe scheme for page tests: synthetic preview frames on "next?after=N" and fixture
// pictures by file name, each answer replaceable per path by a rule: another status (204, 404...),
// a body cut short or empty, a delay, another frame size or number. A frame is colour bars under
// a band whose colour encodes its number (red = number & 255, green = number >> 8 & 255, blue
// 128); unless a rule says otherwise it is 64 x 48, numbered N + 1, answered after 33 ms (the
// camera's pace) so that a page's two fetch loops don't spin.
//
// Frames can also follow a sequence: each request of "/next" takes the next step of it, in the
// order the requests arrive; once the steps are used up the rules apply again. A page scripts
// both at run time by fetching "_script?" + its URI-encoded JSON {"rules": [...], "sequence":
// [...]}, which replaces the rules and the sequence (answer 204).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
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
  std::optional<std::chrono::milliseconds> delay;  // none: the path's default
  std::uint32_t width = 64;
  std::uint32_t height = 48;
  std::optional<std::uint32_t> number;  // none: after + 1
};

// Rules from JSON: [{"path": "/next", "status": 204, "body": "normal"|"short"|"empty", "delayMs": 100,
// "width": 1280, "height": 720, "number": 7}]. Steps of a sequence are rules without a path.
std::vector<FrameRule> frame_rules_from_json(const vz::core::Json& rules);

// The 20-byte header (width, height, frame number, 0, 0; little-endian) and the RGBA rows.
std::vector<std::uint8_t> synthetic_frame(std::uint32_t width, std::uint32_t height, std::uint32_t number);

// A handler serving pictures from `pictures` (by file name: "/pictures/<name>") and frames.
vz::shell::FrameHandler test_frame_handler(std::filesystem::path pictures, std::vector<FrameRule> rules);

}  // namespace vz::web::test
