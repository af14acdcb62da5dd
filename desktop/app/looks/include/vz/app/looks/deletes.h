#pragma once
// Pending look deletions: looks taken out of the list whose remaining data goes only once the
// deletion is final (confirmed, or 600 s old). Kept in deleting.json so they survive a quit.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vz/app/state/store.h"
#include "vz/core/poison_lock.h"

namespace vz::app {

struct AppHandle;

struct Pending {
  std::string look;
  std::optional<std::string> model;  // the look's "face.shape.model" when it was a text
  std::uint64_t at = 0;              // seconds since 1970 when asked for; 0 before the epoch
  bool ready = false;                // can no longer be taken back
  bool operator==(const Pending&) const = default;
};

// Lock order: the App lock before this one.
struct Deletes {
  std::shared_ptr<Store> store;
  // The look-model store: a deleted look's model is recorded, for removal with the look, only
  // when it lies inside this folder (the look's values come from the page).
  std::filesystem::path look_models;
  vz::core::Poisonable<std::vector<Pending>> pending;
  std::atomic<bool> busy{false};
};

inline constexpr std::uint64_t kDeleteFinalAfterS = 600;

// deleting.json's text: the records in order, keys look, model, at, ready.
std::string deleting_text(const std::vector<Pending>& list);
// Queues deleting.json with the store writer.
void save_deleting(Store& store, const std::vector<Pending>& list);

// The records of folder/deleting.json at start-up, every one made ready. Missing: none. Not
// readable as records (unparsable, or a record without `look` or `at`): logged, kept aside as
// deleting.json.rejected, none.
std::vector<Pending> load_deletes(const std::filesystem::path& folder);

// Starts the deletion worker for the final records (ready, or 600 s old), unless one runs.
void look_delete_thread(const std::shared_ptr<AppHandle>& handle);

// Seconds since 1970 now, 0 when the clock reads earlier.
std::uint64_t unix_seconds_now();

}  // namespace vz::app
