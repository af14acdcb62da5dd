#include "vz/app/state/capture.h"

#include <algorithm>
#include <cmath>
#include <compare>

#include "vz/app/state/jobs.h"
#include "vz/app/state/push.h"
#include "vz/app/state/shots.h"
#include "vz/core/fluent.h"

namespace vz::app {

using vz::core::t;

std::expected<void, vz::core::Error> saving_clips_off(const AppState& state) {
  if (!state.settings.improve || !state.settings.improve_voice) return vz::core::fail(t("onboard-err-saving-off"));
  return {};
}

std::expected<void, vz::core::Error> capture_blocked(const AppState& state) {
  if (auto off = saving_clips_off(state); !off) return off;
  if (state.mic == MicPermission::kDenied) return vz::core::fail(t("onboard-err-mic-off"));
  return {};
}

std::expected<void, vz::core::Error> install_capture_run(AppState& state, OnboardRoutine routine,
                                                         std::vector<std::string> shots) {
  if (auto blocked = capture_blocked(state); !blocked) return blocked;
  replace_capture_run(state, routine, std::move(shots));
  return {};
}

void replace_capture_run(AppState& state, OnboardRoutine routine, std::vector<std::string> shots) {
  const Onboard& before = state.onboard;
  Onboard run;
  run.shots = std::move(shots);
  run.routine = routine;
  run.bins = before.bins;
  run.pane = OnboardPane::kCapture;
  run.next = 0;
  run.speed = 1.0;
  run.recorded = before.recorded;
  run.was_paused = !state.enabled;
  state.onboard = std::move(run);
  state.enabled = true;
}

namespace {

// A personal model exists or is being made, or a guided recording went to the service.
bool has_something_recorded(const AppState& state) {
  const HairStep step = state.hair.step;
  return state.hair.model || state.hair.job || state.shape.model ||
         std::ranges::any_of(state.shape.jobs, [](const ShapeJob& j) { return j.job.has_value(); }) ||
         step == HairStep::kUploading || step == HairStep::kJob || step == HairStep::kDownloading ||
         state.onboard.recorded;
}

}  // namespace

std::vector<std::string> shots_for_run(const AppState& state, const std::vector<std::string>& bins) {
  if (bins.empty() || !has_something_recorded(state)) return all_shot_names();
  return shots_for_bins(bins);
}

std::expected<void, vz::core::Error> capture_running_refusal(const AppState& state) {
  if (state.onboard.pane == OnboardPane::kCapture || state.onboard.recording ||
      state.hair.step == HairStep::kRecording) {
    return vz::core::fail(t("onboard-err-running"));
  }
  return {};
}

std::expected<void, vz::core::Error> begin_capture(AppState& state, const std::vector<std::string>& bins) {
  if (auto refused = capture_running_refusal(state); !refused) return refused;
  std::vector<std::string> shots = shots_for_run(state, bins);
  if (shots.empty()) return vz::core::fail(t("onboard-err-nothing"));
  if (auto failed = install_capture_run(state, OnboardRoutine::kGuided, std::move(shots)); !failed) return failed;
  state.onboard.bins = bins;
  for (ShapeJob& job : state.shape.jobs) job.note.reset();
  return {};
}

std::optional<FaceStatus> onboard_face_status(vz::engine::FrameStats& stats, vz::engine::Instant now) {
  std::optional<std::pair<vz::engine::Instant, vz::engine::FrameReport>> latest;
  {
    auto guard = stats.latest.lock();
    if (!guard) return std::nullopt;
    latest = **guard;
  }
  if (!latest) return std::nullopt;
  const auto& [at, report] = *latest;
  if (now > at && now - at > std::chrono::seconds(1)) return std::nullopt;
  FaceStatus status;
  {
    auto guard = stats.lost_since.lock();
    if (guard && **guard && now > ***guard) {
      status.lost_ms = std::chrono::duration<double>(now - ***guard).count() * 1000.0;
    }
  }
  status.face = report.face_present;
  status.yaw = report.yaw;
  status.pitch = report.pitch;
  status.roll = report.roll;
  status.size = report.size;
  status.cx = report.cx;
  status.cy = report.cy;
  status.luma = report.luma;
  status.bg = report.bg;
  return status;
}

vz::core::Json face_status_json(const FaceStatus& s) {
  auto f32 = [](float v) { return vz::core::json_f32(v); };
  vz::core::Json out = vz::core::Json::object();
  out["face"] = s.face;
  out["yaw"] = f32(s.yaw);
  out["pitch"] = f32(s.pitch);
  out["roll"] = f32(s.roll);
  out["size"] = f32(s.size);
  out["cx"] = f32(s.cx);
  out["cy"] = f32(s.cy);
  out["luma"] = f32(s.luma);
  out["bg"] = f32(s.bg);
  out["lostMs"] = s.lost_ms;
  return out;
}

std::vector<vz::engine::FrameReport> take_shot_summary(vz::engine::FrameStats& stats) {
  auto guard = stats.collected.lock();
  if (!guard) return {};
  std::optional<std::vector<vz::engine::FrameReport>> taken = std::move(**guard);
  **guard = std::nullopt;
  return taken ? std::move(*taken) : std::vector<vz::engine::FrameReport>{};
}

void start_shot_collection(vz::engine::FrameStats& stats) {
  std::vector<vz::engine::FrameReport> fresh;
  fresh.reserve(2048);
  auto guard = stats.collected.lock();
  if (guard) **guard = std::move(fresh);
}

void poll_then_push_state(const std::shared_ptr<App>& app, const std::function<std::optional<std::string>()>& probe,
                          const PollClock& clock) {
  const auto start = clock.now();
  std::optional<std::string> id;
  while (!id) {
    if (clock.now() - start >= std::chrono::seconds(1800)) return;
    id = probe();
    if (!id) clock.sleep(std::chrono::seconds(2));
  }
  (void)push_state(app, [&](AppState& s) -> std::expected<void, std::string> {
    if (!s.hair.job) s.hair.job = queued_hair_job(*id);
    return {};
  });
}

}  // namespace vz::app

