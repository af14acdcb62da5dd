#include "vz/collect/upload/cloud_places.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "vz/collect/cloud/coverage.h"
#include "vz/collect/cloud/jobs.h"
#include "vz/collect/cloud/model_store.h"
#include "vz/collect/cloud/transfer.h"
#include "vz/collect/places/place_views.h"
#include "vz/collect/upload/calltime.h"
#include "vz/core/atomic_write.h"
#include "vz/core/files.h"

namespace vz::collect {
namespace {

namespace fs = std::filesystem;

// A still is a 1024 x 1024 JPEG; anything this large is not one of ours.
constexpr std::size_t kMaxPictureBytes = 32 * 1024 * 1024;

// The service's answer to the DELETE: go on with the local steps, or the user's message.
CloudResult judge_deletion(const CloudSide& side, std::string_view id, const std::expected<Json, CloudError>& answer) {
  if (answer) return {};
  const CloudError& error = answer.error();
  if (error.kind == CloudError::Kind::kServerSaid && error.status == 404) return {};  // gone already
  if (error.kind == CloudError::Kind::kServerSaid && error.status == 409) {
    return std::unexpected(side.hooks.t("place-delete-busy"));
  }
  if (error.kind == CloudError::Kind::kUnreachable) return std::unexpected(side.hooks.t("collect-offline-check"));
  log_cloud_failure("delete place " + std::string(id), error);
  return std::unexpected(side.hooks.t("place-delete-failed"));
}

void forget_stills(const fs::path& root, std::string_view id) {
  std::lock_guard lock(stills_lock());
  std::vector<Still> kept = Stills::load(root);
  const auto gone = std::ranges::stable_partition(kept, [&](const Still& still) { return still.place != id; });
  if (gone.empty()) return;
  for (const Still& still : gone) {
    std::error_code ignored;
    if (auto picture = still_picture_path(root, still.name)) fs::remove(*picture, ignored);
  }
  kept.erase(gone.begin(), gone.end());
  if (auto text = Stills::save(kept)) {
    (void)core::write_atomic(stills_folder(root) / kStillsFile, *text, 0644, false);
  }
}

void forget_call_time(const fs::path& root, std::string_view id) {
  std::lock_guard lock(calltime_lock());
  CallTime ledger = CallTime::load(root, local_date(std::chrono::system_clock::now()));
  bool removed = false;
  for (auto& [day, entries] : ledger.days) {
    // A day left without entries stays, with an empty list.
    removed |= std::erase_if(entries, [&](const CallTimeEntry& entry) { return entry.place == id; }) > 0;
  }
  if (removed) (void)core::write_atomic(root / "calltime.json", ledger.save(), 0644, false);
}

void forget_views(const fs::path& root, std::string_view id) {
  std::lock_guard lock(place_views_lock());
  const fs::path file = root / kPlaceViewsFile;
  Views views = Views::load(file);
  if (std::erase_if(views.views, [&](const View& view) { return view.id == id; }) > 0) (void)views.save(file);
}

}  // namespace

CloudResult delete_place(const CloudSide& side, std::string_view id) {
  if (!side.cloud_on()) return std::unexpected(std::string(kCloudOff));
  // Percent-encoding keeps "." and "..", which the URL would fold into another address.
  if (std::ranges::all_of(id, [](char c) { return c == '.'; }))
    return std::unexpected(side.hooks.t("place-delete-failed"));
  const std::string path = "/v1/me/places/" + encode_query_value(id);
  if (auto judged = judge_deletion(side, id, cloud_request(*side.cloud, "DELETE", path, std::nullopt, true)); !judged) {
    return judged;
  }
  forget_stills(side.recordings, id);
  forget_call_time(side.recordings, id);
  forget_views(side.recordings, id);
  // The service's coverage no longer holds the place: the cached copy follows it. Whatever comes
  // of that, the place is gone.
  (void)Coverage::refresh(*side.cloud);
  return {};
}

std::vector<Still> stills(const CloudSide& side) { return Stills::load(side.recordings); }

std::vector<std::string> skipped_stills(const CloudSide& side) { return load_skipped(side.recordings); }

std::optional<std::vector<std::uint8_t>> still_picture(const CloudSide& side, std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos || name.find("..") != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const auto file = still_picture_path(side.recordings, name);
  if (!file) return std::nullopt;
  auto bytes = core::read_file_capped(*file, kMaxPictureBytes);
  if (!bytes) return std::nullopt;
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

std::optional<std::string> student_path(const CloudSide& side) {
  if (side.student_path) return side.student_path;
  if (!side.models) return std::nullopt;
  if (auto path = current_student_path(*side.models)) return path->string();
  return std::nullopt;
}

std::expected<std::optional<std::string>, std::string> check_student(const CloudSide& side) {
  if (!side.cloud_on() || !side.models) return std::nullopt;
  auto installed = check_look_model(*side.models);
  if (!installed) return std::unexpected(job_error_message(installed.error(), side.cloud->base_url));
  if (!*installed) return std::nullopt;
  return (*installed)->string();
}

}  // namespace vz::collect
