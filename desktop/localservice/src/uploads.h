#pragma once
// The local service's uploads: each in its own folder uploads/<id>/ of the state folder, with
// upload.json (whose it is, what was asked, the storage links it handed out with the size each
// may take, and whether it was closed) and one file per link that has been filled. Everything
// is read from disk when needed and written atomically, so a kill loses at most the transfer that
// was running. Safe from any thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "vz/core/json.h"

namespace vz::localservice {

class ServiceLog;

class UploadStore {
 public:
  // What the storage host takes without a declared size.
  static constexpr std::uint64_t kUndeclaredMaxBytes = 1ull << 30;
  // Pieces of files larger than this.
  static constexpr std::uint64_t kPartBytes = 8ull << 20;

  UploadStore(std::filesystem::path folder, ServiceLog& log);

  // The storage address of link `index` of upload `id`.
  using LinkUrl = std::function<std::string(const std::string& id, std::size_t index)>;
  // Opens an upload of `user_id` for the request body; the slot to answer, or none when it
  // couldn't be saved.
  std::optional<vz::core::Json> open(const std::string& user_id, const vz::core::Json& request, const LinkUrl& link);

  // Where link `index` of upload `id` is kept and how many bytes it may take; none for no such link.
  struct Target {
    std::filesystem::path file;
    std::uint64_t max_bytes = 0;
  };
  std::optional<Target> target(const std::string& id, std::size_t index);

  enum class Closed { kClosed, kNoSuchUpload, kNotSaved };
  Closed close(const std::string& user_id, const std::string& id);
  // Removes every upload of `user_id`; false when one couldn't be removed.
  bool remove_all(const std::string& user_id);

  // Whether `id` has the form of the ids this store makes.
  static bool is_upload_id(const std::string& id);

 private:
  std::optional<vz::core::Json> read_record(const std::string& id);

  std::filesystem::path folder_;
  ServiceLog& log_;
  std::mutex mutex_;
};

}  // namespace vz::localservice
