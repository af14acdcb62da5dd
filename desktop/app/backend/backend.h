#pragma once
// The backend: every device, engine and cloud operation of the app goes through it. Callable from
// any thread, never while it would need the App lock.
//
// Only the operations the app state uses so far are declared; the command layer adds the rest in
// their fixed order.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vz/core/sliders.h"

namespace vz::app {

struct Camera {
  std::string id;
  std::string name;
  bool operator==(const Camera&) const = default;
};

class Backend {
 public:
  virtual ~Backend() = default;

  virtual std::vector<Camera> cameras() = 0;
  // Effects on or off: kept in the configuration and handed to a running engine.
  virtual void set_enabled(bool enabled) = 0;
  // The effective look parameters for the frames that follow.
  virtual void set_look_params(const vz::core::LookParams& params) = 0;
  // Loads a personal face model (none clears it); blocking, never called under the App lock.
  virtual std::expected<void, std::string> set_face_model(
      const std::optional<std::filesystem::path>& path) = 0;
  virtual bool signed_in() = 0;
  // True only for a backend without real models: a model path need not name a file.
  virtual bool wants_shape_model() = 0;
};

}  // namespace vz::app
