#include "vz/collect/cloud/model_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <tuple>
#include <vector>

#include "vz/collect/cloud/text.h"
#include "vz/core/atomic_write.h"
#include "vz/core/files.h"

namespace vz::collect {

namespace fs = std::filesystem;

namespace {

// current.json is one short object; model.json carries the service's look description too.
constexpr std::size_t kCurrentCap = 64 * 1024;
constexpr std::size_t kInstalledCap = 16 * 1024 * 1024;

CloudError file_error(const std::error_code& ec) { return CloudError::other(ec.message()); }

std::string local_install_time() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  ::localtime_r(&now.tv_sec, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  return fmt::format("{}.{:09}", stamp, now.tv_nsec);
}

std::optional<Installed> installed_in(const fs::path& folder) {
  auto json = core::read_json_file(folder / "model.json", kInstalledCap);
  if (!json) return std::nullopt;
  auto installed = read_installed(*json);
  if (!installed) return std::nullopt;
  return std::move(*installed);
}

// Only for pruning: "" when model.json is missing, doesn't parse or has no string installed_at.
std::string installed_at_of(const fs::path& folder) {
  auto json = core::read_json_file(folder / "model.json", kInstalledCap);
  if (!json || !json->is_object()) return {};
  auto at = json->find("installed_at");
  return at != json->end() && at->is_string() ? at->get<std::string>() : std::string();
}

// A real folder directly in the store: links are never followed, whatever they point at.
bool is_real_folder(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.symlink_status(ec).type() == fs::file_type::directory;
}

// Keeps the version just made current and the newest other one; removes the rest and every
// leftover download. Failures only leave a folder behind.
void prune(const fs::path& root, const std::string& current_folder) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return;
  std::vector<std::tuple<std::string, std::string, fs::path>> versions;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!is_real_folder(*it)) continue;
    const std::string name = it->path().filename().string();
    if (name.starts_with(".tmp-")) {
      fs::remove_all(it->path(), ec);
      continue;
    }
    if (name == current_folder) continue;
    versions.emplace_back(installed_at_of(it->path()), name, it->path());
  }
  if (versions.size() <= 1) return;
  std::sort(versions.begin(), versions.end());
  versions.pop_back();
  for (const auto& version : versions) fs::remove_all(std::get<2>(version), ec);
}

// A current.json that doesn't parse is put aside before it is replaced, so it can be looked at.
void keep_unreadable_current(const fs::path& file) {
  auto json = core::read_json_file(file, kCurrentCap);
  if (!json && json.error().kind != core::JsonFileError::Kind::kAbsent) (void)core::keep_rejected(file);
}

std::expected<fs::path, CloudError> install_unlocked(ModelStore& store, const ModelInfo& info) {
  const fs::path& root = store.root;
  std::error_code ec;
  // 1-2. The store, the version's folder and the digest to expect.
  fs::create_directories(root, ec);
  if (ec) return std::unexpected(file_error(ec));
  const std::string folder_name = look_model_dir_name(info.version);
  const fs::path folder = root / folder_name;
  const std::string digest = ascii_lower(info.sha256);
  // 3. A whole install of the same file is only made current again.
  const auto there = installed_in(folder);
  const bool in_place = there && ascii_lower(there->info.sha256) == digest &&
                        fs::is_regular_file(folder / "student.onnx", ec);
  if (!in_place) {
    // 4. A fresh download folder; whatever an earlier attempt left there goes.
    const fs::path temp = root / (".tmp-" + folder_name);
    fs::remove_all(temp, ec);
    if (!fs::create_directory(temp, ec))
      return std::unexpected(file_error(ec ? ec : std::make_error_code(std::errc::file_exists)));
    auto drop_temp = [&] { fs::remove_all(temp, ec); };
    // 5-7. The file, checked by size and digest while it streams in.
    if (auto got = download_verified(*store.cloud, info.url, info.bytes, digest, temp / "student.onnx"); !got) {
      drop_temp();
      return std::unexpected(std::move(got.error()));
    }
    // The record keeps where the model came from, not the link's query: a presigned link's
    // query is a credential, and model.json is readable by everyone.
    ModelInfo kept = info;
    kept.url = kept.url.substr(0, kept.url.find('?'));
    const Installed record{std::move(kept), local_install_time()};
    if (auto written =
            core::write_atomic(temp / "model.json", core::to_pretty_json(installed_json(record)), 0644, false);
        !written) {
      drop_temp();
      return std::unexpected(file_error(written.error()));
    }
    // 8. The download becomes the version's folder.
    fs::remove_all(folder, ec);
    fs::rename(temp, folder, ec);
    if (ec) return std::unexpected(file_error(ec));
    (void)core::sync_dir(root);
  }
  // 9. The version becomes current.
  const fs::path current = root / "current.json";
  keep_unreadable_current(current);
  if (auto written = core::write_atomic(current, core::to_compact_json(Json{{"version", info.version}}), 0644, false);
      !written) {
    return std::unexpected(file_error(written.error()));
  }
  // 10. The plain store keeps one version before the current one.
  if (!store.look) prune(root, folder_name);
  return folder / "student.onnx";
}

}  // namespace

