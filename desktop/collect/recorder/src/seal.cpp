#include "vz/collect/recorder/seal.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "vz/collect/recorder/recording_folder.h"
#include "vz/collect/recorder/track.h"
#include "vz/core/atomic_write.h"

namespace vz::collect {
namespace {

namespace fs = std::filesystem;
using core::Json;

std::atomic<bool> g_fail_clip_links{false};

bool is_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The hard link, or a copy when the file system refuses links.
std::error_code place_clip(const fs::path& raw, const fs::path& clip) {
  std::error_code error;
  if (!g_fail_clip_links) {
    fs::create_hard_link(raw, clip, error);
    if (!error) return {};
  }
  error.clear();
  fs::copy_file(raw, clip, fs::copy_options::overwrite_existing, error);
  return error;
}

}  // namespace

void fail_clip_links_for_test(bool fail) { g_fail_clip_links = fail; }

std::expected<void, std::error_code> write_segments_json(const fs::path& folder, const Json& meta) {
  return core::write_atomic(folder / "segments.json", segments_json_text(meta), 0644, false);
}

std::vector<std::uint32_t> audio_indices(const fs::path& folder) {
  std::vector<std::uint32_t> indices;
  std::error_code error;
  fs::directory_iterator it(folder / "audio", error);
  if (error) return indices;
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(".wav")) continue;
    const std::string_view stem = std::string_view(name).substr(0, name.size() - 4);
    if (stem.size() < 2 || stem.size() > 9 || !is_digits(stem)) continue;
    indices.push_back(static_cast<std::uint32_t>(std::stoul(std::string(stem))));
  }
  std::sort(indices.begin(), indices.end());
  return indices;
}

std::expected<fs::path, SealError> seal_part(const fs::path& folder, Json meta, std::uint64_t frames,
                                             std::int64_t last_ms, const std::string& ended, bool recovered,
                                             bool last) {
  auto failed = [](const std::string& step, const std::error_code& error) {
    return std::unexpected(SealError{step + ": " + error.message()});
  };
  std::error_code error;
  if (fs::exists(folder / "recording.mp4")) {
    fs::rename(folder / "recording.mp4", folder / "raw.mp4", error);
    if (error) return failed("raw.mp4", error);
  }
  const double length_s = static_cast<double>(std::max<std::int64_t>(last_ms, 0)) / 1000;
  const bool is_auto = !meta.contains("recording");
  if (is_auto) {
    meta["segments"] = Json::array({Json::object({{"name", "call"}, {"start", 0.0}, {"end", round_to(length_s, 3)}})});
  } else {
    Json kept = Json::array();
    if (const auto segments = meta.find("segments"); segments != meta.end() && segments->is_array()) {
      for (const Json& segment : *segments) {
        if (!segment.is_object()) continue;
        const auto start = segment.find("start");
        if (start == segment.end() || !start->is_number() || !(start->get<double>() < length_s)) continue;
        Json copy = segment;
        const auto end = segment.find("end");
        const double end_s = end != segment.end() && end->is_number() ? end->get<double>() : length_s;
        copy["end"] = round_to(std::min(end_s, length_s), 3);
        kept.push_back(std::move(copy));
      }
    }
    meta["segments"] = std::move(kept);
    meta["last"] = last;
    meta["duration_s"] = round_to(length_s, 3);
  }
  const auto fps = meta.find("fps");
  const Json nominal = fps != meta.end() ? *fps : Json(nullptr);
  meta["fps"] = round_to(static_cast<double>(frames) / std::max(length_s, 0.001), 2);
  meta["fps_nominal"] = nominal;
  meta["ended"] = ended;
  if (recovered) meta["recovered"] = true;
  if (is_auto) {
    Json audio = Json::array();
    for (std::uint32_t index : audio_indices(folder)) audio.push_back(index);
    meta["audio"] = std::move(audio);
  }
  Json look = Json::object();
  if (const auto it = meta.find("look"); it != meta.end()) {
    look = std::move(*it);
    meta.erase(it);
  }
  meta["look"] = std::move(look);

  if (is_auto) {
    fs::create_directories(folder / "clips", error);
    if (error) return failed("clips", error);
    fs::remove(folder / "clips" / "01_call.mp4", error);
    if (std::error_code clip = place_clip(folder / "raw.mp4", folder / "clips" / "01_call.mp4")) {
      return failed("clips/01_call.mp4", clip);
    }
  }
  if (auto written = write_segments_json(folder, meta); !written) return failed("segments.json", written.error());
  fs::remove(folder / "recording.json", error);
  fs::remove(folder / "recording.track.jsonl", error);
  (void)core::sync_dir(folder);
  return folder;
}

}  // namespace vz::collect
