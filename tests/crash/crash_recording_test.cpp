// The recorder and the uploader killed with SIGKILL at random moments. After each kill the
// start-up step rebuilds or removes the unfinished part, every sealed part reads whole, and parts
// sealed before stay as they were; a deletion of every recording leaves each whole or gone; an
// upload killed anywhere resumes at the next start and the service ends up with every piece of
// every file.
//
// VZ_CRASH_SEED and VZ_CRASH_KILLS as for the writers' crash test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "child.h"
#include "kill_moments.h"
#include "cloud_stub.h"
#include "vz/collect/recorder/recorder.h"
#include "vz/collect/recorder/recording_folder.h"
#include "vz/collect/recorder/recover.h"
#include "vz/collect/recorder/seal.h"
#include "vz/collect/recorder/track.h"
#include "vz/collect/recorder/wav.h"
#include "vz/collect/select/windows.h"
#include "vz/collect/upload/collect_log.h"
#include "vz/collect/upload/upload_progress.h"
#include "vz/core/files.h"
#include "vz/core/json.h"
#include "vz/test/temp_dir.h"

namespace vz::crash {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;

std::string text_of(const fs::path& file) {
  auto bytes = core::read_file_capped(file, 64u << 20);
  return bytes ? *bytes : std::string();
}

// Every file of a folder with its size: what a part that is done must keep.
std::map<std::string, std::uintmax_t> contents(const fs::path& folder) {
  std::map<std::string, std::uintmax_t> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = entry.file_size();
  }
  return files;
}

// Why a sealed part doesn't read whole, or nothing.
std::optional<std::string> damage_of(const fs::path& part) {
  auto meta = core::parse_json(text_of(part / "segments.json"));
  if (!meta) return "segments.json doesn't parse: " + meta.error().message;
  const std::size_t frames = collect::video_frame_times(part / "raw.mp4").size();
  if (frames == 0) return "raw.mp4 holds no video";
  // A part killed before its first track rows were settled and written has no track.json.
  if (fs::exists(part / "track.json")) {
    auto track = collect::Track::load(part / "track.json");
    if (!track) return "track.json: " + track.error();
    if (track->n != frames)
      return "track.json has " + std::to_string(track->n) + " rows for " + std::to_string(frames) + " frames";
  }
  for (std::uint32_t index : collect::audio_indices(part)) {
    char name[16];
    std::snprintf(name, sizeof name, "%02u", index);
    auto wav = collect::WavReader::open(part / "audio" / (std::string(name) + ".wav"));
    if (!wav) return "audio " + std::string(name) + ": " + wav.error().text;
    if (!core::parse_json(text_of(part / "audio" / (std::string(name) + ".json"))))
      return "audio side file doesn't parse";
  }
  return std::nullopt;
}

