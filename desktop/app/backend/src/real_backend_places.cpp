// The backend's place, still, moment and student-model operations: each goes to the cloud client's own over the
// recordings folder the setup step handed in. Without a client they keep the neutral answers. Also what the calls
// view reads: the places list, the call time totals, the collection log and the upload status.
#include "vz/backend/real_backend.h"
#include "vz/collect/cloud/moments.h"
#include "vz/collect/upload/cloud_places.h"
#include "vz/collect/places/current_place.h"
#include "vz/collect/places/place_views.h"
#include "vz/collect/upload/calltime_totals.h"
#include "vz/core/log.h"

namespace vz::backend {

namespace {

// A face box the frame observer saw less than 2 s ago (or at a time after now).
constexpr auto kFreshFace = std::chrono::seconds(2);

}  // namespace

std::expected<std::optional<std::string>, std::string> RealBackend::find_current_place() {
  collect::CurrentPlaceSources sources;
  if (setup_.place_model) sources.model = setup_.place_model->get();
  sources.coverage = [this]() -> std::optional<collect::Coverage> {
    if (!setup_.cloud.cloud) return std::nullopt;
    if (auto cached = collect::Coverage::read_cached(setup_.cloud.cloud->coverage_file)) return cached;
    return collect::Coverage::get(*setup_.cloud.cloud);
  };
  sources.grab = [this]() -> std::optional<collect::StillFrame> {
    auto frame = request_snapshot(*snapshot_slot_, setup_.still_wait);
    if (!frame) return std::nullopt;
    return collect::StillFrame{std::move(frame->pixels), frame->width, frame->height, frame->channels};
  };
  sources.face = [this]() -> std::optional<collect::PlaceBox> {
    if (!setup_.recorder) return std::nullopt;
    collect::RecorderShared& shared = setup_.recorder->shared();
    std::lock_guard lock(shared.face_mutex);
    if (!shared.face || std::chrono::steady_clock::now() - shared.face->at >= kFreshFace) return std::nullopt;
    const auto& box = shared.face->box;
    return collect::PlaceBox{box[0], box[1], box[2], box[3]};
  };
  sources.views_file = setup_.cloud.recordings / collect::kPlaceViewsFile;
  sources.camera_off = setup_.cloud.hooks.t("cloud-camera-off");
  sources.gap = setup_.still_gap;
  return collect::current_place(sources);
}

std::expected<PlaceRecord, std::string> RealBackend::current_place() {
  auto place = find_current_place();
  if (!place) return std::unexpected(std::move(place.error()));
  return PlaceRecord{std::move(*place), true};
}

std::expected<std::optional<collect::Places>, std::string> RealBackend::places() {
  if (!setup_.cloud.cloud_on() || !setup_.cloud.cloud) return std::nullopt;
  auto fetched = collect::refresh_for_place_list(*setup_.cloud.cloud);
  if (!fetched) return std::unexpected(fetched.error().display());
  if (fetched->place_list_fault) {
    core::log_line(core::kAppLog, "coverage places: " + *fetched->place_list_fault);
    return std::nullopt;
  }
  if (!fetched->coverage) return std::nullopt;
  return collect::places_of(*fetched->coverage);
}

std::vector<collect::CallTimeEntry> RealBackend::calltime() {
  const auto today = collect::local_date(std::chrono::system_clock::now());
  return collect::calltime_totals(collect::CallTime::read(setup_.cloud.recordings, today));
}

collect::UploadStatus RealBackend::upload_status() {
  const collect::RecorderStatus recorder = setup_.recorder ? setup_.recorder->status() : collect::RecorderStatus{};
  return collect::upload_status(recorder, setup_.cloud.uploader.get());
}

std::vector<collect::LogEntry> RealBackend::collect_log() { return collect::Log::load(setup_.cloud.recordings); }

std::optional<std::string> RealBackend::waiting_reason() {
  return collect::waiting_reason(setup_.cloud.uploader.get());
}

TextResult RealBackend::delete_place(const std::string& id) {
  if (!setup_.cloud.cloud) return NeutralBackend::delete_place(id);
  return collect::delete_place(setup_.cloud, id);
}

std::vector<collect::Still> RealBackend::stills_list() {
  if (!setup_.cloud.cloud) return NeutralBackend::stills_list();
  return collect::stills(setup_.cloud);
}

std::optional<std::vector<uint8_t>> RealBackend::still_picture(const std::string& name) {
  if (!setup_.cloud.cloud) return NeutralBackend::still_picture(name);
  return collect::still_picture(setup_.cloud, name);
}

std::vector<std::string> RealBackend::skipped_stills() {
  if (!setup_.cloud.cloud) return NeutralBackend::skipped_stills();
  return collect::skipped_stills(setup_.cloud);
}

std::expected<uint32_t, std::string> RealBackend::moments(uint32_t count) {
  if (!setup_.cloud.cloud) return NeutralBackend::moments(count);
  return collect::moments(setup_.cloud, count);
}

std::optional<std::string> RealBackend::current_student() { return collect::student_path(setup_.cloud); }

std::expected<std::optional<std::string>, std::string> RealBackend::check_look_model() {
  if (!setup_.cloud.cloud) return NeutralBackend::check_look_model();
  return collect::check_student(setup_.cloud);
}

}  // namespace vz::backend
