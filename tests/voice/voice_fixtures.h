#pragma once
// Shared helpers of the voice tests: the stand-in voice folders and rvc.json writing.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vz/core/json.h"

namespace vz::voices::test {

inline const std::filesystem::path kVoiceModels = std::filesystem::path(VZ_TEST_MODELS_DIR) / "voice";

inline std::filesystem::path voice_dir(const std::string& name) { return kVoiceModels / name; }

// The folders of a stand-in voice at `khz` kHz (32, 40, 48) with the fcpe tracker, optionally
// behind a folder whose files take precedence.
inline std::vector<std::filesystem::path> voice_folders(int khz, const std::string& first = "", bool reference = true) {
  std::vector<std::filesystem::path> folders;
  if (!first.empty()) folders.push_back(voice_dir(first));
  folders.push_back(voice_dir("v" + std::to_string(khz) + (reference ? "" : "_noref")));
  folders.push_back(voice_dir("shared"));
  return folders;
}

inline core::Json base_config() {
  return core::Json{{"sr", 48000},        {"upp", 480},        {"inter_channels", 4}, {"sine_amp", 0.1},
                    {"noise_std", 0.003}, {"source_w", 1.0},   {"source_b", 0.0},     {"f0_min", 77.0},
                    {"f0_max", 1064.0},   {"prior_scale", 0.5}};
}

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace vz::voices::test
