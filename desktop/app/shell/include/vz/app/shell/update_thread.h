#pragma once
// The update thread: once an hour (or at once when the early-updates switch changed) it asks the
// self-updater for a newer release on the chosen feed, lets it install one, records the installed
// version in update::Ready and rebuilds the tray menu so its restart row appears. Nothing reaches
// the page; every check ends in one log line. It takes the App lock only for short reads and never
// holds it across a check, a download or the menu rebuild.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vz/app/shell/update_ready.h"
#include "vz/updater/updater.h"

namespace vz::app {

struct App;

// What one check ends in: nothing newer (none), the version just installed, or the error text.
using UpdateAnswer = std::expected<std::optional<std::string>, std::string>;
// Checks the feed and installs a newer release unless its version equals `ready` (installed
// earlier in this run). Blocks.
using CheckAndInstall =
    std::function<UpdateAnswer(const std::string& feed_url, const std::optional<std::string>& ready)>;

struct UpdateThreadEnv {
  CheckAndInstall check_and_install;  // empty: the platform's self-updater
  std::function<std::chrono::system_clock::time_point()> wall_now = [] { return std::chrono::system_clock::now(); };
  std::function<void(std::chrono::seconds)> sleep;  // empty: a monotonic sleep
  // Asked after each pass; false ends the thread (tests). The product's thread never ends this way.
  std::function<bool()> another_pass = [] { return true; };
};

inline constexpr std::chrono::seconds kUpdateCheckEvery{3600};
inline constexpr std::chrono::seconds kUpdatePassEvery{30};

// Raised by `set_early_updates` after a successful push; the update thread takes it at its next
// pass and checks at once.
void raise_update_check_now() noexcept;
bool take_update_check_now() noexcept;

// The product's check on this system's self-updater, for the running program.
UpdateAnswer check_and_install(const std::string& feed_url, const std::optional<std::string>& ready);
// The check on a given updater: nothing newer, the same version as `ready` (nothing fetched), or
// the installed version; any error of building, checking or installing is the answer.
UpdateAnswer check_and_install_with(std::expected<vz::updater::Updater, std::string> updater,
                                    const std::optional<std::string>& ready);

// base + "/app/" + "nightly.json" (early updates) or "latest.json"; none when libcurl can't parse
// the result as a URL.
std::optional<std::string> update_feed_url(const std::string& base_url, bool early_updates);

// The thread's body. Returns only when the feed's address can't be parsed (silently) or when
// env.another_pass says so.
void update_thread(const std::shared_ptr<App>& app, const std::shared_ptr<update::Ready>& ready,
                   const std::string& base_url, UpdateThreadEnv env = {});

}  // namespace vz::app
