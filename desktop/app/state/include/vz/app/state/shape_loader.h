#pragma once
// Loads a look's personal face model off the App lock: one request slot (the newest request
// wins), one loader thread started on first use, and the path loaded last, which is not loaded
// again, whoever asks (the push step here, the look and hair jobs through `load_now`).
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vz/backend/backend.h"
#include "vz/core/sliders.h"
#include "vz/core/error.h"

namespace vz::app {

using vz::backend::Backend;

class ShapeModelLoader {
 public:
  // Only files under `roots` are ever opened.
  explicit ShapeModelLoader(std::vector<std::filesystem::path> roots);
  ~ShapeModelLoader();
  ShapeModelLoader(const ShapeModelLoader&) = delete;
  ShapeModelLoader& operator=(const ShapeModelLoader&) = delete;

  void set_roots(std::vector<std::filesystem::path> roots);
  // Whether `path` lies inside one of the roots (absolute paths only): a path a look may name.
  bool may_open(const std::filesystem::path& path);

  // When "face.shape.model" changed between `before` and `after` to a text that names a model
  // file (any text for a backend that wants no files), queues it for loading.
  void request(const std::shared_ptr<Backend>& backend, const vz::core::Sliders& before,
               const vz::core::Sliders& after);

  // The model loaded last, none before the first good load.
  std::optional<std::filesystem::path> loaded();

  // Loads `path` on the calling thread unless it is the model loaded last; fails with the
  // engine's error when it refused it (then the model from before stays the one loaded). Two
  // loads never run at once.
  [[nodiscard]] std::expected<void, vz::core::Error> load_now(Backend& backend, const std::filesystem::path& path);

  // Blocks until the slot is empty and no load runs (tests).
  void wait_idle();

 private:
  struct Request {
    std::shared_ptr<Backend> backend;
    std::filesystem::path path;
  };
  void run(std::stop_token stop);
  bool allowed(const std::filesystem::path& path) const;

  std::mutex request_mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::optional<Request> slot_;
  bool loading_ = false;
  bool stopping_ = false;
  std::vector<std::filesystem::path> roots_;  // under request_mutex_

  std::mutex last_mutex_;
  std::optional<std::filesystem::path> last_;

  std::jthread thread_;
};

// The process-wide loader behind request_shape_model.
ShapeModelLoader& shape_model_loader();

}  // namespace vz::app
