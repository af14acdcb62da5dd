#include "vz/app/calls/calls.h"

#include <cmath>

#include "vz/app/state/store.h"
#include "vz/core/files.h"
#include "vz/core/json.h"
#include "vz/core/log.h"

namespace vz::app {
namespace {

constexpr const char* kCallsFile = "calls.json";

}  // namespace

std::optional<CallStore> CallStore::load(const std::filesystem::path& data) {
  const std::filesystem::path file = data / kCallsFile;
  auto text = vz::core::read_file_capped(file, kMaxCallsFileBytes);
  if (!text) {
    if (text.error() != std::errc::file_too_large) return std::nullopt;
    vz::core::log_line(vz::core::kAppLog,
                       std::string("ignoring ") + kCallsFile + ", it doesn't parse: it is larger than 16 MiB");
    (void)vz::core::keep_rejected(file);
    return std::nullopt;
  }
  auto store = parse_calls(*text);
  if (!store) {
    vz::core::log_line(vz::core::kAppLog,
                       std::string("ignoring ") + kCallsFile + ", it doesn't parse: " + store.error());
    // Kept aside so the next save can't destroy what may still be recovered by hand.
    (void)vz::core::keep_rejected(file);
    return std::nullopt;
  }
  return std::move(*store);
}

bool CallStore::end_open_call() {
  if (!open) return false;
  Call call = std::move(*open);
  open.reset();
  if (call.seconds >= kMinKeptCallSeconds) {  // NaN compares false: discarded
    done.push_back(std::move(call));
    if (done.size() > kMaxDoneCalls) {
      done.erase(done.begin(), done.begin() + static_cast<std::ptrdiff_t>(done.size() - kMaxDoneCalls));
    }
  }
  return true;
}

void CallStore::save(Store* store) const {
  if (store) store->queue(kCallsFile, calls_json(*this));
}

CallLog& call_log() {
  static CallLog log;
  return log;
}

CallLogGuard::CallLogGuard(CallLog& log, const std::filesystem::path& data, Store* store)
    : log_(log), lock_(log.mutex) {
  if (log_.store) return;
  log_.store = CallStore::load(data).value_or(CallStore{});
  if (log_.store->end_open_call()) log_.store->save(store);
}

CallLogGuard use_call_log(Store* store) {
  return CallLogGuard(call_log(), store ? store->folder() : std::filesystem::path(), store);
}

}  // namespace vz::app
