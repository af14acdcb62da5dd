#pragma once
// What the collection is doing now, for the calls view: recording a call, paused and why, choosing
// or sending a recording, waiting and why, or idle.
#include <cstdint>
#include <optional>
#include <string>

#include "vz/collect/cloud/transfer.h"
#include "vz/collect/recorder/recorder.h"

namespace vz::collect {

struct UploadStatus {
  std::optional<double> seconds;       // with "recording": seconds of the current automatic run
  std::optional<std::uint64_t> clips;  // with "sending": clip files in the upload being sent
  std::string state = "idle";          // "recording", "paused", "choosing", "sending", "waiting", "idle"
  std::optional<std::string> why;      // "disk", "backlog", "encoder" (paused); "battery", "retry" (waiting)
  std::optional<std::string> from;     // with "recording": "app" or "call"
  bool operator==(const UploadStatus&) const = default;
};

// From the recorder's status and, when the recorder isn't recording calls, the uploader's (none:
// the cloud is off). The uploader's status is read as it is at each step.
UploadStatus upload_status(const RecorderStatus& recorder, const Uploader* uploader);

// "battery" or "retry" while recordings wait and none is being sent; none otherwise.
std::optional<std::string> waiting_reason(const Uploader* uploader);

}  // namespace vz::collect
