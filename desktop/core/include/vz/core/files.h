#pragma once
// The app's own files on disk: atomic replacement of a JSON file, putting aside a file that
// doesn't parse, and size-capped reading. Errors come back as values; nothing here logs.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "vz/core/json.h"

namespace vz::core {

// Replaces folder/name with `text` so that the file holds either its old or its new content, never
// a mix, whatever happens on the way:
//   1. the text goes into "<name minus extension>.json.tmp" in the same folder (settings.json ->
//      settings.json.tmp), created or truncated, mode 0666 before the umask;
//   2. all of it is written, resuming after partial and interrupted writes;
//   3. fsync forces it to the disk;
//   4. rename puts it over folder/name, then the folder is flushed (fsync; its failure is not
//      reported: the new content is in place) and the file is closed.
// On failure the old file is untouched and the error is the system's; a temporary file left behind
// is truncated and reused by the next write. The folder is not created. The caller
// logs a failure ("couldn't save {name}: {error}"). `name` must be a bare file name (EINVAL
// otherwise).
[[nodiscard]] std::expected<void, std::error_code> write_json_atomic(const std::filesystem::path& folder,
                                                                     std::string_view name, std::string_view text);

// The same for files holding secrets: the file gets mode 0600 whatever the umask, and an earlier
// temporary file is set to 0600 before anything is written into it.
[[nodiscard]] std::expected<void, std::error_code> write_json_atomic_private(const std::filesystem::path& folder,
                                                                             std::string_view name,
                                                                             std::string_view text);

// Moves a file that failed to parse to "<file>.rejected" beside it (settings.json ->
// settings.json.rejected), so that saving afresh can't destroy it. An older rejected copy is
// replaced: the newest one is kept.
[[nodiscard]] std::expected<void, std::error_code> keep_rejected(const std::filesystem::path& file);

// Writes `bytes` as the whole content of `file` (created or truncated, not atomically); false when
// it could not be opened or written.
[[nodiscard]] bool write_whole_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes);

// Makes sure `folder` exists as a folder. A missing one is created with mode 0700 whatever the
// umask (its missing parents with the usual 0777 less the umask); an existing folder keeps its
// mode. ENOTDIR when something other than a folder is in the way.
[[nodiscard]] std::expected<void, std::error_code> ensure_private_folder(const std::filesystem::path& folder);

// Reads a whole file of at most `max_bytes` bytes; a larger one gives EFBIG without reading more
// than one byte past the cap.
[[nodiscard]] std::expected<std::string, std::error_code> read_file_capped(const std::filesystem::path& file,
                                                                           std::size_t max_bytes);

// Why read_json_file found no value, and what the caller should do about it.
struct JsonFileError {
  enum class Kind {
    kAbsent,      // missing or unreadable: counts as kAbsent, nothing to log
    kNotUtf8,     // counts as kAbsent without a log line, but holds bytes: keep_rejected before saving
    kUnparsable,  // log "ignoring {name}, it doesn't parse: {message}" and keep_rejected it
  };
  Kind kind;
  std::string message;  // the system's error text, or where the text stops being valid JSON
};

// Reads one of the app's JSON files with parse_json. A file over `max_bytes` counts as unparsable
// ("larger than N bytes"), so that it is logged and kept aside like any other bad file.
[[nodiscard]] std::expected<Json, JsonFileError> read_json_file(const std::filesystem::path& file,
                                                                std::size_t max_bytes);

}  // namespace vz::core
