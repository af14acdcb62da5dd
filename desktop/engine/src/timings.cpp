#include "vz/engine/timings.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "vz/engine/slot.h"

namespace vz::engine {

double percentile(std::span<const double> values, double p) {
  std::vector<double> sorted(values.begin(), values.end());
  std::sort(sorted.begin(), sorted.end());
  const double at = std::round(p * static_cast<double>(sorted.size() - 1) / 100.0);
  const auto index = std::min<std::size_t>(static_cast<std::size_t>(std::max(at, 0.0)), sorted.size() - 1);
  return sorted[index];
}

namespace {

constexpr auto kWindow = std::chrono::seconds(5);

// An entry counts when it is at most five seconds old; one later than now counts too.
bool in_window(Instant at, Instant now) { return at >= now || now - at <= kWindow; }

StageTiming pair_of(std::string name, const std::vector<double>& values) {
  if (values.empty()) return {std::move(name), 0, 0};
  return {std::move(name), static_cast<float>(percentile(values, 50)), static_cast<float>(percentile(values, 95))};
}

}  // namespace

void append_timing(TimingWindow& window, Instant now, const FrameTimes& times) {
  auto guard = must(window.lock());
  guard->emplace_back(now, times);
  while (!guard->empty()) {
    const Instant front = guard->front().first;
    if (front > now || now - front <= kWindow) break;  // a future entry stops the trimming
    guard->pop_front();
  }
}

EngineHealth build_timings_report(CameraStatus camera_status, std::optional<std::string> vcam_found, bool vcam_in_use,
                                  TimingWindow& window, VcamTimes& vcam_times, Instant now) {
  EngineHealth health;
  health.camera_status = std::move(camera_status);
  health.vcam_connected = vcam_found.has_value();
  health.vcam_found = std::move(vcam_found);
  health.vcam_in_use = vcam_in_use;

  auto entries = must(window.lock());
  std::vector<const FrameTimes*> selected;
  for (const auto& [at, times] : *entries) {
    if (in_window(at, now)) selected.push_back(&times);
  }
  std::vector<double> vcam;
  {
    auto deliveries = must(vcam_times.lock());
    for (const auto& [at, age] : *deliveries) {
      if (in_window(at, now)) vcam.push_back(age);
    }
  }

  auto all = [&](double FrameTimes::*field) {
    std::vector<double> values;
    for (const FrameTimes* t : selected) values.push_back(t->*field);
    return values;
  };
  // The values of `field` on the entries where `gate` ran (is above 0).
  auto where_ran = [&](double FrameTimes::*field, double FrameTimes::*gate) {
    std::vector<double> values;
    for (const FrameTimes* t : selected) {
      if (t->*gate > 0) values.push_back(t->*field);
    }
    return values;
  };

  std::vector<StageTiming>& stages = health.stages;
  stages.push_back(pair_of("track", all(&FrameTimes::track_ms)));
  stages.push_back(pair_of("wait", all(&FrameTimes::queue_ms)));
  stages.push_back(pair_of("cut", where_ran(&FrameTimes::hair_crop_ms, &FrameTimes::hair_run_ms)));
  stages.push_back(pair_of("student", where_ran(&FrameTimes::hair_run_ms, &FrameTimes::hair_run_ms)));
  stages.push_back(pair_of("blend", where_ran(&FrameTimes::hair_blend_ms, &FrameTimes::hair_run_ms)));
  const auto occluder = where_ran(&FrameTimes::occluder_ms, &FrameTimes::occluder_ms);
  if (!occluder.empty()) stages.push_back(pair_of("occluder", occluder));
  const auto look_cut = where_ran(&FrameTimes::face_crop_ms, &FrameTimes::face_run_ms);
  if (!look_cut.empty()) {
    stages.push_back(pair_of("look cut", look_cut));
    stages.push_back(pair_of("look", where_ran(&FrameTimes::face_run_ms, &FrameTimes::face_run_ms)));
    stages.push_back(pair_of("look blend", where_ran(&FrameTimes::face_blend_ms, &FrameTimes::face_run_ms)));
  }
  stages.push_back(pair_of("editor", all(&FrameTimes::eye_render_ms)));
  const auto output = all(&FrameTimes::output_ms);
  stages.push_back(pair_of("out", output));
  stages.push_back(pair_of("vcam", vcam));
  stages.push_back(pair_of("camera", all(&FrameTimes::latency_ms)));

  health.fps = static_cast<float>(selected.size()) / 5.0f;
  const StageTiming delivery = pair_of("", vcam.empty() ? output : vcam);
  health.delivery_p50_ms = delivery.p50_ms;
  health.delivery_p95_ms = delivery.p95_ms;
  return health;
}

void FrameStats::record(const FrameReport& report) { record_at(report, std::chrono::steady_clock::now()); }

void FrameStats::record_at(const FrameReport& report, Instant now) {
  {
    auto since = must(lost_since.lock());
    if (report.face_present) {
      *since = std::nullopt;
      face_lost.store(false);
    } else {
      if (!*since) *since = now;
      const auto missing = now > **since ? now - **since : Instant::duration::zero();
      if (missing > std::chrono::milliseconds(500)) {
        const bool was_lost = face_lost.exchange(true);
        if (!was_lost && counting.load()) lost_count.fetch_add(1);
      }
    }
  }
  *must(latest.lock()) = std::make_pair(now, report);
  auto stored = must(collected.lock());
  if (*stored) (*stored)->push_back(report);
}

}  // namespace vz::engine
