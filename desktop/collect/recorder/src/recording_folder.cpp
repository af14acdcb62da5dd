#include "vz/collect/recorder/recording_folder.h"

#include "vz/core/decimal.h"

#include <sys/stat.h>

#include <ctime>

#include "vz/collect/recorder/track.h"
#include "vz/core/atomic_write.h"
#include "vz/core/files.h"

namespace vz::collect {
namespace {

namespace fs = std::filesystem;
using core::Json;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Meta and checkpoint files are small; a larger one is not ours.
constexpr std::size_t kMaxMetaBytes = 16 * 1024 * 1024;

std::optional<Json> read_json_object(const fs::path& file, bool& readable) {
  auto text = core::read_file_capped(file, kMaxMetaBytes);
  readable = text.has_value();
  if (!text) return std::nullopt;
  auto json = core::parse_json(*text);
  if (!json || !json->is_object()) return std::nullopt;
  return std::move(*json);
}

}  // namespace

std::string_view mode_name(RecordingMode mode) {
  switch (mode) {
    case RecordingMode::kOnboard: return "onboard";
    case RecordingMode::kAuto: return "auto";
    case RecordingMode::kGuided: return "guided";
    case RecordingMode::kOff: break;
  }
  return "off";
}

RecordingMode mode_from_byte(std::uint8_t byte) {
  return byte <= 2 ? static_cast<RecordingMode>(byte) : RecordingMode::kOff;
}

std::string part_folder_name(std::string_view stamp, unsigned attempt, RecordingMode kind) {
  std::string name(stamp);
  if (attempt > 0) name += "-" + std::to_string(attempt);
  name += "_";
  name += mode_name(kind);
  return name;
}

bool is_recording_dir(std::string_view name) {
  if (name.size() < 17) return false;
  for (std::size_t k = 0; k < 15; ++k) {
    if (k == 8 ? name[k] != '-' : !is_digit(name[k])) return false;
  }
  return name.find('_', 15) != std::string_view::npos;
}

namespace {
constexpr std::string_view kRemovingPrefix = ".removing-";
}  // namespace

std::expected<void, std::error_code> remove_part_folder(const fs::path& folder) {
  const fs::path removing = folder.parent_path() / (std::string(kRemovingPrefix) + folder.filename().native());
  std::error_code error;
  // A removal of the same name that a crash cut short is doomed too; a folder in its place would
  // make the rename fail.
  fs::remove_all(removing, error);
  error.clear();
  fs::rename(folder, removing, error);
  if (error) return std::unexpected(error);
  (void)core::sync_dir(folder.parent_path());
  fs::remove_all(removing, error);
  if (error) return std::unexpected(error);
  return {};
}

void remove_unfinished_removals(const fs::path& root) {
  std::error_code error;
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().native().starts_with(kRemovingPrefix)) doomed.push_back(it->path());
  }
  for (const fs::path& path : doomed) fs::remove_all(path, error);
}

std::pair<std::string, std::uint64_t> recording_key(std::string_view name) {
  const std::string stamp(name.substr(0, 15));
  if (name.size() <= 15 || name[15] != '-') return {stamp, 0};
  std::string_view number = name.substr(16);
  number = number.substr(0, number.find('_'));
  return {stamp, core::parse_unsigned_decimal<std::uint64_t>(number).value_or(0)};
}

void dir_size(const fs::path& folder, FileIdentities& seen, std::uint64_t& total) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return;
  for (const fs::directory_entry& entry : it) {
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) != 0) continue;
    if (S_ISREG(info.st_mode)) {
      if (seen.insert({info.st_dev, info.st_ino}).second) {
        total += static_cast<std::uint64_t>(info.st_blocks) * 512;
      }
    } else if (S_ISDIR(info.st_mode)) {
      dir_size(entry.path(), seen, total);
    }
  }
}

std::string local_time_text(std::chrono::system_clock::time_point when, const char* format) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[64];
  const std::size_t size = std::strftime(text, sizeof text, format, &local);
  return std::string(text, size);
}

