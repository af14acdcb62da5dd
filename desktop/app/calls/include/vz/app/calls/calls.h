#pragma once
// The call log: the call in progress (or one an earlier run left open) and the finished calls the
// service has not been told about yet, kept in calls.json in the data folder and, while the app
// runs, in one process-wide copy behind its own lock.
//
// Every user of the log goes through use_call_log(): it locks the log, loads it on first use
// (closing a call left open by the previous run) and unlocks when the guard goes. The lock is
// taken before the store writer's, never after it, and never while the App lock is held.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vz/collect/cloud/backend.h"

namespace vz::app {

class Store;

// One call: id "c<ns since 1970>", start (Unix seconds), and its seconds in total, with a look
// shape on and with the hairline on. The same record goes to the service.
using Call = vz::collect::Call;

inline constexpr std::size_t kMaxDoneCalls = 500;
inline constexpr double kMinKeptCallSeconds = 20.0;
inline constexpr std::size_t kMaxCallsFileBytes = 16 * 1024 * 1024;

struct CallStore {
  std::optional<Call> open;
  std::vector<Call> done;  // oldest first

  // <data>/calls.json; nothing when it is missing or unreadable (silently) or does not parse
  // (one "ignoring" line; the file is moved aside to calls.json.rejected).
  static std::optional<CallStore> load(const std::filesystem::path& data);
  // Closes the open call: kept in `done` when it lasted 20 s (oldest beyond 500 dropped),
  // discarded otherwise. True when there was an open call.
  bool end_open_call();
  // Queues the file with the store writer; no disk work here. Nothing without a store.
  void save(Store* store) const;
};

// The file's text: pretty JSON, "open" then "done", each call's five keys in order.
std::string calls_json(const CallStore& store);
// The strict reading of that text; the error is the reader's text.
std::expected<CallStore, std::string> parse_calls(std::string_view text);

// The process's log, empty until its first user.
struct CallLog {
  std::mutex mutex;
  std::optional<CallStore> store;
};
CallLog& call_log();

// The locked log, loaded from `data` on first use; unlocks when destroyed.
class CallLogGuard {
 public:
  CallLogGuard(CallLog& log, const std::filesystem::path& data, Store* store);
  CallStore& operator*() { return *log_.store; }
  CallStore* operator->() { return &*log_.store; }
  void unlock() { lock_.unlock(); }

 private:
  CallLog& log_;
  std::unique_lock<std::mutex> lock_;
};

// The process's log for the data folder of `store` (none: the current folder).
CallLogGuard use_call_log(Store* store);

}  // namespace vz::app
