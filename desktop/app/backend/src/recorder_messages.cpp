#include "vz/backend/recorder_messages.h"

#include "vz/core/oneshot.h"

namespace vz::backend {

bool send_recorder_start(collect::Recorder& recorder, collect::RecordingMode mode, std::chrono::milliseconds wait) {
  auto [reply, answer] = core::oneshot<std::monostate>();
  recorder.send(collect::SetModeMsg{std::move(reply), mode});
  return answer.recv_for(wait).has_value();
}

void send_recorder_shot(collect::Recorder& recorder, std::string name, std::string text, core::Json meta,
                        core::Json cues) {
  recorder.send(collect::SegmentBeginMsg{std::move(name), std::move(text), std::move(cues), std::move(meta)});
}

void send_recorder_shot_active(collect::Recorder& recorder, bool on) { recorder.send(collect::SegmentEndMsg{on}); }

void send_recorder_shot_mark(collect::Recorder& recorder) { recorder.send(collect::CutMsg{}); }

void send_recorder_shot_look(collect::Recorder& recorder, core::Json look) {
  recorder.send(collect::SetLookMsg{std::move(look)});
}

}  // namespace vz::backend
