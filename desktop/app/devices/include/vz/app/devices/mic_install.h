#pragma once
// The virtual microphone's driver: the program carries its own build of it in its resources and
// keeps the user's installed copy equal to it. The setup step compares the two once; the
// microphone worker then installs the carried one at a moment when that can't disturb a call.
//
// Layout (per user, no elevation):
//   carried    <resources>/VesmorMicrophone.driver/Contents/{Info.plist, payload}
//   installed  the folder that the marked line of $XDG_CONFIG_HOME/alsa/asoundrc names: one install
//              for the account, which every copy of the program uses whatever its data folder; the
//              first install, and one whose named driver is gone, goes into this copy's
//              $XDG_DATA_HOME/vesmor/VesmorMicrophone.driver (core::installed_mic_driver_dir)
//   installer  <resources>/mic/install.sh <carried bundle> <allowed writer>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vz::app {

inline constexpr std::string_view kMicDriverIdentifier = "com.vesmor.desktop.mic";
inline constexpr std::string_view kMicDriverBundle = "VesmorMicrophone.driver";

// The identity of one driver bundle, and of the program its broker lets write the ring.
struct DriverInfo {
  std::string version;              // CFBundleShortVersionString
  std::optional<std::string> hash;  // VZDriverHash, the build's hash over the payload
  // The allowed writer: for the installed driver the one its broker's unit names, for the program's
  // carried one the program itself (its resolved path). None: not known, not compared.
  std::optional<std::string> writer;
  bool operator==(const DriverInfo&) const = default;
};

// The identity in <bundle>/Contents/Info.plist; none when the file can't be read, its identifier
// is not exactly ours or it has no version.
std::optional<DriverInfo> driver_info(const std::filesystem::path& bundle);

// The driver carried in `resources`, with its identity; none when there is no valid one.
std::optional<std::pair<std::filesystem::path, DriverInfo>> carried_driver(const std::filesystem::path& resources);
// The same for this program's resource folder, with this program as the writer.
std::optional<std::pair<std::filesystem::path, DriverInfo>> carried_driver();
// The identity of the user's installed driver, with the writer its broker's unit names; none when
// the account's configuration names no driver, or the named one is missing or unreadable.
std::optional<DriverInfo> installed_driver();

// The driver folder that our marked line in an asoundrc's text names; none without such a line.
std::optional<std::filesystem::path> named_mic_driver(std::string_view asoundrc);

// The account's driver as its ALSA configuration names it.
struct AccountDriver {
  std::filesystem::path asoundrc;              // the configuration file read
  std::optional<std::filesystem::path> named;  // the folder it names; none without our line
  bool there = false;                          // `named` holds a driver's identity and definition
};
AccountDriver account_mic_driver();
// What is wrong with the account's driver, for the log: a named driver that isn't there.
std::optional<std::string> mic_driver_problem(const AccountDriver& driver);

// The allowed writer on the broker unit's command line ("--writer PATH"); none without one.
std::optional<std::string> unit_writer(std::string_view unit);

// How an install attempt ended.
struct InstallOutcome {
  std::optional<std::string> failure;  // none: done
  static InstallOutcome done() { return {}; }
  static InstallOutcome failed(std::string text) { return InstallOutcome{std::move(text)}; }
  bool operator==(const InstallOutcome&) const = default;
};
// Done, or Failed("...") with the text quoted and escaped.
std::string debug_form(const InstallOutcome& outcome);

// Runs `/bin/bash <script> <bundle> <writer>` and waits for it: exit 0 is done, anything else
// a failure with the script's standard error (capped, made valid UTF-8).
InstallOutcome run_install_script(const std::filesystem::path& script, const std::filesystem::path& bundle,
                                  const std::filesystem::path& writer);

// What the install step asks outside itself; the product's answers come from product_mic_install_ports.
struct MicInstallPorts {
  std::function<bool()> pending;        // the driver-needs-installing flag, read
  std::function<void()> clear_pending;  // ... and cleared
  std::function<bool()> window_focused;
  std::function<bool()> another_app_capturing;
  std::function<std::optional<DriverInfo>()> installed;
  std::function<std::optional<std::pair<std::filesystem::path, DriverInfo>>()> carried;
  // Installs the carried bundle at the given path.
  std::function<InstallOutcome(const std::filesystem::path& bundle)> install;
  // What is wrong with the installed driver, told once at the worker's first pass; may be empty.
  std::function<std::optional<std::string>()> problem;
};

// The worker's install step, at the start of every pass: once every precondition holds (the flag
// is set, the main window has the focus, no program reads the virtual microphone, no other
// program captures audio) it clears the flag and installs the carried driver unless the installed
// one already equals it. The outcome of an attempt, or none when nothing was attempted.
std::optional<InstallOutcome> mic_install_step(const MicInstallPorts& ports, bool virtual_mic_reading);

// The product's ports; `window_focused` reads the App's focus flag.
MicInstallPorts product_mic_install_ports(std::function<bool()> window_focused);

}  // namespace vz::app
