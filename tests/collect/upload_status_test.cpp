#include "vz/collect/upload/upload_status.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using vz::collect::RecorderStatus;
using vz::collect::RecordingMode;
using vz::collect::Uploader;
using vz::collect::UploaderState;
using vz::collect::UploadStatus;

struct Case {
  const char* what;
  RecordingMode mode = RecordingMode::kOff;
  std::optional<std::string> reason;
  std::optional<std::string> from;
  bool cloud = true;
  UploaderState uploader;
  UploadStatus want;
  std::optional<std::string> waiting;
};

UploaderState choosing() {
  UploaderState s;
  s.step = vz::collect::UploadStep{"20250301-101500_auto", 0, true};
  s.queued = 2;
  return s;
}
UploaderState sending(std::uint64_t clips) {
  UploaderState s;
  s.step = vz::collect::UploadStep{"20250301-101500_auto", clips, false};
  s.sending_name = "20250301-101500_auto";
  return s;
}
UploaderState waiting(std::optional<std::string> message, std::optional<std::string> error, std::uint64_t queued = 2,
                      std::optional<std::string> sending_name = std::nullopt) {
  UploaderState s;
  s.status = std::move(message);
  s.last_error = std::move(error);
  s.queued = queued;
  s.sending_name = std::move(sending_name);
  return s;
}
UploadStatus state(std::string word, std::optional<std::string> why = std::nullopt) {
  UploadStatus s;
  s.state = std::move(word);
  s.why = std::move(why);
  return s;
}
UploadStatus recording(std::string from) {
  UploadStatus s;
  s.state = "recording";
  s.seconds = 42.5;
  s.from = std::move(from);
  return s;
}
UploadStatus sent_clips(std::uint64_t clips) {
  UploadStatus s;
  s.state = "sending";
  s.clips = clips;
  return s;
}

TEST(UploadStatus, FollowsTheRecorderThenTheUploader) {
  const auto kAuto = RecordingMode::kAuto;
  const std::vector<Case> cases = {
      {"recording from the app", kAuto, {}, "app", true, {}, recording("app")},
      {"recording, no source", kAuto, {}, {}, true, {}, recording("call")},
      {"recording from a call", kAuto, {}, "call", true, {}, recording("call")},
      {"recording, source apps", kAuto, {}, "apps", true, {}, recording("call")},
      {"disk guard", kAuto, "only 1.5 GB free on the disk", {}, true, {}, state("paused", "disk")},
      {"backlog guard",
       kAuto,
       "recordings waiting to upload hold 9.0 GB, the 8.0 GB limit",
       {},
       true,
       {},
       state("paused", "backlog")},
      {"encoder", kAuto, "recording error: no encoder", {}, true, {}, state("paused", "encoder")},
      {"3-byte reason", kAuto, "onl", {}, true, {}, state("paused", "encoder")},
      {"guided ignores the recorder", RecordingMode::kGuided, "only 1.0 GB free", "app", true, choosing(),
       state("choosing")},
      {"onboard, sending 3 clips", RecordingMode::kOnboard, {}, {}, true, sending(3), sent_clips(3)},
      {"low battery",
       RecordingMode::kOff,
       {},
       {},
       true,
       waiting("low battery", std::nullopt),
       state("waiting", "battery"),
       "battery"},
      {"other letter case with an error",
       RecordingMode::kOff,
       {},
       {},
       true,
       waiting("Low Battery", "server said 500"),
       state("waiting", "retry"),
       "retry"},
      {"waiting, nothing said", RecordingMode::kOff, {}, {}, true, waiting(std::nullopt, std::nullopt), state("idle")},
      {"nothing queued", RecordingMode::kOff, {}, {}, true, waiting("low battery", "x", 0), state("idle")},
      {"a recording being sent",
       RecordingMode::kOff,
       {},
       {},
       true,
       waiting("low battery", "x", 2, "rec"),
       state("idle")},
      {"cloud off", RecordingMode::kOff, {}, {}, false, waiting("low battery", "x"), state("idle")},
  };
  for (const Case& c : cases) {
    RecorderStatus recorder;
    recorder.mode = c.mode;
    recorder.reason = c.reason;
    recorder.from = c.from;
    recorder.seconds = 42.5;
    Uploader uploader(nullptr);
    uploader.update_status([&](UploaderState& s) { s = c.uploader; });
    const Uploader* present = c.cloud ? &uploader : nullptr;
    EXPECT_EQ(vz::collect::upload_status(recorder, present), c.want) << c.what;
    EXPECT_EQ(vz::collect::waiting_reason(present), c.waiting) << c.what;
  }
}

}  // namespace
