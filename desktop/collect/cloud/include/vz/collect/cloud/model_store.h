#pragma once
// The stores of downloaded student models: data/models (the plain kind) and data/look_models (the
// look kind). Each holds current.json, naming the current version, and one folder per installed
// version with the exact downloaded student.onnx and its install record model.json. A download
// goes into ".tmp-<folder>" first and becomes the version's folder only when it is whole and its
// size and SHA-256 match the service's description, so current.json never names a broken model.
//
// All calls block the calling thread; none of them runs on the camera pipeline.
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "vz/collect/cloud/cloud.h"
#include "vz/collect/cloud/download.h"

namespace vz::collect {

struct ModelStore {
  std::filesystem::path root;  // <data>/models or <data>/look_models
  std::shared_ptr<Cloud> cloud;
  bool look = false;  // asks for "?kind=look" and never prunes
  // Serialises checks and installs of this store: they share the ".tmp-" folder and current.json.
  std::mutex lock;
};

// A new store for `data`/look_models (look) or `data`/models; nothing is created on disk.
std::shared_ptr<ModelStore> look_models_dir(bool look, std::shared_ptr<Cloud> cloud, const std::filesystem::path& data);

// The folder of a version: ASCII letters, digits, '-', '_' and '.' kept, any other character
// (each non-ASCII character as a whole) one '_'; "v" in front of an empty name or one that starts
// with '.', so no version names "", "." or "..".
std::string look_model_dir_name(std::string_view version);

// The version current.json of `root` names; none when it is missing, doesn't parse or holds no
// string "version".
std::optional<std::string> read_current_model(const std::filesystem::path& root);

// <root>/<folder of the current version>/student.onnx when current.json names a version and that
// file is a regular file.
std::optional<std::filesystem::path> current_student_path(const ModelStore& store);

// model.json: the service's description, then when it was installed (local time, nine fraction
// digits, no zone).
struct Installed {
  ModelInfo info;
  std::string installed_at;
  bool operator==(const Installed&) const = default;
};
Json installed_json(const Installed& installed);  // "look" left out when none
[[nodiscard]] std::expected<Installed, std::string> read_installed(const Json& json);

// Asks the service for the newest model of the store's kind and installs it unless it is the
// current version with its file in place. The installed student.onnx, none when nothing new was
// installed (also when the service has no model), or the failure. Holds the store's lock.
[[nodiscard]] std::expected<std::optional<std::filesystem::path>, CloudError> check_look_model(ModelStore& store);

// Downloads, verifies and installs `info` as the current version; in the plain store only the
// version before it is kept. Any version different from the current one is installed, an older
// one included. Holds the store's lock.
[[nodiscard]] std::expected<std::filesystem::path, CloudError> install_look_model(ModelStore& store,
                                                                                  const ModelInfo& info);
// The same for a caller that holds the store's lock already (across its own request first).
[[nodiscard]] std::expected<std::filesystem::path, CloudError> install_look_model_held(ModelStore& store,
                                                                                       const ModelInfo& info);

}  // namespace vz::collect
