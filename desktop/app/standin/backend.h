#pragma once
// The product backend until the camera engine's lands: no devices, no engine, nobody signed in.
// Operations that would do real work answer an error, never a success they did not earn.
#include "backend/backend.h"

namespace vz::app {

class StandinBackend final : public Backend {
 public:
  std::vector<Camera> cameras() override { return {}; }
  void set_enabled(bool) override {}
  void set_look_params(const vz::core::LookParams&) override {}
  std::expected<void, std::string> set_face_model(
      const std::optional<std::filesystem::path>& path) override {
    if (!path) return {};
    return std::unexpected(std::string("face models are not available yet"));
  }
  bool signed_in() override { return false; }
  bool wants_shape_model() override { return false; }
};

}  // namespace vz::app
