#pragma once
// The call time ledger, calltime.json in the recordings root: per local day, the seconds of
// recorded calls that show the face, by place, light class and head-pose cell. Each finished
// recording is counted once (the marker calltime.done in its folder); the ledger keeps today and
// the 27 days before it.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace vz::collect {

struct Track;

struct CallTimeEntry {
  std::optional<std::string> place;  // the matched place id; none sorts first
  std::string light;                 // "dark_room", "behind", "even"
  std::string cell;                  // "front", "left", "right", "up", "down"
  double s = 0;                      // seconds, three decimals
  bool operator==(const CallTimeEntry&) const = default;
};

struct CallTime {
  std::uint32_t version = 1;
  std::map<std::string, std::vector<CallTimeEntry>> days;  // "%Y-%m-%d" -> entries

  // Reads root/calltime.json and prunes it for `today`. Missing or unreadable: an empty ledger.
  // A file that doesn't parse is logged ("...; starting over"), kept aside as
  // calltime.json.rejected, and read as empty.
  static CallTime load(const std::filesystem::path& root, std::chrono::year_month_day today);
  // As load, for readers that never write the ledger: a broken file is logged and left where it is.
  static CallTime read(const std::filesystem::path& root, std::chrono::year_month_day today);
  // Drops days whose key is no "%Y-%m-%d" date or that lie more than 27 days before today.
  void prune(std::chrono::year_month_day today);
  // The file's bytes: two-space pretty JSON.
  std::string save() const;
};

// Held by every writer of calltime.json from its load to the end of its write, so that two
// writers (the uploader's update, a place deletion) can't lose each other's change.
std::mutex& calltime_lock();

// The local date of a time point.
std::chrono::year_month_day local_date(std::chrono::system_clock::time_point when);

// Counts a finished recording into the ledger once: true when counted, false when already
// counted, recorded in the app ("from": "app") or without a readable track; an I/O error when the
// marker or the ledger couldn't be written.
[[nodiscard]] std::expected<bool, std::error_code> update_calltime(
    const std::filesystem::path& root, const std::filesystem::path& folder,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace vz::collect
