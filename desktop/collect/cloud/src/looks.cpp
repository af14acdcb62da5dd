#include "vz/collect/cloud/looks.h"

#include <fmt/format.h>

#include <mutex>
#include <system_error>

#include "vz/collect/cloud/download.h"
#include "vz/collect/cloud/jobs.h"
#include "vz/collect/cloud/needs.h"
#include "vz/collect/cloud/text.h"
#include "vz/core/outside_text.h"
#include "vz/collect/cloud/transfer.h"
#include "vz/collect/cloud/model_store.h"
#include "vz/core/files.h"
#include "vz/core/log.h"
#include "vz/core/paths.h"

namespace vz::collect {

namespace fs = std::filesystem;

namespace {

// Pictures go up whole; nothing the app makes comes near this.
constexpr std::size_t kPictureCap = 64 * 1024 * 1024;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string picture_gone(const AppHooks& hooks, const std::string& why) {
  auto text = hooks.t_args_opt("cloud-picture-gone", {{"why", why}});
  return text ? *text : std::string("cloud-picture-gone");
}

MoreRecording more_recording(const Needs& needs) {
  MoreRecording more{needs.short_bins, std::nullopt};
  if (needs.why == "few_clips" && needs.clips && needs.clips_want) more.few_clips = {{*needs.clips, *needs.clips_want}};
  return more;
}

std::optional<std::string> job_id_of(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto id = answer.find("job_id");
  if (id == answer.end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json look_body(const LookRequest& request, const std::string& target, Json approved) {
  Json body = Json::object();
  body["target_upload_id"] = target;
  body["words"] = request.words;
  body["regions"] = Json::array();
  for (const std::string& region : request.regions) body["regions"].push_back(region);
  if (!request.crop.is_null()) body["crop"] = request.crop;
  if (!request.transforms.empty()) {
    Json transforms = Json::array();
    for (const SliderEdit& edit : request.transforms) {
      Json entry = Json::object();
      entry["id"] = edit.id;
      entry["amount"] = static_cast<std::int64_t>(edit.amount);
      transforms.push_back(std::move(entry));
    }
    body["transforms"] = std::move(transforms);
  }
  if (!approved.empty()) body["approved"] = std::move(approved);
  return body;
}

// The approved pictures that read, each uploaded; a picture that doesn't read is left out.
std::expected<Json, std::string> upload_approved(const Cloud& cloud, const std::vector<ApprovedPicture>& pictures) {
  Json approved = Json::array();
  for (const ApprovedPicture& picture : pictures) {
    auto png = core::read_file_capped(picture.path, kPictureCap);
    if (!png) continue;
    auto uploaded = upload_picture(cloud, *png);
    if (!uploaded) return std::unexpected(job_error_message(uploaded.error(), cloud.base_url));
    Json entry = Json::object();
    entry["upload_id"] = *uploaded;
    entry["window"] = optional_text(picture.window);
    entry["cells"] = Json::array();
    for (const std::string& cell : picture.cells) entry["cells"].push_back(cell);
    entry["light"] = optional_text(picture.light);
    approved.push_back(std::move(entry));
  }
  return approved;
}

}  // namespace

std::expected<LookAsked, std::string> request_look(const CloudSide& side, const LookRequest& request,
                                                   const std::optional<std::string>& target_upload_id) {
  if (!side.cloud_on()) return std::unexpected(std::string(kCloudOff));
  const Cloud& cloud = *side.cloud;
  std::string target;
  if (target_upload_id) {
    target = *target_upload_id;
  } else {
    if (!request.picture) return std::unexpected(side.hooks.t("cloud-no-picture"));
    auto png = core::read_file_capped(*request.picture, kPictureCap);
    if (!png) return std::unexpected(picture_gone(side.hooks, png.error().message()));
    auto uploaded = upload_picture(cloud, *png);
    if (!uploaded) return std::unexpected(job_error_message(uploaded.error(), cloud.base_url));
    target = std::move(*uploaded);
  }
  auto approved = upload_approved(cloud, request.approved);
  if (!approved) return std::unexpected(std::move(approved.error()));

  auto answer = cloud_request(cloud, "POST", "/v1/looks", look_body(request, target, std::move(*approved)), true);
  if (answer) {
    auto job_id = job_id_of(*answer);
    if (!job_id) {
      return std::unexpected(
          job_error_message(CloudError::unexpected("looks answer: " + core::to_compact_json(*answer)), cloud.base_url));
    }
    side.hooks.wake_account();
    return LookAsked{target, Made{std::move(*job_id)}};
  }
  const CloudError& error = answer.error();
  if (error.kind == CloudError::Kind::kServerSaid && error.status == 409) {
    if (auto needs = needs_from_conflict(error.body)) return LookAsked{target, more_recording(*needs)};
    if (contains(error.body, "used already")) return std::unexpected(side.hooks.t("cloud-picture-used"));
    if (contains(error.body, "already being made")) return std::unexpected(side.hooks.t("cloud-look-busy"));
    if (contains(error.body, "variety")) return std::unexpected(side.hooks.t("cloud-more-clips"));
  }
  if (error.kind == CloudError::Kind::kServerSaid && error.status == 429) {
    return std::unexpected(side.hooks.t("cloud-looks-month"));
  }
  return std::unexpected(job_error_message(error, side.cloud->base_url));
}

std::expected<LookAsked, std::string> ask_look(const CloudSide& side, const LookRequest& request,
                                               const std::optional<std::string>& target_upload_id) {
  auto first = request_look(side, request, target_upload_id);
  if (target_upload_id && !first && first.error() == side.hooks.t("cloud-picture-used")) {
    return request_look(side, request, std::nullopt);
  }
  return first;
}

std::expected<JobAnswer, std::string> redo_hair(const CloudSide& side) {
  if (!side.cloud_on()) return std::unexpected(std::string(kCloudOff));
  Json body = Json::object();
  body["redo"] = true;
  auto answer = cloud_request(*side.cloud, "POST", "/v1/onboard", body, true);
  if (answer) {
    auto job_id = job_id_of(*answer);
    if (!job_id) {
      return std::unexpected(job_error_message(
          CloudError::unexpected("onboard answer: " + core::to_compact_json(*answer)), side.cloud->base_url));
    }
    return Made{std::move(*job_id)};
  }
  const CloudError& error = answer.error();
  if (error.kind == CloudError::Kind::kServerSaid && error.status == 409) {
    if (auto needs = needs_from_conflict(error.body)) return more_recording(*needs);
    if (contains(error.body, "already")) return std::unexpected(side.hooks.t("cloud-hair-busy"));
    if (contains(error.body, "variety")) return std::unexpected(side.hooks.t("cloud-more-clips"));
  }
  if (error.kind == CloudError::Kind::kServerSaid && error.status == 429) {
    return std::unexpected(side.hooks.t("cloud-no-looks-month"));
  }
  return std::unexpected(job_error_message(error, side.cloud->base_url));
}

std::expected<std::optional<fs::path>, std::string> look_model(const CloudSide& side, std::string_view job_id) {
  if (!side.cloud_on() || !side.look_models) return std::nullopt;
  ModelStore& store = *side.look_models;
  // Held across the question and the install, so no check or removal comes in between.
  std::lock_guard hold(store.lock);
  const std::string path = std::string("/v1/models/latest") + (store.look ? "?kind=look&" : "?") +
                           "job_id=" + encode_query_value(job_id);
  auto info = model_info(*side.cloud, path);
  if (!info) return std::unexpected(job_error_message(info.error(), side.cloud->base_url));
  if (!*info) return std::nullopt;
  auto installed = install_look_model_held(store, **info);
  if (!installed) return std::unexpected(job_error_message(installed.error(), side.cloud->base_url));
  return std::move(*installed);
}

std::optional<fs::path> look_student_path(const CloudSide& side) {
  if (!side.look_models) return std::nullopt;
  return current_student_path(*side.look_models);
}

std::expected<std::optional<fs::path>, std::string> check_look_student(const CloudSide& side) {
  if (!side.cloud_on() || !side.look_models) return std::nullopt;
  auto checked = check_look_model(*side.look_models);
  if (!checked) return std::unexpected(job_error_message(checked.error(), side.cloud->base_url));
  return std::move(*checked);
}

void delete_look_model(const CloudSide& side, std::string_view folder) {
  if (!side.look_models) return;
  ModelStore& store = *side.look_models;
  std::optional<std::string> failure;
  // The name comes from slider text: only one plain folder of the store, and never a download.
  auto target = core::child_path(store.root, folder);
  if (!target) {
    failure = "not a folder of the look models";
  } else if (folder.starts_with(".tmp-")) {
    failure = "a download in progress";
  } else {
    std::lock_guard hold(store.lock);
    std::error_code ec;
    auto current = read_current_model(store.root);
    if (current && look_model_dir_name(*current) == folder) fs::remove(store.root / "current.json", ec);
    // A missing file or folder is no failure: remove and remove_all report nothing for it.
    if (!ec) fs::remove_all(*target, ec);
    if (ec) failure = ec.message();
  }
  if (failure)
    core::log_line(core::kAppLog, fmt::format("removing look model {}: {}", core::outside_text(folder), *failure));
}

CloudResult delete_look(const CloudSide& side, std::string_view look_id) {
  if (!side.cloud_on()) return {};
  auto answer = cloud_request(*side.cloud, "DELETE", "/v1/me/looks/" + encode_query_value(look_id), std::nullopt, true);
  if (answer) return {};
  if (answer.error().kind == CloudError::Kind::kServerSaid && answer.error().status == 404) return {};
  return std::unexpected(job_error_message(answer.error(), side.cloud->base_url));
}

std::optional<fs::path> local_recordings(const CloudSide& side) {
  if (side.cloud_on()) return std::nullopt;
  return side.recordings;
}

double time_scale() { return 1.0; }

}  // namespace vz::collect