TEST(KilledRecorder, EveryKillLeavesSealedPartsWholeAndTheOpenOneRebuiltOrRemoved) {
  std::mt19937_64 random(seed_for("recorder"));
  vz::test::TempDir dir;
  const fs::path root = dir.path() / "recordings";
  fs::create_directories(root);
  collect::RecorderConfig config;
  config.free_bytes = [](const fs::path&) { return std::optional<std::uint64_t>(100'000'000'000); };
  std::map<std::string, std::map<std::string, std::uintmax_t>> sealed;  // checked parts and their files
  std::uint64_t rebuilt_or_removed = 0;
  const auto start = std::chrono::steady_clock::now();
  for (std::uint64_t n = 0; n < kills(); ++n) {
    Child child({VZ_CRASH_CHILD, "record", root.string()}, dir.path() / "child.log");
    ASSERT_TRUE(child.wait_for_line("ready", 30s)) << child.log_text();
    const auto at = moment(random, 700ms);
    std::this_thread::sleep_for(at);
    child.kill();
    const std::string where = "kill " + std::to_string(n) + " at " + std::to_string(at.count()) + " us";

    std::size_t unfinished = 0;
    for (const auto& entry : fs::directory_iterator(root)) {
      const std::string name = entry.path().filename().string();
      if (collect::is_recording_dir(name) && !fs::exists(entry.path() / "segments.json")) ++unfinished;
    }
    collect::Recorder::start(root, config)->shutdown();  // the next start's recovery
    rebuilt_or_removed += unfinished;

    for (const auto& entry : fs::directory_iterator(root)) {
      const std::string name = entry.path().filename().string();
      if (!collect::is_recording_dir(name)) continue;
      ASSERT_TRUE(fs::exists(entry.path() / "segments.json")) << where << ": " << name << " is still unfinished";
      if (auto it = sealed.find(name); it != sealed.end()) {
        ASSERT_EQ(contents(entry.path()), it->second) << where << ": the sealed part " << name << " changed";
        continue;
      }
      auto damage = damage_of(entry.path());
      ASSERT_FALSE(damage) << where << ": " << name << ": " << *damage;
      sealed[name] = contents(entry.path());
    }
    for (const auto& [name, files] : sealed) {
      ASSERT_TRUE(fs::exists(root / name)) << where << ": the sealed part " << name << " was lost";
    }
    if (fs::exists(root / "collect_log.json")) {
      ASSERT_TRUE(core::parse_json(text_of(root / "collect_log.json"))) << where << ": collect_log.json";
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("recorder: %llu kills in %.1f s, %zu sealed parts, %llu unfinished parts at a restart\n",
              static_cast<unsigned long long>(kills()), seconds, sealed.size(),
              static_cast<unsigned long long>(rebuilt_or_removed));
}

// A sealed part of many small files, so that removing it takes a while.
std::map<std::string, std::uintmax_t> sealed_part(const fs::path& folder) {
  fs::create_directories(folder / "clips");
  std::ofstream(folder / "segments.json") << R"({"tag": "auto"})";
  std::ofstream(folder / "raw.mp4") << "video";
  for (int n = 0; n < 300; ++n) std::ofstream(folder / "clips" / (std::to_string(n) + ".json")) << "{}";
  return contents(folder);
}

TEST(KilledDeleteAll, EveryRecordingIsWholeOrGoneAfterAKill) {
  std::mt19937_64 random(seed_for("delete all"));
  vz::test::TempDir dir;
  const fs::path root = dir.path() / "recordings";
  std::map<std::string, std::map<std::string, std::uintmax_t>> parts;
  std::uint64_t half_way = 0;
  const auto start = std::chrono::steady_clock::now();
  for (std::uint64_t n = 0; n < kills(); ++n) {
    for (const char* name :
         {"20260304-050607_auto", "20260304-050608_auto", "20260304-050609_guided", "20260304-050610-1_auto"}) {
      if (!fs::exists(root / name)) parts[name] = sealed_part(root / name);
    }
    Child child({VZ_CRASH_CHILD, "delete", root.string()}, dir.path() / "child.log");
    ASSERT_TRUE(child.wait_for_line("ready", 30s)) << child.log_text();
    const auto at = moment(random, 30ms);
    std::this_thread::sleep_for(at);
    child.kill();
    const std::string where = "kill " + std::to_string(n) + " at " + std::to_string(at.count()) + " us";
    collect::Recorder::start(root)->shutdown();  // the next start
    std::size_t left = 0;
    for (const auto& entry : fs::directory_iterator(root)) {
      const std::string name = entry.path().filename().string();
      ASSERT_FALSE(name.starts_with(".removing-")) << where << ": " << name << " stays";
      if (!collect::is_recording_dir(name)) continue;
      ++left;
      ASSERT_EQ(contents(entry.path()), parts[name]) << where << ": " << name << " was partly deleted";
    }
    if (left > 0 && left < parts.size()) ++half_way;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("delete all: %llu kills in %.1f s, %llu of them with some recordings deleted and some left\n",
              static_cast<unsigned long long>(kills()), seconds, static_cast<unsigned long long>(half_way));
}

// `size` bytes "abc...zab...", so that a piece out of place shows.
std::string numbered(std::size_t size, char first) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(first + i % 26);
  return bytes;
}

// A prepared call recording with two files large enough to go in pieces.
std::map<std::string, std::string> prepare_recording(const fs::path& folder, char first) {
  std::map<std::string, std::string> files = {
      {"clips/01.mp4", numbered(150'000, first)},
      {"clips/01.track.json", "{}"},
      {"voice/a.wav", numbered(70'000, first)},
      {"voice/a.json", "{}"},
      {"place.jpg", "jpeg"},
  };
  fs::create_directories(folder / "clips");
  fs::create_directories(folder / "voice");
  const Json segments = {{"tag", "auto"},
                         {"started", "2026-03-04T05:06:07"},
                         {"segments", Json::array({{{"name", "call"}, {"start", 0}, {"end", 42.5}}})}};
  std::ofstream(folder / "segments.json") << core::to_pretty_json(segments, 1);
  collect::Windows windows;
  windows.recording = folder.filename().string();
  windows.place =
      collect::PlaceDoc{"dinov2s-bg-1", 384, std::string(collect::kPlaceThumbFile), std::nullopt, std::nullopt};
  const std::string windows_text = *windows.save();
  std::ofstream(folder / "windows.json") << windows_text;
  files["windows.json"] = windows_text;
  for (const auto& [path, bytes] : files) std::ofstream(folder / path, std::ios::binary) << bytes;
  collect::LogEntry entry = collect::LogEntry::for_recording(folder.filename().string(), segments);
  entry.state = collect::LogState::kSending;
  EXPECT_TRUE(collect::Log::put(folder.parent_path(), entry));
  return files;
}

// What the service holds of `path` in upload `id`: the file, or its pieces in order.
std::string stored_file(vz::test::CloudStub& stub, const std::string& id, const std::string& path) {
  std::lock_guard lock(stub.mutex);
  std::string pieces;
  for (int n = 0;; ++n) {
    auto it = stub.stored.find(id + "/" + path + "." + std::to_string(n));
    if (it == stub.stored.end()) break;
    pieces += it->second;
  }
  if (!pieces.empty()) return pieces;
  auto it = stub.stored.find(id + "/" + path);
  return it == stub.stored.end() ? std::string("(missing)") : it->second;
}

TEST(KilledUpload, AnUploadKilledAnywhereResumesAndTheServiceGetsEveryPiece) {
  std::mt19937_64 random(seed_for("upload"));
  vz::test::TempDir dir;
  vz::test::CloudStub stub;
  stub.part_bytes = 8192;
  const fs::path root = dir.path() / "recordings";
  std::uint64_t recordings = 0, resumed = 0;
  auto next_recording = [&] {
    const fs::path folder = root / ("20260304-0506" + std::to_string(10 + recordings % 50) + "_auto");
    auto files = prepare_recording(folder, static_cast<char>('a' + recordings % 3));
    ++recordings;
    return std::pair{folder, files};
  };
  auto [folder, files] = next_recording();
  auto check_sent = [&](const std::string& where) {
    ASSERT_FALSE(fs::exists(folder)) << where << ": the folder of a sent recording stays";
    const auto done = stub.api.requests();
    std::string id;
    for (const auto& request : done) {
      const std::string& p = request.path;
      if (p.size() > 5 && p.ends_with("/done") && p.starts_with("/v1/uploads/")) id = p.substr(12, p.size() - 17);
    }
    ASSERT_FALSE(id.empty()) << where;
    for (const auto& [path, bytes] : files) {
      const std::string stored = stored_file(stub, id, path);
      ASSERT_TRUE(stored == bytes) << where << ": " << path << " of upload " << id << " arrived as " << stored.size()
                                   << " bytes of " << bytes.size() << ": " << stored.substr(0, 12)
                                   << "...; the child said: " << text_of(dir.path() / "child.log");
    }
  };
  const auto start = std::chrono::steady_clock::now();
  for (std::uint64_t n = 0; n < kills(); ++n) {
    Child child({VZ_CRASH_CHILD, "upload", stub.base_url(), dir.path().string(), folder.string()},
                dir.path() / "child.log");
    ASSERT_TRUE(child.wait_for_line("ready", 30s)) << child.log_text();
    const auto at = moment(random, 120ms);
    std::this_thread::sleep_for(at);
    const auto lines = child.kill();
    const std::string where = "kill " + std::to_string(n) + " at " + std::to_string(at.count()) + " us";
    // Killed after the upload removed the folder but before it said so: sent all the same.
    if (std::ranges::find(lines, "sent") != lines.end() || !fs::exists(folder)) {
      check_sent(where);
      if (HasFatalFailure()) return;
      std::tie(folder, files) = next_recording();
      continue;
    }
    if (fs::exists(folder / collect::kProgressFile)) {
      ++resumed;
      ASSERT_TRUE(collect::Progress::load(folder)) << where << ": upload.json doesn't read";
    }
  }
  // The last one goes to the end.
  Child child({VZ_CRASH_CHILD, "upload", stub.base_url(), dir.path().string(), folder.string()},
              dir.path() / "child.log");
  ASSERT_EQ(child.wait(120s), 0) << child.log_text();
  check_sent("the last upload");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("upload: %llu kills in %.1f s, %llu recordings sent, %llu restarts resumed a saved upload\n",
              static_cast<unsigned long long>(kills()), seconds, static_cast<unsigned long long>(recordings),
              static_cast<unsigned long long>(resumed));
}

}  // namespace
}  // namespace vz::crash
