#pragma once
// Pending look deletions: looks taken out of the list whose remaining data goes only once the
// deletion is final (confirmed, or 600 s old). Kept in deleting.json so they survive a quit. The
// records themselves are in state/look_deletes.h.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "vz/app/state/look_deletes.h"
#include "vz/app/state/store.h"

namespace vz::app {

struct AppHandle;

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
