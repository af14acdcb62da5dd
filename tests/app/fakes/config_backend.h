#pragma once
// A backend without an engine that keeps the configuration the app hands it, over a saved sign-in.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "vz/backend/neutral_backend.h"

namespace vz::app {

// The saved sign-in of the cloud client.
class Cloud {
 public:
  Cloud(std::string token, std::string email) : token_(std::move(token)), email_(std::move(email)) {}
  Cloud() = default;
  bool signed_in() const { return !token_.empty() && !email_.empty(); }
  const std::string& email() const { return email_; }

 private:
  std::string token_;
  std::string email_;
};

class ConfigBackend final : public vz::backend::NeutralBackend {
 public:
  explicit ConfigBackend(std::shared_ptr<Cloud> cloud) : cloud_(std::move(cloud)) {}
  void set_enabled(bool enabled) override {
    std::lock_guard lock(mutex_);
    enabled_ = enabled;
  }
  void set_look_params(const vz::core::LookParams& params) override {
    std::lock_guard lock(mutex_);
    look_params_ = params;
  }
  vz::backend::TextResult set_face_model(std::optional<std::filesystem::path>) override {
    return std::unexpected(std::string("the camera engine isn't running"));
  }
  std::optional<std::string> signed_in() override {
    if (!cloud_ || !cloud_->signed_in()) return std::nullopt;
    return cloud_->email();
  }

  bool enabled() const {
    std::lock_guard lock(mutex_);
    return enabled_;
  }
  vz::core::LookParams look_params() const {
    std::lock_guard lock(mutex_);
    return look_params_;
  }

 private:
  std::shared_ptr<Cloud> cloud_;
  mutable std::mutex mutex_;
  bool enabled_ = true;
  vz::core::LookParams look_params_;
};

}  // namespace vz::app