std::string Checkpoint::serialize() const {
  Json record = Json::object();
  record["meta"] = meta;
  record["frames"] = frames;
  record["last_ms"] = last_ms;
  record["at"] = at;
  return core::to_compact_json(record);
}

std::expected<Checkpoint, std::string> Checkpoint::deserialize(std::string_view bytes) {
  auto json = core::parse_json(bytes);
  if (!json) return std::unexpected(json.error().message);
  Checkpoint checkpoint;
  if (json->is_array()) {
    if (json->size() != 4) {
      return std::unexpected("invalid length " + std::to_string(json->size()) +
                             ", expected struct Checkpoint with 4 elements");
    }
    // The array form reads like the object form with the keys in their order.
    Json record = Json::object();
    record["meta"] = (*json)[0];
    record["frames"] = (*json)[1];
    record["last_ms"] = (*json)[2];
    record["at"] = (*json)[3];
    *json = std::move(record);
  }
  if (!json->is_object()) {
    return std::unexpected("invalid type: " + core::describe_json(*json) + ", expected struct Checkpoint");
  }
  core::RecordReader reader(*json);
  reader.required_with("meta", [&](const Json& value) -> std::expected<void, core::Error> {
    if (!value.is_object()) return core::fail("invalid type: " + core::describe_json(value) + ", expected a map");
    checkpoint.meta = value;
    return {};
  });
  reader.required("frames", checkpoint.frames).required("last_ms", checkpoint.last_ms);
  reader.required("at", checkpoint.at);
  if (auto done = reader.finish(); !done) return std::unexpected(done.error().message);
  return checkpoint;
}

std::string segments_json_text(const Json& meta) { return core::to_pretty_json(meta, 1); }

std::optional<PartMeta> load_recording_meta(const fs::path& root, std::string_view name) {
  if (!is_recording_dir(name)) return std::nullopt;
  const fs::path folder = root / name;
  bool readable = false;
  std::optional<Json> meta = read_json_object(folder / "segments.json", readable);
  bool finished = true;
  if (!meta) {
    if (readable) return std::nullopt;  // damaged segments.json: recording.json is not tried
    finished = false;
    auto text = core::read_file_capped(folder / "recording.json", kMaxMetaBytes);
    if (!text) return std::nullopt;
    auto checkpoint = Checkpoint::deserialize(*text);
    if (!checkpoint) return std::nullopt;
    meta = std::move(checkpoint->meta);
  }
  const auto recording = meta->find("recording");
  const auto part = meta->find("part");
  if (recording == meta->end() || !recording->is_string()) return std::nullopt;
  if (part == meta->end() || !part->is_number_unsigned()) return std::nullopt;
  PartMeta found;
  found.path = folder;
  found.recording = recording->get<std::string>();
  found.part = part->get<std::uint64_t>();
  found.meta = std::move(*meta);
  found.finished = finished;
  return found;
}

std::vector<PartMeta> load_parts(const fs::path& root) {
  std::vector<PartMeta> parts;
  std::error_code error;
  fs::directory_iterator it(root, error);
  if (error) return parts;
  for (const fs::directory_entry& entry : it) {
    if (auto part = load_recording_meta(root, entry.path().filename().native())) {
      parts.push_back(std::move(*part));
    }
  }
  return parts;
}

double recording_seconds(const Json& meta, const Track* track) {
  if (track && track->fps > 0) return static_cast<double>(track->n) / track->fps;
  if (const auto duration = meta.find("duration_s"); duration != meta.end() && duration->is_number()) {
    return duration->get<double>();
  }
  if (const auto segments = meta.find("segments");
      segments != meta.end() && segments->is_array() && !segments->empty()) {
    const Json& first = segments->front();
    if (first.is_object()) {
      if (const auto end = first.find("end"); end != first.end() && end->is_number()) {
        return end->get<double>();
      }
    }
  }
  return 0;
}

void remove_stills(const fs::path& root) {
  std::error_code ignored;
  fs::remove_all(root / "stills", ignored);
}

}  // namespace vz::collect
