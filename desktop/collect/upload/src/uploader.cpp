#include "vz/collect/upload/uploader.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <system_error>
#include <vector>

#include "vz/collect/cloud/deletion.h"
#include "vz/collect/cloud/messages.h"
#include "vz/collect/recorder/recording_folder.h"
#include "vz/collect/upload/battery.h"
#include "vz/collect/upload/collect_log.h"
#include "vz/collect/upload/recording_dirs.h"
#include "vz/core/files.h"
#include "vz/core/log.h"
#include "vz/core/thread.h"
#include "vz/core/utf8_text.h"

namespace vz::collect {
namespace fs = std::filesystem;
using std::chrono::seconds;

namespace {

constexpr std::size_t kMaxSegmentsBytes = 4 * 1024 * 1024;

void say(const std::string& line) { core::log_line(core::kCollectLog, line); }

std::string folder_name(const fs::path& folder) { return core::lossy_utf8(folder.filename().native()); }

std::optional<core::Json> read_segments(const fs::path& folder) {
  auto text = core::read_file_capped(folder / "segments.json", kMaxSegmentsBytes);
  if (!text) return std::nullopt;
  auto json = core::parse_json(*text);
  if (!json) return std::nullopt;
  return std::move(*json);
}

std::optional<std::string> recording_of(const fs::path& folder) {
  const std::optional<core::Json> segments = read_segments(folder);
  if (!segments || !segments->is_object()) return std::nullopt;
  const auto it = segments->find("recording");
  if (it == segments->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool present(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

bool backing_off(const Uploader& uploader, const Retries& retries, const fs::path& folder) {
  const auto it = retries.find(folder);
  return it != retries.end() && it->second.retry_at > uploader.clock->wall_now();
}

void note_log_error(const std::string& name, const std::expected<bool, IoError>& done) {
  if (!done) say(fmt::format("{}'s entry in the collect log: {}", name, done.error().text));
}

// The worker's own state between passes.
class Worker {
 public:
  Worker(const std::shared_ptr<Uploader>& uploader, const UploaderJobs& jobs)
      : keep_(uploader), u_(*uploader), jobs_(jobs), last_battery_(u_.clock->uptime_now() - seconds(3600)) {}

  void run() {
    clean_refused();
    while (!u_.quit.load(std::memory_order_acquire)) {
      pass();
      // A pass that ends while the application holds the recordings waits for it here (taking
      // `busy` blocks until the holder is done), instead of listing the root again and again.
      if (u_.hold.load(std::memory_order_acquire) && !u_.quit.load(std::memory_order_acquire)) {
        std::lock_guard wait_for_holder(u_.busy);
      }
    }
  }

 private:
  void clean_refused() {
    std::error_code error;
    fs::directory_iterator it(u_.root, error);
    if (error) return;
    for (; it != fs::directory_iterator(); it.increment(error)) {
      if (error) break;
      const fs::path folder = u_.root / it->path().filename();
      if (is_recording_dir(folder_name(folder)) && is_refused(folder)) prune_refused(folder);
    }
  }

  bool battery_low() {
    const auto now = u_.clock->uptime_now();
    if (now - last_battery_ > seconds(60)) {
      last_battery_ = now;
      battery_low_ = u_.battery_low ? u_.battery_low(u_.min_battery) : BatterySource().low(u_.min_battery);
    }
    return battery_low_;
  }

  void pass() {
    // Recordings the user deleted here go from the service before anything recorded since is sent.
    if (cloud_deletion_remembered(u_.root) && Uploader::signed_in(*u_.cloud)) {
      bool sent = false;
      {
        std::lock_guard busy(u_.busy);
        if (u_.hold.load(std::memory_order_acquire) || u_.quit.load(std::memory_order_acquire)) return;
        sent = send_remembered_deletion(*u_.cloud, u_.root);
      }
      if (!sent) {
        u_.sleep(u_.interval);
        return;
      }
    }
    // 1-4. Candidates, their back-off and the pause.
    listed_after_ = u_.holds.load(std::memory_order_acquire);
    std::vector<PartMeta> parts = load_parts(u_.root);
    std::vector<PartMeta> unfinished;
    for (const PartMeta& p : parts) {
      if (!p.finished) unfinished.push_back(p);
    }
    std::vector<RecordingDir> found = scan_recordings(u_.root, parts, unfinished);
    std::sort(found.begin(), found.end());
    std::vector<fs::path> candidates;
    candidates.reserve(found.size());
    for (RecordingDir& dir : found) candidates.push_back(std::move(dir.path));
    std::erase_if(retries_,
                  [&](const auto& entry) { return std::ranges::find(candidates, entry.first) == candidates.end(); });
    std::chrono::milliseconds wait = u_.interval;
    if (!unfinished.empty() && wait > seconds(1)) wait = seconds(1);
    std::uint64_t bytes = 0;
    for (const fs::path& folder : candidates) {
      FileIdentities seen;
      dir_size(folder, seen, bytes);
    }
    u_.update_status([&](UploaderState& s) {
      s.queued = candidates.size();
      s.queued_bytes = bytes;
    });
    if (candidates.empty()) {
      u_.sleep(wait);
      return;
    }
    // 6. Preparation runs signed out and on battery too.
    prepare_pass(candidates);
    // 7-9. The gates.
    if (!Uploader::signed_in(*u_.cloud)) {
      u_.set_status(std::string("not signed in"));
      u_.sleep(u_.interval);
      return;
    }
    if (u_.battery_check && battery_low()) {
      u_.set_status(std::string("low battery"));
      u_.sleep(u_.interval);
      return;
    }
    u_.set_status(std::nullopt);
    // 10. Uploads.
    const Ending ending = upload_pass(candidates);
    if (ending == Ending::kQuit) return;
    // 11. The pause.
    u_.update_status([](UploaderState& s) {
      s.sending_name.reset();
      s.total_bytes = 0;
    });
    if (u_.hold.load(std::memory_order_acquire) || u_.quit.load(std::memory_order_acquire)) return;
    if (ending == Ending::kWaitSignIn) {
      u_.sleep(u_.backoff.empty() ? std::chrono::nanoseconds(wait) : std::chrono::nanoseconds(u_.backoff.back()));
    } else if (ending == Ending::kProgress || ending == Ending::kRelist) {
      return;
    } else if (!retries_.empty()) {
      auto earliest =
          std::ranges::min_element(retries_, {}, [](const auto& e) { return e.second.retry_at; })->second.retry_at;
      const auto now = u_.clock->wall_now();
      const std::chrono::nanoseconds left = earliest > now ? earliest - now : std::chrono::nanoseconds(0);
      u_.sleep(std::min<std::chrono::nanoseconds>(wait, left));
    } else {
      u_.sleep(wait);
    }
  }

  void prepare_pass(const std::vector<fs::path>& candidates) {
    for (const fs::path& folder : candidates) {
      if (recording_kind(folder) != RecordingKind::kCollect || present(folder / "windows.json")) continue;
      std::unique_lock busy(u_.busy);
      if (u_.quit.load(std::memory_order_acquire) || u_.hold.load(std::memory_order_acquire) || stale()) return;
      if (backing_off(u_, retries_, folder)) continue;
      const std::string name = folder_name(folder);
      if (const std::optional<core::Json> segments = read_segments(folder)) {
        if (auto prepared = jobs_.prepare(u_, folder, name, *segments); !prepared) {
          say(fmt::format("couldn't select {}'s picks: {}", name, prepared.error().display()));
          note_failure(u_, retries_, folder);
        }
      }
      u_.update_status([](UploaderState& s) { s.step.reset(); });
    }
  }

  enum class Ending : std::uint8_t { kNone, kProgress, kWaitSignIn, kQuit, kRelist };

  // A hold ended since this pass listed the root: its list may name folders that are gone.
  bool stale() const { return u_.holds.load(std::memory_order_acquire) != listed_after_; }

  Ending upload_pass(const std::vector<fs::path>& candidates) {
    std::set<std::string> held;
    bool progress = false;
    for (const fs::path& folder : candidates) {
      if (u_.quit.load(std::memory_order_acquire)) return Ending::kQuit;
      const std::optional<std::string> rec = recording_of(folder);
      if (rec && held.contains(*rec)) continue;
      if (backing_off(u_, retries_, folder)) {
        if (rec) held.insert(*rec);
        continue;
      }
      std::unique_lock busy(u_.busy);
      if (u_.hold.load(std::memory_order_acquire)) break;
      if (stale()) return Ending::kRelist;
      auto result = jobs_.upload(u_, folder);
      if (!result && result.error().ask_again && !u_.hold.load(std::memory_order_acquire) &&
          !u_.quit.load(std::memory_order_acquire)) {
        say(fmt::format("{}: {}; asking for new links", folder.string(), result.error().display()));
        result = jobs_.upload(u_, folder);
      }
      u_.update_status([](UploaderState& s) { s.step.reset(); });
      if (result || result.error().refused) retries_.erase(folder);
      const std::string name = folder_name(folder);
      const bool holding = u_.hold.load(std::memory_order_acquire);
      if (!result && (!result.error().refused || holding)) {
        if (holding || u_.quit.load(std::memory_order_acquire)) break;
        if (!present(folder)) {
          // Removed while it was on the list: nothing is left to send, and nothing failed.
          say(fmt::format("{} was removed before it was sent", name));
          retries_.erase(folder);
          u_.update_status([](UploaderState& s) { s.queued -= std::min<std::uint64_t>(s.queued, 1); });
          continue;
        }
        const std::string text = result.error().display();
        u_.update_status([&](UploaderState& s) { s.last_error = text; });
        if (result.error().error.kind == CloudError::Kind::kSignInInvalid) {
          say(fmt::format("couldn't send {}: {}; waiting for a sign-in", name, text));
          return Ending::kWaitSignIn;
        }
        const Retry entry = note_failure(u_, retries_, folder);
        const auto now = u_.clock->wall_now();
        const auto left = entry.retry_at > now ? std::chrono::duration_cast<seconds>(entry.retry_at - now).count() : 0;
        say(fmt::format("couldn't send {}: {}; trying it again in {} s, the others meanwhile", name, text, left));
        if (rec) held.insert(*rec);
        continue;
      }
      progress = true;
      if (!result) {
        refused(folder, name, result.error());
      } else if (result->kind == UploadOutcome::Kind::kSent) {
        if (recording_kind(folder) == RecordingKind::kCollect) note_log_error(name, Log::mark_sent(u_.root, name));
        u_.update_status([](UploaderState& s) {
          ++s.sent_count;
          s.last_error.reset();
          s.queued -= std::min<std::uint64_t>(s.queued, 1);
        });
      } else if (result->kind == UploadOutcome::Kind::kKeptNone) {
        const KeptNone notice = result->kept_none.value_or(KeptNone{});
        say(fmt::format("{} isn't sent: {}", notice.recording, notice.reason));
        u_.update_status([&](UploaderState& s) {
          s.last_kept_none = notice;
          ++s.kept_none_count;
          s.queued -= std::min<std::uint64_t>(s.queued, 1);
        });
      } else {
        u_.update_status([](UploaderState& s) { s.queued -= std::min<std::uint64_t>(s.queued, 1); });
      }
    }
    return progress ? Ending::kProgress : Ending::kNone;
  }

  void refused(const fs::path& folder, const std::string& name, const UploadError& error) {
    say(fmt::format("the cloud refused {}: {}", name, error.display()));
    const std::string message = collect_message(error.error);
    if (recording_kind(folder) == RecordingKind::kCollect) {
      note_log_error(name, Log::set_state(u_.root, name, LogState::kRefused, message));
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    u_.update_status([&](UploaderState& s) {
      s.last_refused = Refused{name, message};
      ++s.refused_count;
      s.last_error.reset();
      s.queued -= std::min<std::uint64_t>(s.queued, 1);
    });
  }

  std::shared_ptr<Uploader> keep_;
  Uploader& u_;
  const UploaderJobs& jobs_;
  Retries retries_;
  std::uint64_t listed_after_ = 0;  // the hold count when this pass listed the root
  std::chrono::steady_clock::time_point last_battery_;
  bool battery_low_ = false;
};

}  // namespace

Retry note_failure(const Uploader& uploader, Retries& retries, const fs::path& folder) {
  const auto it = retries.find(folder);
  const std::uint64_t n = it == retries.end() ? 0 : it->second.count;
  const seconds delay = uploader.backoff.empty()
                            ? seconds(60)
                            : uploader.backoff[std::min<std::uint64_t>(n, uploader.backoff.size() - 1)];
  Retry entry{n + 1, uploader.clock->wall_now() + delay};
  retries[folder] = entry;
  return entry;
}

void upload_worker(const std::shared_ptr<Uploader>& uploader, const UploaderJobs& jobs) {
  Worker(uploader, jobs).run();
}

UploaderHold::UploaderHold(Uploader& uploader) : uploader_(uploader) {
  uploader_.hold.store(true);
  busy_ = std::unique_lock(uploader_.busy);
  uploader_.set_status(std::string(kPausedByApp));
}

UploaderHold::~UploaderHold() {
  // Counted before `busy` goes, so that the worker sees it as soon as it may go on.
  uploader_.holds.fetch_add(1);
  uploader_.hold.store(false);
  uploader_.set_status(std::nullopt);
  busy_.unlock();
  uploader_.wake();
}

std::shared_ptr<UploaderHandle> UploaderHandle::start(std::shared_ptr<Uploader> uploader, UploaderJobs jobs) {
  std::shared_ptr<UploaderHandle> handle(new UploaderHandle(uploader));
  try {
    handle->worker_ =
        core::start_named_thread("vz-uploader", [uploader = std::move(uploader), jobs = std::move(jobs)](
                                                    std::stop_token) mutable { upload_worker(uploader, jobs); });
  } catch (const std::system_error& e) {
    throw std::system_error(e.code(), "spawn uploader thread");
  }
  return handle;
}

UploaderHandle::~UploaderHandle() { shutdown(); }

void UploaderHandle::shutdown() {
  uploader_->quit.store(true);
  uploader_->hold.store(true);
  uploader_->wake();
  std::optional<std::jthread> worker;
  {
    std::lock_guard lock(worker_join_);
    worker.swap(worker_);
  }
  if (worker && worker->joinable()) worker->join();
}

}  // namespace vz::collect
