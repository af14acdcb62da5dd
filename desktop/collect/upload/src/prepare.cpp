#include "vz/collect/upload/prepare.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "vz/collect/cloud/coverage.h"
#include "vz/collect/cloud/transfer.h"
#include "vz/collect/places/place_samples.h"
#include "vz/collect/recorder/recording_folder.h"
#include "vz/collect/recorder/track.h"
#include "vz/collect/select/coverage_targets.h"
#include "vz/collect/select/select.h"
#include "vz/collect/select/windows.h"
#include "vz/collect/upload/calltime.h"
#include "vz/collect/upload/clip_cutter.h"
#include "vz/collect/upload/collect_log.h"
#include "vz/collect/upload/still_step.h"
#include "vz/collect/upload/voice.h"
#include "vz/core/atomic_write.h"
#include "vz/core/decimal.h"
#include "vz/core/files.h"
#include "vz/core/log.h"
#include "vz/core/unicode.h"
#include "vz/core/utf8_text.h"

namespace vz::collect {
namespace {

namespace fs = std::filesystem;

void say(const std::string& line) { core::log_line(core::kCollectLog, line); }

void put_entry(const fs::path& root, const std::string& chunk, LogEntry entry) {
  if (auto put = Log::put(root, std::move(entry)); !put) {
    say(fmt::format("{}'s entry in the collect log: {}", chunk, put.error().text));
  }
}

// The number in cut_tries: the last failed attempt; none when missing or not a u32.
std::optional<std::uint32_t> read_cut_tries(const fs::path& file) {
  auto text = core::read_file_capped(file, 64);
  if (!text) return std::nullopt;
  return core::parse_unsigned_decimal<std::uint32_t>(core::trim_unicode(*text));
}

constexpr std::array<std::string_view, 6> kCells{"front", "left", "right", "up", "down", "hands"};

std::vector<std::string> covered_cells(const std::vector<Window>& windows) {
  std::vector<std::string> cells;
  for (std::string_view cell : kCells) {
    const bool covered = std::ranges::any_of(
        windows, [&](const Window& w) { return std::ranges::find(w.cells, cell) != w.cells.end(); });
    if (covered) cells.emplace_back(cell);
  }
  return cells;
}

}  // namespace

std::optional<std::string> prepared_light(const std::vector<Window>& windows, const std::optional<Track>& track) {
  std::size_t dark = 0, even = 0, behind = 0;
  const auto count = [&](std::string_view light) {
    (light == "dark_room" ? dark : light == "behind" ? behind : even) += 1;
  };
  for (const Window& window : windows) count(window_light(window.cond));
  if (windows.empty() && track) {
    const TrackCols& c = track->cols;
    const std::size_t n = std::min({c.face.size(), c.face_luma.size(), c.bg_luma.size()});
    for (std::size_t i = 0; i < n; ++i) {
      if (!c.face[i] || !c.face_luma[i] || !(*c.face_luma[i] > 0)) continue;
      const double r = c.bg_luma[i] / *c.face_luma[i];
      count(r < 0.6 ? "dark_room" : r < 2.0 ? "even" : "behind");
    }
  }
  std::string_view light = "dark_room";
  std::size_t chosen = dark;
  if (behind > even && behind > dark) {
    light = "behind";
    chosen = behind;
  } else if (even > dark) {
    light = "even";
    chosen = even;
  }
  if (chosen == 0) return std::nullopt;
  return std::string(light);
}

namespace {

// Step 18: the call time, then the large source files go.
std::expected<void, UploadError> finish(const fs::path& root, const fs::path& folder, std::string_view name) {
  if (auto counted = update_calltime(root, folder); !counted) {
    say(fmt::format("{}'s call time: {}", name, counted.error().message()));
  }
  std::error_code ignored;
  for (const char* file : {"raw.mp4", "clips/01_call.mp4", "track.json", "cut_tries"})
    fs::remove(folder / file, ignored);
  fs::remove_all(folder / "audio", ignored);
  return {};
}

}  // namespace

std::expected<void, UploadError> prepare_recording(Uploader& uploader, const fs::path& folder, std::string_view name,
                                                   const core::Json& segments) {
  const fs::path& root = uploader.root;
  std::error_code ignored;
  // 1. A folder with windows.json is prepared: only the clean-up is left.
  if (fs::exists(folder / kWindowsFile, ignored)) return finish(root, folder, name);
  fs::remove_all(folder / "clips", ignored);

  // 2-3. The status and the first log entry.
  uploader.update_status([&](UploaderState& state) { state.step = UploadStep{std::string(name), 0, true}; });
  const std::string chunk = core::lossy_utf8(folder.filename().native());
  put_entry(root, chunk, LogEntry::for_recording(chunk, segments));

  // 4-7. The track with current place samples, the coverage and the place assignment.
  std::optional<Track> track;
  if (auto loaded = Track::load(folder / "track.json")) track = std::move(*loaded);
  std::optional<std::string> thumbnail;
  if (track) {
    if (auto jpeg = sample_places(uploader, folder / "raw.mp4", *track)) thumbnail.emplace(jpeg->begin(), jpeg->end());
  }
  std::optional<Coverage> coverage;
  if (uploader.cloud) coverage = Coverage::get(*uploader.cloud);
  const std::array<const Track*, 1> tracks{track ? &*track : nullptr};
  const std::optional<CoverageTargets> assignment = assign_places(tracks, coverage, true);

  // 8-10. The selection and the room picture.
  const double seconds = recording_seconds(segments, track ? &*track : nullptr);
  const std::array<SelectPart, 1> parts{SelectPart{segments, 0, track, seconds}};
  const std::optional<Core> core_record = coverage ? coverage->core : std::nullopt;
  Windows windows = select_windows(name, RecordingKind::kCollect, parts, core_record, assignment);
  save_place_thumb(folder, windows, std::move(thumbnail), coverage);

  // 11-13. The cut, tried on up to three passes, and the clip tracks of the whole clips.
  const fs::path tries_file = folder / "cut_tries";
  const std::uint32_t attempt = [&] {
    const auto last = read_cut_tries(tries_file);
    return last && *last < UINT32_MAX ? *last + 1 : 1u;
  }();
  if (track && !windows.windows.empty()) {
    std::vector<std::uint64_t> counters(windows.windows.size(), 0);
    if (auto cut = cut_clips(folder, *track, windows.windows)) {
      counters = std::move(*cut);
    } else if (attempt >= kCutTries) {
      say(fmt::format("couldn't cut {} ({} tries): {}; its picks are left out", folder.string(), kCutTries,
                      cut.error()));
    } else {
      // The clips of a failed cut are of no use to the next try, which cuts them anew; one cut
      // short by a full disk would keep the disk full until then.
      fs::remove_all(folder / "clips", ignored);
      if (auto written = core::write_atomic(tries_file, std::to_string(attempt), 0644, false); !written) {
        return std::unexpected(UploadError::text(written.error().message()));
      }
      return std::unexpected(UploadError::text(
          fmt::format("cutting {}'s picks (try {} of {}): {}", name, attempt, kCutTries, cut.error())));
    }
    std::vector<Window> kept;
    for (std::size_t i = 0; i < windows.windows.size(); ++i) {
      Window& window = windows.windows[i];
      const fs::path clip = folder / (window.clip ? *window.clip : std::string("clips/x.mp4"));
      if (counters[i] == kClipFrames && save_clip_track(*track, window.start, clip)) {
        kept.push_back(std::move(window));
        continue;
      }
      say(fmt::format("{}: the pick at frame {} came out {} frames; left out", folder.string(), window.start,
                      counters[i]));
      fs::remove(clip, ignored);
      fs::remove(clip_track_path(clip), ignored);
    }
    windows.windows = std::move(kept);
  }

  // 14-15. Stills and voice takes of the kept windows.
  if (track) take_stills(root, folder / "raw.mp4", windows, *track);
  if (fs::is_directory(folder / "audio", ignored)) {
    std::vector<VoiceSpan> spans;
    if (track) {
      for (const Window& window : windows.windows) {
        if (!window.clip || window.start + kClipFrames > track->n ||
            window.start + kClipFrames > track->cols.pts_ms.size()) {
          continue;
        }
        const auto times = track->cols.pts_ms.begin() + static_cast<std::ptrdiff_t>(window.start);
        spans.push_back(VoiceSpan{*window.clip, std::vector<double>(times, times + kClipFrames)});
      }
    }
    const std::optional<std::string> place = windows.place ? windows.place->match : std::nullopt;
    if (auto voice = take_voice(root, folder, std::string(name), spans, place, segments)) {
      say(fmt::format("{}: audio for {} of {} picks, {} voice takes", name, voice->clips, spans.size(), voice->takes));
    } else {
      say(fmt::format("{}'s audio: {}", name, voice.error().message()));
    }
  }

  // 16. The selection file marks the recording as prepared.
  auto text = windows.save();
  if (!text) return std::unexpected(UploadError::text(text.error()));
  if (auto written = core::write_atomic(folder / kWindowsFile, *text, 0644, false); !written) {
    return std::unexpected(UploadError::text(written.error().message()));
  }
  say(fmt::format("{}: {} picks of {:.0f} s", name, windows.windows.size(), windows.seconds));

  // 17. The final log entry.
  LogEntry entry = LogEntry::for_recording(chunk, segments);
  entry.seconds = windows.seconds;
  entry.tracked_s = windows.tracked_s;
  entry.picked = windows.windows.size();
  entry.cells = covered_cells(windows.windows);
  entry.light = prepared_light(windows.windows, track);
  entry.place = windows.place ? windows.place->match : std::nullopt;
  entry.rejected = windows.rejected;
  entry.state = entry.picked > 0 ? LogState::kSending : LogState::kKeptNone;
  put_entry(root, chunk, std::move(entry));

  // 18.
  return finish(root, folder, name);
}

}  // namespace vz::collect
