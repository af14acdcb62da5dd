#pragma once
// Whole-file replacement: a reader, or the next start after a crash or power loss, sees either
// the complete old content or the complete new content, never a mixture or a truncated file.
//
// The new content goes to a temporary file beside the target, named like the target with its
// extension replaced by "tmp" and the process id (track.json is written through track.tmp731),
// and is then renamed over the target, and the folder is flushed so that the rename survives a
// power cut too. Writers of targets that share a temporary name (the same
// file, or x.json and x.jsonl) are serialised inside the process, so two threads writing one
// target leave one whole version.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace vz::core {

// Replaces `path` with `data`. The target's folder chain is created when missing (0777 less the
// process's file-creation mask). The file ends up with exactly the permission bits `mode`.
// `full_sync` asks for a flush that reaches the drive; on Linux both flushes are fsync, which
// already does. On failure the target keeps its old content (or stays absent), no temporary file
// is left, and the error carries the system's error number.
[[nodiscard]] std::expected<void, std::error_code> write_atomic(const std::filesystem::path& path,
                                                                std::string_view data, mode_t mode, bool full_sync);

// The temporary name write_atomic uses for `path` in this process.
std::filesystem::path atomic_temp_path(const std::filesystem::path& path);

// Flushes a folder's entries (renames, new and removed names) to the drive: fsync of the folder.
[[nodiscard]] std::expected<void, std::error_code> sync_dir(const std::filesystem::path& folder);

// Flushes a file that another writer (a library) wrote and closed to the drive: fsync of the file.
[[nodiscard]] std::expected<void, std::error_code> sync_file(const std::filesystem::path& file);

}  // namespace vz::core
