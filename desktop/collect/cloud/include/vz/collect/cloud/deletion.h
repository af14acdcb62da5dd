#pragma once
// The service's copies of the recordings, deleted when the user deletes the recordings here: at
// once when the service answers, else remembered in the recordings root and sent after the next
// sign-in, or by the uploader thread before it sends anything new.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "vz/collect/cloud/cloud.h"

namespace vz::collect {

// The recordings root's record of a deletion the service hasn't done yet. It goes with the
// account's other files when another account starts the app.
inline constexpr std::string_view kCloudDeletionFile = "cloud_deletion.json";

// DELETE /v1/me/recordings.
[[nodiscard]] std::expected<void, CloudError> delete_cloud_recordings(const Cloud& cloud);

// Records that the service's copies still have to go; the error text when it can't be written.
[[nodiscard]] std::expected<void, std::string> remember_cloud_deletion(const std::filesystem::path& root);

bool cloud_deletion_remembered(const std::filesystem::path& root);

// Sends a remembered deletion when signed in; true when none is left to send. A failure is
// logged and the record stays for the next try.
bool send_remembered_deletion(const Cloud& cloud, const std::filesystem::path& root);

}  // namespace vz::collect
