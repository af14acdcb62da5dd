#include "vz/collect/upload/upload_status.h"

#include <string_view>

namespace vz::collect {
namespace {

constexpr std::string_view kLowBattery = "low battery";

// The recorder's own reasons for stopping: the disk guard's "only ... free", the backlog guard's
// "recordings waiting ...", and the encoder's failures.
std::string paused_why(std::string_view reason) {
  if (reason.starts_with("only")) return "disk";
  if (reason.starts_with("recordings waiting")) return "backlog";
  return "encoder";
}

// Why recordings that wait aren't going out, from one status copy.
std::optional<std::string> waiting_why(const UploaderStatus& status) {
  if (status.queued == 0 || status.sending_name) return std::nullopt;
  if (status.status == kLowBattery) return "battery";
  if (status.last_error) return "retry";
  return std::nullopt;
}

}  // namespace

UploadStatus upload_status(const RecorderStatus& recorder, const Uploader* uploader) {
  UploadStatus out;
  if (recorder.mode == RecordingMode::kAuto) {
    if (!recorder.reason) {
      out.state = "recording";
      out.seconds = recorder.seconds;
      out.from = recorder.from == "app" ? "app" : "call";
    } else {
      out.state = "paused";
      out.why = paused_why(*recorder.reason);
    }
    return out;
  }
  if (!uploader) return out;
  if (const UploaderStatus status = uploader->status(); status.step) {
    if (status.step->choosing) {
      out.state = "choosing";
    } else {
      out.state = "sending";
      out.clips = status.step->count;
    }
    return out;
  }
  if (auto why = waiting_why(uploader->status())) {
    out.state = "waiting";
    out.why = std::move(why);
  }
  return out;
}

std::optional<std::string> waiting_reason(const Uploader* uploader) {
  if (!uploader) return std::nullopt;
  return waiting_why(uploader->status());
}

}  // namespace vz::collect
