#pragma once
// The backend of the headless shell, which runs the app without the camera engine: no devices, no
// engine, nobody signed in. Operations that would do real work answer an error, never a success
// they did not earn.
#include "vz/backend/neutral_backend.h"

namespace vz::app {

class StandinBackend final : public vz::backend::NeutralBackend {
 public:
  // Clearing the face model is always possible; loading one needs the engine.
  vz::backend::TextResult set_face_model(std::optional<std::filesystem::path> path) override {
    if (!path) return {};
    return std::unexpected(std::string("face models are not available yet"));
  }
};

}  // namespace vz::app