namespace vz::app {
namespace {

using vz::engine::FrameReport;

// Ascending with every NaN from the tracker moved to the end, so the sort keeps a strict order.
void sort_values(std::vector<float>& values) {
  auto numbers_end = std::partition(values.begin(), values.end(), [](float v) { return !std::isnan(v); });
  std::sort(values.begin(), numbers_end);
}

// The value at the index nearest to p x (n - 1), halves away from zero, of sorted values.
float percentile_of(const std::vector<float>& sorted, float p) {
  const float at = std::round(p * static_cast<float>(sorted.size() - 1));
  const auto index = std::min(static_cast<std::size_t>(at), sorted.size() - 1);
  return sorted[index];
}

}  // namespace

ShotSummary summarize_shot(const std::vector<FrameReport>& reports, double speed) {
  ShotSummary out;
  const std::size_t n = reports.size();
  if (n < 2) return out;
  const float s = static_cast<float>(speed);
  std::vector<const FrameReport*> faces;
  faces.reserve(n);
  for (const FrameReport& r : reports) {
    if (r.face_present) faces.push_back(&r);
  }
  const std::size_t nf = faces.size();
  out.frames = n;
  out.face = static_cast<float>(nf) / static_cast<float>(n);
  out.seconds = s * static_cast<float>((reports.back().t_ms - reports.front().t_ms) / 1000.0);

  double longest = 0, run = 0, down = 0;
  bool face_before = false;  // a face among the reports before the step's earlier one
  for (std::size_t k = 1; k < n; ++k) {
    const FrameReport& before = reports[k - 1];
    const double dt = std::clamp(reports[k].t_ms - before.t_ms, 0.0, 500.0) / 1000.0;
    if (before.face_present) {
      run = 0;
      if (before.pitch <= -12.0f) down += dt;
    } else {
      run += dt;
      longest = std::max(longest, run);
      // The face went missing after being seen: the user looked away, down most likely.
      if (face_before) down += dt;
    }
    face_before = face_before || before.face_present;
  }
  out.lost = s * static_cast<float>(longest);
  out.down = s * static_cast<float>(down);

  // Background brightness over every report: index (n - 1) / 2, halves upwards.
  std::vector<float> bg;
  bg.reserve(n);
  for (const FrameReport& r : reports) bg.push_back(r.bg);
  sort_values(bg);
  const float bg_median = bg[n / 2];
  if (nf == 0) return out;

  std::vector<float> values(nf);
  auto sorted = [&](float FrameReport::*field) -> const std::vector<float>& {
    for (std::size_t i = 0; i < nf; ++i) values[i] = faces[i]->*field;
    sort_values(values);
    return values;
  };
  out.yaw_lo = percentile_of(sorted(&FrameReport::yaw), 0.05f);
  out.yaw_hi = percentile_of(values, 0.95f);
  out.pitch_lo = percentile_of(sorted(&FrameReport::pitch), 0.05f);
  out.pitch_hi = percentile_of(values, 0.95f);
  out.size_lo = percentile_of(sorted(&FrameReport::size), 0.1f);
  out.size_hi = percentile_of(values, 0.9f);
  out.lean = out.size_lo > 0 ? out.size_hi / out.size_lo : 0.0f;
  const float luma_median = percentile_of(sorted(&FrameReport::luma), 0.5f);
  out.backlight = luma_median > 0 ? bg_median / luma_median : 0.0f;

  std::size_t frontal = 0, chin = 0;
  for (const FrameReport* r : faces) {
    if (std::fabs(r->yaw) < 20.0f && std::fabs(r->pitch) < 20.0f) ++frontal;
    if (r->cy + r->size * 0.5f > 0.97f) ++chin;
  }
  out.frontal = static_cast<float>(frontal) / static_cast<float>(nf);
  out.chin = static_cast<float>(chin) / static_cast<float>(nf);

  // Head-turn speeds over pairs at least 100 ms and under 0.3 s apart.
  std::vector<float> speeds;
  std::size_t j = 0;
  for (std::size_t i = 0; i < nf; ++i) {
    while (j < nf && faces[j]->t_ms - faces[i]->t_ms < 100.0) ++j;
    if (j == nf) break;
    const double gap = (faces[j]->t_ms - faces[i]->t_ms) / 1000.0;
    if (gap < 0.3) speeds.push_back(static_cast<float>(std::fabs(faces[j]->yaw - faces[i]->yaw) / gap));
  }
  if (!speeds.empty()) {
    sort_values(speeds);
    out.turn = percentile_of(speeds, 0.95f) / s;
  }
  return out;
}

vz::core::Json shot_summary_json(const ShotSummary& m) {
  auto f32 = [](float v) { return vz::core::json_f32(v); };
  vz::core::Json out = vz::core::Json::object();
  out["seconds"] = f32(m.seconds);
  out["frames"] = m.frames;
  out["face"] = f32(m.face);
  out["frontal"] = f32(m.frontal);
  out["yaw_lo"] = f32(m.yaw_lo);
  out["yaw_hi"] = f32(m.yaw_hi);
  out["pitch_lo"] = f32(m.pitch_lo);
  out["pitch_hi"] = f32(m.pitch_hi);
  out["turn"] = f32(m.turn);
  out["size_lo"] = f32(m.size_lo);
  out["size_hi"] = f32(m.size_hi);
  out["lean"] = f32(m.lean);
  out["down"] = f32(m.down);
  out["lost"] = f32(m.lost);
  out["backlight"] = f32(m.backlight);
  out["chin"] = f32(m.chin);
  return out;
}

}  // namespace vz::app
