// Guided segments of onboard and guided recordings (begun by a message, kept into the part's meta
// when they end), and the snapshot of the part in progress that a guided recording's selection reads.
#include <algorithm>
#include <utility>

#include "recorder_core.h"

namespace vz::collect {

using core::Json;

void RecorderCore::segment_end(bool keep) {
  std::optional<GuidedStep> step = std::exchange(step_, std::nullopt);
  if (!step || !part_ || !step->started || !keep) return;
  if (!(step->start_ms < static_cast<double>(part_->last_pts))) return;
  Json segment = Json::object();
  segment["name"] = step->begin.name;
  segment["start"] = step->start_ms / 1000;
  segment["end"] = static_cast<double>(part_->last_pts) / 1000;
  segment["instruction"] = step->begin.instruction;
  segment["cues"] = step->begin.cues;
  if (step->begin.extra.is_object()) {
    for (const auto& [key, value] : step->begin.extra.items()) segment[key] = value;
  }
  Json& segments = part_->meta["segments"];
  if (!segments.is_array()) segments = Json::array();
  segments.push_back(std::move(segment));
  write_checkpoint(*part_, config_.clock);
}

void RecorderCore::snapshot(SnapshotMsg& message) {
  attach_track_rows();
  if (mode_ != RecordingMode::kOnboard && mode_ != RecordingMode::kGuided) return;
  if (!part_ || part_->frames < 2) return;
  const auto recording = part_->meta.find("recording");
  if (recording == part_->meta.end() || !recording->is_string()) return;
  PartSnapshot snapshot;
  snapshot.recording = recording->get<std::string>();
  const auto part = part_->meta.find("part");
  snapshot.part = part != part_->meta.end() && part->is_number_unsigned() ? part->get<std::uint64_t>() : 0;
  snapshot.meta = part_->meta;
  snapshot.seconds = std::max<double>(part_->last_pts, 0) / 1000;
  const double fps = static_cast<double>(part_->frames) / std::max(snapshot.seconds, 0.001);
  snapshot.track = build_track(part_->pts, part_->rows, part_->width, part_->height, any_fade(*part_), fps);
  (void)message.reply.send(std::move(snapshot));
}

bool any_fade(const OpenPart& part) {
  return std::any_of(part.rows.begin(), part.rows.end(), [](const auto& row) { return row && row->fade; });
}

}  // namespace vz::collect
