#include "vz/collect/upload/parts.h"

#include <fmt/format.h>

#include <algorithm>

#include "vz/collect/cloud/coverage.h"
#include "vz/collect/cloud/transfer.h"
#include "vz/collect/places/place_samples.h"
#include "vz/collect/recorder/recording_folder.h"
#include "vz/collect/select/coverage_targets.h"
#include "vz/core/atomic_write.h"
#include "vz/core/decimal.h"
#include "vz/core/files.h"
#include "vz/core/log.h"
#include "vz/core/paths.h"

namespace vz::collect {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxSegmentsBytes = 16u << 20;
constexpr std::string_view kSegmentsSuffix = ".segments.json";

void say(const std::string& line) { core::log_line(core::kCollectLog, line); }

const std::string* text_at(const core::Json& segments, const char* key) {
  if (!segments.is_object()) return nullptr;
  auto it = segments.find(key);
  return it != segments.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

bool is_last(const core::Json& segments) {
  if (!segments.is_object()) return false;
  auto it = segments.find("last");
  return it != segments.end() && it->is_boolean() && it->get<bool>();
}

std::optional<core::Json> read_segments(const fs::path& file) {
  auto text = core::read_file_capped(file, kMaxSegmentsBytes);
  if (!text) return std::nullopt;
  auto parsed = core::parse_json(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::optional<Track> load_track(const fs::path& file) {
  auto track = Track::load(file);
  if (!track) return std::nullopt;
  return std::move(*track);
}

}  // namespace

std::optional<std::uint64_t> segments_part(const core::Json& segments) {
  if (!segments.is_object()) return std::nullopt;
  auto it = segments.find("part");
  if (it == segments.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  const auto value = it->get<std::int64_t>();
  if (value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

std::optional<fs::path> part_folder(const fs::path& root, const core::Json& segments, std::string_view folder_name) {
  const std::string* recording = text_at(segments, "recording");
  auto dir = core::child_path(root / "tracks", recording ? std::string_view(*recording) : folder_name);
  if (!dir) return std::nullopt;
  return std::move(*dir);
}

std::optional<std::uint64_t> part_document_number(std::string_view entry) {
  if (!entry.ends_with(kSegmentsSuffix)) return std::nullopt;
  return core::parse_unsigned_decimal<std::uint64_t>(entry.substr(0, entry.size() - kSegmentsSuffix.size()));
}

std::vector<SelectPart> earlier_parts(const fs::path& part_dir, std::uint64_t below) {
  std::vector<SelectPart> parts;
  std::error_code error;
  fs::directory_iterator it(part_dir, error);
  if (error) return parts;
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    const auto number = part_document_number(name);
    if (!number || *number >= below) continue;
    auto doc = read_segments(entry.path());
    if (!doc) continue;
    std::optional<Track> track = load_track(part_dir / (std::to_string(*number) + ".track.json"));
    const double seconds = recording_seconds(*doc, track ? &*track : nullptr);
    parts.push_back(SelectPart{std::move(*doc), *number, std::move(track), seconds});
  }
  std::ranges::stable_sort(parts, {}, &SelectPart::number);
  return parts;
}

void sample_part_places(const Uploader& uploader, const fs::path& folder) {
  auto track = Track::load(folder / "track.json");
  if (!track) return;
  auto thumbnail = sample_places(uploader, folder / "raw.mp4", *track);
  if (!thumbnail) return;
  if (auto saved = track->save(folder / "track.json"); !saved) {
    say(fmt::format("place samples of {}: {}", folder.string(), saved.error().message()));
    return;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(thumbnail->data()), thumbnail->size());
  if (auto written = core::write_atomic(folder / kPlaceThumbFile, bytes, 0644, false); !written) {
    say(fmt::format("place samples of {}: {}", folder.string(), written.error().message()));
  }
}

std::expected<void, UploadError> select_last_part(Uploader& uploader, const fs::path& folder,
                                                  std::string_view folder_name, const core::Json& segments,
                                                  RecordingKind kind) {
  std::error_code ignored;
  if (!is_last(segments) || fs::exists(folder / kWindowsFile, ignored)) return {};
  const std::string* named = text_at(segments, "recording");
  const std::string recording = named ? *named : std::string(folder_name);

  // Earlier parts below this one (a folder without a part number counts as part 0), then this one.
  const std::optional<std::uint64_t> this_part = segments_part(segments);
  std::vector<SelectPart> parts;
  if (this_part) {
    if (auto dir = part_folder(uploader.root, segments, folder_name)) parts = earlier_parts(*dir, *this_part);
  }
  std::optional<Track> track = load_track(folder / "track.json");
  const double seconds = recording_seconds(segments, track ? &*track : nullptr);
  parts.push_back(SelectPart{segments, this_part.value_or(0), std::move(track), seconds});
  std::ranges::stable_sort(parts, {}, &SelectPart::number);

  std::optional<Coverage> coverage;
  if (uploader.cloud) coverage = Coverage::get(*uploader.cloud);
  std::vector<const Track*> tracks;
  for (const SelectPart& part : parts) tracks.push_back(part.track ? &*part.track : nullptr);
  const std::optional<CoverageTargets> assignment = assign_places(tracks, coverage, false);
  const std::optional<Core> core_record = coverage ? coverage->core : std::nullopt;
  Windows windows = select_windows(recording, kind, parts, core_record, assignment);

  std::optional<std::string> thumbnail;
  if (auto jpeg = core::read_file_capped(folder / kPlaceThumbFile, 16u << 20)) thumbnail = std::move(*jpeg);
  save_place_thumb(folder, windows, std::move(thumbnail), coverage);

  auto text = windows.save();
  if (!text) return std::unexpected(UploadError::text(text.error()));
  if (auto written = core::write_atomic(folder / kWindowsFile, *text, 0644, false); !written) {
    return std::unexpected(UploadError::text(written.error().message()));
  }
  say(fmt::format("{}: {} windows over {} parts", recording, windows.windows.size(), parts.size()));
  return {};
}

void keep_part_documents(const fs::path& root, const fs::path& folder, const core::Json& segments) {
  const std::string* recording = text_at(segments, "recording");
  const std::optional<std::uint64_t> part = segments_part(segments);
  if (!recording || !part) return;
  const auto dir = part_folder(root, segments, *recording);
  if (!dir) return;
  std::error_code ignored;
  if (is_last(segments)) {
    fs::remove_all(*dir, ignored);
    fs::remove(root / "tracks", ignored);  // only when empty
    return;
  }
  fs::create_directories(*dir, ignored);
  const std::string number = std::to_string(*part);
  fs::copy_file(folder / "segments.json", *dir / (number + std::string(kSegmentsSuffix)),
                fs::copy_options::overwrite_existing, ignored);
  if (fs::exists(folder / "track.json", ignored)) {
    fs::copy_file(folder / "track.json", *dir / (number + ".track.json"), fs::copy_options::overwrite_existing,
                  ignored);
  }
}

}  // namespace vz::collect
