#include "vz/collect/upload/recording_dirs.h"

#include <algorithm>
#include <system_error>
#include <tuple>

#include "vz/collect/upload/upload_progress.h"
#include "vz/core/log.h"
#include "vz/core/utf8_text.h"

namespace vz::collect {
namespace fs = std::filesystem;

namespace {

std::string after_last_underscore(const std::string& name) {
  const auto at = name.rfind('_');
  return at == std::string::npos ? name : name.substr(at + 1);
}

std::uint8_t kind_order(const std::string& name) {
  const std::string kind = after_last_underscore(name);
  if (kind == "onboard") return 0;
  if (kind == "guided") return 1;
  return 2;
}

bool regular_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);  // follows links
}

bool same_path(const fs::path& a, const fs::path& b) { return std::ranges::equal(a, b); }

}  // namespace

bool operator<(const RecordingDir& a, const RecordingDir& b) {
  if (a.kind_order != b.kind_order) return a.kind_order < b.kind_order;
  if (a.stamp != b.stamp) return a.stamp < b.stamp;  // bytes; a prefix first
  if (a.seq != b.seq) return a.seq < b.seq;
  if (a.part != b.part) return a.part < b.part;
  return std::ranges::lexicographical_compare(a.path, b.path);
}

RecordingKind recording_kind(const fs::path& folder) {
  const std::string kind = after_last_underscore(core::lossy_utf8(folder.filename().native()));
  if (kind == "onboard") return RecordingKind::kOnboard;
  if (kind == "guided") return RecordingKind::kGuided;
  return RecordingKind::kCollect;
}

std::vector<RecordingDir> scan_recordings(const fs::path& root, const std::vector<PartMeta>& parts,
                                          const std::vector<PartMeta>& unfinished) {
  std::vector<RecordingDir> out;
  std::error_code error;
  fs::directory_iterator it(root, error);
  if (error) return out;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const std::string name = core::lossy_utf8(it->path().filename().native());
    if (!is_recording_dir(name)) continue;
    const fs::path folder = root / it->path().filename();
    if (!regular_file(folder / "segments.json")) continue;
    if (!regular_file(folder / "raw.mp4") && !regular_file(folder / "windows.json")) continue;
    if (is_refused(folder)) continue;
    RecordingDir dir;
    dir.kind_order = kind_order(name);
    dir.path = folder;
    const auto meta = std::ranges::find_if(parts, [&](const PartMeta& p) { return same_path(p.path, folder); });
    if (meta != parts.end()) {
      const bool earlier_unfinished = std::ranges::any_of(
          unfinished, [&](const PartMeta& p) { return p.recording == meta->recording && p.part < meta->part; });
      if (earlier_unfinished) continue;
      std::tie(dir.stamp, dir.seq) = recording_key(meta->recording);
      dir.part = meta->part;
    } else {
      std::tie(dir.stamp, dir.seq) = recording_key(name);
    }
    out.push_back(std::move(dir));
  }
  return out;
}

bool is_refused(const fs::path& folder) {
  const std::optional<Progress> progress = Progress::load(folder);
  return progress && progress->rejected;
}

void prune_refused(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return;
  std::vector<fs::path> doomed;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const std::string name = core::lossy_utf8(it->path().filename().native());
    if (name == "segments.json" || name == "windows.json" || name == kProgressFile) continue;
    doomed.push_back(it->path());
  }
  for (const fs::path& path : doomed) {
    std::error_code gone;
    // Links are followed only to tell a folder; remove_all and remove never follow a link, so a
    // link to a folder outside loses only the link.
    const bool folder_like = fs::is_directory(path, gone) && !fs::is_symlink(fs::symlink_status(path, gone));
    gone.clear();
    if (folder_like) {
      fs::remove_all(path, gone);
    } else {
      fs::remove(path, gone);
    }
    if (gone) core::log_line(core::kCollectLog, path.string() + ": " + gone.message());
  }
}

}  // namespace vz::collect
