#include "vz/collect/cloud/deletion.h"

#include <fmt/format.h>

#include <system_error>

#include "vz/core/files.h"
#include "vz/core/log.h"

namespace vz::collect {

namespace fs = std::filesystem;

std::expected<void, CloudError> delete_cloud_recordings(const Cloud& cloud) {
  auto answer = cloud_request(cloud, "DELETE", "/v1/me/recordings", std::nullopt, true);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return {};
}

std::expected<void, std::string> remember_cloud_deletion(const fs::path& root) {
  if (auto made = core::ensure_private_folder(root); !made) return std::unexpected(made.error().message());
  if (auto written = core::write_json_atomic(root, kCloudDeletionFile, "{}\n"); !written) {
    return std::unexpected(written.error().message());
  }
  return {};
}

bool cloud_deletion_remembered(const fs::path& root) {
  std::error_code error;
  return !root.empty() && fs::exists(root / kCloudDeletionFile, error);
}

bool send_remembered_deletion(const Cloud& cloud, const fs::path& root) {
  if (!cloud_deletion_remembered(root)) return true;
  if (!cloud.token()) return false;
  if (auto deleted = delete_cloud_recordings(cloud); !deleted) {
    log_cloud_failure("deleting the service's copies of the recordings", deleted.error());
    return false;
  }
  std::error_code error;
  fs::remove(root / kCloudDeletionFile, error);
  core::log_line(core::kAppLog, "the service's copies of the deleted recordings are deleted");
  return true;
}

}  // namespace vz::collect