std::shared_ptr<ModelStore> look_models_dir(bool look, std::shared_ptr<Cloud> cloud, const fs::path& data) {
  auto store = std::make_shared<ModelStore>();
  store->root = data / (look ? "look_models" : "models");
  store->cloud = std::move(cloud);
  store->look = look;
  return store;
}

std::string look_model_dir_name(std::string_view version) {
  std::string name;
  for (std::size_t i = 0; i < version.size(); ++i) {
    const auto c = static_cast<unsigned char>(version[i]);
    if (c >= 0x80) {
      // One '_' per character: skip the continuation bytes of a UTF-8 sequence.
      name += '_';
      while (i + 1 < version.size() && (static_cast<unsigned char>(version[i + 1]) & 0xC0) == 0x80) ++i;
      continue;
    }
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.';
    name += kept ? static_cast<char>(c) : '_';
  }
  if (name.empty() || name.front() == '.') name.insert(0, "v");
  return name;
}

std::optional<std::string> read_current_model(const fs::path& root) {
  auto json = core::read_json_file(root / "current.json", kCurrentCap);
  if (!json || !json->is_object()) return std::nullopt;
  auto version = json->find("version");
  if (version == json->end() || !version->is_string()) return std::nullopt;
  return version->get<std::string>();
}

std::optional<fs::path> current_student_path(const ModelStore& store) {
  auto version = read_current_model(store.root);
  if (!version) return std::nullopt;
  fs::path file = store.root / look_model_dir_name(*version) / "student.onnx";
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  return file;
}

Json installed_json(const Installed& installed) {
  const ModelInfo& info = installed.info;
  Json json = {{"version", info.version}, {"url", info.url}, {"sha256", info.sha256}, {"bytes", info.bytes}};
  json["created_at"] = info.created_at ? Json(*info.created_at) : Json(nullptr);
  if (info.look && !info.look->is_null()) json["look"] = *info.look;
  json["installed_at"] = installed.installed_at;
  return json;
}

std::expected<Installed, std::string> read_installed(const Json& json) {
  if (!json.is_object()) return std::unexpected(std::string("model.json: not an object"));
  auto info = read_model_info(json);
  if (!info) return std::unexpected(info.error());
  auto at = json.find("installed_at");
  if (at == json.end()) return std::unexpected(std::string("missing field `installed_at`"));
  if (!at->is_string()) return std::unexpected("installed_at: " + core::describe_json(*at));
  return Installed{std::move(*info), at->get<std::string>()};
}

std::expected<std::optional<fs::path>, CloudError> check_look_model(ModelStore& store) {
  std::lock_guard hold(store.lock);
  auto offered = model_info(*store.cloud, store.look ? "/v1/models/latest?kind=look" : "/v1/models/latest");
  if (!offered) return std::unexpected(std::move(offered.error()));
  if (!*offered) return std::nullopt;
  if (read_current_model(store.root) == (*offered)->version && current_student_path(store)) return std::nullopt;
  auto installed = install_unlocked(store, **offered);
  if (!installed) return std::unexpected(std::move(installed.error()));
  return std::move(*installed);
}

std::expected<fs::path, CloudError> install_look_model(ModelStore& store, const ModelInfo& info) {
  std::lock_guard hold(store.lock);
  return install_unlocked(store, info);
}

std::expected<fs::path, CloudError> install_look_model_held(ModelStore& store, const ModelInfo& info) {
  return install_unlocked(store, info);
}

}  // namespace vz::collect
