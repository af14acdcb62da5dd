#include "vz/app/state/shape_loader.h"

#include <system_error>

#include "vz/core/log.h"
#include "vz/core/paths.h"
#include "vz/core/thread.h"

namespace vz::app {

namespace fs = std::filesystem;

ShapeModelLoader::ShapeModelLoader(std::vector<fs::path> roots) : roots_(std::move(roots)) {}

ShapeModelLoader::~ShapeModelLoader() {
  {
    std::lock_guard lock(request_mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ShapeModelLoader::set_roots(std::vector<fs::path> roots) {
  std::lock_guard lock(request_mutex_);
  roots_ = std::move(roots);
}

bool ShapeModelLoader::allowed(const fs::path& path) const {
  if (!path.is_absolute()) return false;
  for (const auto& root : roots_) {
    if (vz::core::is_inside(path, root)) return true;
  }
  return false;
}

bool ShapeModelLoader::may_open(const fs::path& path) {
  std::lock_guard lock(request_mutex_);
  return allowed(path);
}

void ShapeModelLoader::request(const std::shared_ptr<Backend>& backend, const vz::core::Sliders& before,
                               const vz::core::Sliders& after) {
  const auto* b = before.find("face.shape.model");
  const auto* a = after.find("face.shape.model");
  if ((!a && !b) || (a && b && *a == *b)) return;
  if (!a || !a->is_string()) return;
  fs::path path = a->get<std::string>();
  bool any_text = backend->wants_shape_model();
  {
    std::lock_guard lock(request_mutex_);
    if (!any_text) {
      std::error_code ec;
      if (!allowed(path) || !fs::is_regular_file(path, ec)) return;
    }
    if (!thread_.joinable()) {
      thread_ = vz::core::start_named_thread("vz-shape-load", [this](std::stop_token stop) { run(stop); });
    }
    slot_ = Request{backend, std::move(path)};
  }
  wake_.notify_all();
}

void ShapeModelLoader::wait_idle() {
  std::unique_lock lock(request_mutex_);
  idle_.wait(lock, [&] { return !slot_ && !loading_; });
}

void ShapeModelLoader::run(std::stop_token) {
  for (;;) {
    Request request;
    {
      std::unique_lock lock(request_mutex_);
      wake_.wait(lock, [&] { return stopping_ || slot_.has_value(); });
      if (stopping_) return;
      request = std::move(*slot_);
      slot_.reset();
      loading_ = true;
    }
    const auto loaded = load_now(*request.backend, request.path);
    if (!loaded) {
      vz::core::log_line(vz::core::kAppLog, "the face model from before didn't load: " + loaded.error().message);
    }
    {
      std::lock_guard lock(request_mutex_);
      loading_ = false;
    }
    idle_.notify_all();
  }
}

ShapeModelLoader& shape_model_loader() {
  static ShapeModelLoader loader({});
  return loader;
}

std::expected<void, vz::core::Error> ShapeModelLoader::load_now(Backend& backend, const fs::path& path) {
  // Held across the engine call, so two loads never overlap.
  std::lock_guard lock(last_mutex_);
  if (last_ && last_->lexically_normal() == path.lexically_normal()) return {};
  if (auto loaded = backend.set_face_model(path); !loaded) return vz::core::fail(loaded.error());
  last_ = path;
  return {};
}

std::optional<std::filesystem::path> ShapeModelLoader::loaded() {
  std::lock_guard lock(last_mutex_);
  return last_;
}

}  // namespace vz::app
