#include "uploads.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "service_log.h"
#include "vz/core/atomic_write.h"
#include "vz/core/random.h"
#include "vz/localservice/answers.h"

namespace vz::localservice {
namespace {

using vz::core::Json;
namespace fs = std::filesystem;

constexpr std::string_view kRecordName = "upload.json";

}  // namespace

UploadStore::UploadStore(fs::path folder, ServiceLog& log) : folder_(std::move(folder)), log_(log) {}

bool UploadStore::is_upload_id(const std::string& id) {
  return id.size() == 19 && id.starts_with("up-") &&
         std::all_of(id.begin() + 3, id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<Json> UploadStore::open(const std::string& user_id, const Json& request, const LinkUrl& link) {
  const std::string id = "up-" + vz::core::random_hex(8);
  Json targets = Json::array();
  auto name_link = [&](const std::string& name, std::uint64_t max_bytes) {
    targets.push_back({{"name", name}, {"max_bytes", max_bytes}});
    return link(id, targets.size() - 1);
  };
  Json slot = upload_slot_answer(id, request, kPartBytes, name_link);
  const Json record = {{"user_id", user_id}, {"request", request}, {"targets", targets}, {"done", false}};
  std::lock_guard lock(mutex_);
  auto written = vz::core::write_atomic(folder_ / id / kRecordName, record.dump(2), 0600, true);
  if (!written) {
    log_.line("uploads: can't write " + (folder_ / id).string() + ": " + written.error().message());
    return std::nullopt;
  }
  return slot;
}

std::optional<Json> UploadStore::read_record(const std::string& id) {
  if (!is_upload_id(id)) return std::nullopt;
  std::ifstream in(folder_ / id / kRecordName, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  Json record = Json::parse(text.str(), nullptr, false);
  if (!record.is_object() || !record.value("targets", Json()).is_array()) return std::nullopt;
  return record;
}

std::optional<UploadStore::Target> UploadStore::target(const std::string& id, std::size_t index) {
  std::lock_guard lock(mutex_);
  auto record = read_record(id);
  if (!record || index >= (*record)["targets"].size()) return std::nullopt;
  const Json& entry = (*record)["targets"][index];
  const std::uint64_t declared = entry.value("max_bytes", std::uint64_t{0});
  return Target{folder_ / id / std::to_string(index), declared > 0 ? declared : kUndeclaredMaxBytes};
}

UploadStore::Closed UploadStore::close(const std::string& user_id, const std::string& id) {
  std::lock_guard lock(mutex_);
  auto record = read_record(id);
  if (!record || record->value("user_id", "") != user_id) return Closed::kNoSuchUpload;
  (*record)["done"] = true;
  auto written = vz::core::write_atomic(folder_ / id / kRecordName, record->dump(2), 0600, true);
  if (!written) {
    log_.line("uploads: can't write " + (folder_ / id).string() + ": " + written.error().message());
    return Closed::kNotSaved;
  }
  return Closed::kClosed;
}

bool UploadStore::remove_all(const std::string& user_id) {
  std::lock_guard lock(mutex_);
  std::error_code error;
  bool all = true;
  for (const auto& entry : fs::directory_iterator(folder_, error)) {
    const std::string id = entry.path().filename().string();
    auto record = read_record(id);
    if (!record || record->value("user_id", "") != user_id) continue;
    std::error_code removing;
    fs::remove_all(entry.path(), removing);
    if (removing) {
      log_.line("uploads: can't remove " + entry.path().string() + ": " + removing.message());
      all = false;
    }
  }
  return all;
}

}  // namespace vz::localservice
