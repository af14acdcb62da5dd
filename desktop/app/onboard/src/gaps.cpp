#include "vz/app/onboard/gaps.h"

#include <algorithm>
#include <thread>

#include "vz/app/state/shots.h"
#include "vz/core/json.h"

namespace vz::app {

using vz::core::JsonStream;

bool nothing_recorded_yet(const AppState& s) {
  const bool shape_job = std::ranges::any_of(s.shape.jobs, [](const ShapeJob& j) { return j.job.has_value(); });
  const HairStep step = s.hair.step;
  return !s.hair.model && !s.hair.job && !s.shape.model && !shape_job && step != HairStep::kUploading &&
         step != HairStep::kJob && step != HairStep::kDownloading && !s.onboard.recorded;
}

std::string gaps_json(const std::optional<vz::collect::CoverageSummary>& coverage, bool first) {
  std::vector<std::string> thin;
  bool fresh = first;
  if (coverage) {
    for (const std::string& bin : coverage->thin) {
      if (!shots_for_bins({bin}).empty()) thin.push_back(bin);
    }
    fresh = coverage->have_total <= 0;
  }
  JsonStream out(JsonStream::Form::kCompact);
  out.begin_object().key("thin").begin_array();
  for (const std::string& bin : thin) out.value(bin);
  out.end_array();
  out.key("fresh").value(fresh).key("first").value(first).end_object();
  return std::move(out).take();
}

std::string light_condition(const std::optional<FaceStatus>& status) {
  if (!status || !status->face || !(status->luma > 0)) return "even";
  const float ratio = status->bg / status->luma;
  if (static_cast<double>(ratio) < 0.6) return "dark_room";
  if (ratio >= 2.0f) return "behind";
  return "even";
}

std::string fill_count_json(const vz::collect::FillCount& count) {
  JsonStream out(JsonStream::Form::kCompact);
  out.begin_object();
  out.key("place").value(count.place);
  out.key("light").value(count.light);
  out.key("cells").begin_object();
  for (const auto& [name, cell] : count.cells) {
    out.key(name).begin_object();
    out.key("have").value(cell.have).key("got").value(cell.got).key("want").value(cell.want);
    out.end_object();
  }
  out.end_object();
  out.end_object();
  return std::move(out).take();
}

std::function<void(std::chrono::milliseconds)>& fill_count_wait() {
  static std::function<void(std::chrono::milliseconds)> wait = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  };
  return wait;
}

}  // namespace vz::app
