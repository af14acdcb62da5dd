// The process the crash test kills: it does the product's real writes in a loop and reports on
// standard output what it finished, one line each, until it is killed.
//   crash_child loop <writer> <folder>          versions k+1, k+2, ... of the writer's files
//   crash_child once <writer> <folder> small|big  one version; exit 1 when the writer failed
//   crash_child record <root>                   the recorder making short automatic parts
//   crash_child upload <service url> <data> <recording folder>   the upload of one recording
//   crash_child delete <root>                   the recorder deleting every recording
// Exit 4: the files didn't read at the start.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "versions.h"
#include "vz/collect/cloud/cloud.h"
#include "vz/collect/recorder/recorder.h"
#include "vz/collect/upload/upload.h"
#include "vz/collect/upload/uploader.h"
#include "vz/core/oneshot.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void report(const std::string& line) {
  const std::string text = line + "\n";
  (void)!::write(1, text.data(), text.size());
}

int usage() {
  std::fprintf(stderr, "usage: crash_child loop|once|record|upload ...\n");
  return 2;
}

int versions(const char* how, const char* name, const fs::path& folder, bool big) {
  const vz::crash::VersionWriter* writer = vz::crash::find_version_writer(name);
  if (!writer) return usage();
  auto current = writer->read(folder);
  if (!current) {
    std::fprintf(stderr, "crash_child: %s\n", current.error().c_str());
    return 4;
  }
  std::uint64_t k = current->value_or(0);
  report("ready");
  const bool loop = std::string_view(how) == "loop";
  do {
    if (auto failed = writer->write(folder, ++k, big)) {
      std::fprintf(stderr, "crash_child: %s\n", failed->c_str());
      return 1;
    }
    report(std::to_string(k));
  } while (loop);
  return 0;
}

// Automatic parts of 300 ms at 30 frames a second with their microphone audio, on the real clock.
int record(const fs::path& root) {
  vz::collect::RecorderConfig config;
  config.chunk_length = 300ms;
  config.free_bytes = [](const fs::path&) { return std::optional<std::uint64_t>(100'000'000'000); };
  auto recorder = vz::collect::Recorder::start(root, config);
  recorder->report_audio_devices(vz::collect::DeviceInfo{"mic", "USB", "out", "HDMI"});
  auto [tx, rx] = vz::core::oneshot<std::monostate>();
  recorder->send(vz::collect::SetModeMsg{std::move(tx), vz::collect::RecordingMode::kAuto});
  if (!rx.recv_for(10s)) return 3;
  report("ready");
  std::vector<std::uint8_t> frame(160 * 120 * 4);
  const auto start = std::chrono::steady_clock::now();
  for (std::uint32_t k = 0;; ++k) {
    const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(k * 1s / 30.0);
    std::this_thread::sleep_until(due);
    const double t = std::chrono::duration<double, std::milli>(due.time_since_epoch()).count();
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 7 + k * 13);
    recorder->send_frame_to_recorder(frame, t, 160, 120);
    vz::collect::TrackRow row;
    row.t_ms = t;
    row.face = true;
    row.head = std::array<float, 4>{0.4f, 0.3f, 0.6f, 0.7f};
    (void)recorder->offer_track_row(row);
    recorder->forward_mic_chunk(std::vector<float>(48000 / 30, 0.125f), t, 48000);
  }
}

int delete_all(const fs::path& root) {
  vz::collect::RecorderConfig config;
  config.free_bytes = [](const fs::path&) { return std::optional<std::uint64_t>(100'000'000'000); };
  auto recorder = vz::collect::Recorder::start(root, config);
  report("ready");
  recorder->delete_all();
  report("deleted");
  return 0;
}

int upload(const std::string& url, const fs::path& data, const fs::path& folder) {
  auto cloud = std::make_shared<vz::collect::Cloud>(url, data, vz::collect::CloudLimits{});
  cloud->replace_saved(vz::collect::Saved{url, "user-1", "token-1", "me@example.com"});
  auto uploader = std::make_shared<vz::collect::Uploader>(cloud, folder.parent_path());
  report("ready");
  auto outcome = vz::collect::upload_recording(*uploader, folder);
  if (!outcome) {
    std::fprintf(stderr, "crash_child: %s\n", outcome.error().display().c_str());
    return 1;
  }
  report("sent");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string how = argv[1];
  if ((how == "loop" && argc == 4) || (how == "once" && argc == 5)) {
    return versions(argv[1], argv[2], argv[3], how == "once" && std::string_view(argv[4]) == "big");
  }
  if (how == "record" && argc == 3) return record(argv[2]);
  if (how == "delete" && argc == 3) return delete_all(argv[2]);
  if (how == "upload" && argc == 5) return upload(argv[2], argv[3], argv[4]);
  return usage();
}
