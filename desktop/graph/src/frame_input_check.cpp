#include "frame_input_check.h"

#include "vz/graph/face.h"

namespace vz::graph {

std::expected<void, core::Error> frame_input_error(std::size_t len, uint32_t w, uint32_t h, const RenderInput* in,
                                                   uint32_t max_side, std::string_view who,
                                                   std::string_view largest_side) {
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  const uint64_t expected_len = uint64_t(w) * uint64_t(h) * 4;
  if (len != expected_len) {
    return core::fail("frame is " + std::to_string(len) + " bytes, " + size + " RGBA8 is " +
                      std::to_string(expected_len));
  }
  const std::string prefix = std::string(who) + ": ";
  if (w == 0 || h == 0) return core::fail(prefix + "a frame of " + size + " has no pixels");
  if (w > max_side || h > max_side) {
    return core::fail(prefix + "a frame of " + size + " exceeds " + std::string(largest_side) + " " +
                      std::to_string(max_side));
  }
  if (!in) return {};
  if (in->occluder_pixels) {
    const uint64_t side = in->occluder_side;
    if (side == 0 || side > max_side || in->occluder_pixels->size() != side * side * 4) {
      return core::fail(prefix + "occluder square of side " + std::to_string(side) + " has " +
                        std::to_string(in->occluder_pixels->size()) +
                        " bytes, expected side x side x 4 with a side of 1 to " + std::to_string(max_side));
    }
  }
  for (const auto* mesh : {&in->warp_mesh, &in->uv_mesh}) {
    if (*mesh && (*mesh)->size() > kGraphPointCount) {
      return core::fail(prefix + "a mesh of " + std::to_string((*mesh)->size()) + " vertices exceeds the " +
                        std::to_string(kGraphPointCount) + " of the face graph");
    }
  }
  return {};
}

}  // namespace vz::graph
