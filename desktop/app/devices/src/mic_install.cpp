// The virtual microphone's driver: its identity, the carried and installed copies, and the
// worker's install step.
#include "vz/app/devices/mic_install.h"

#include <chrono>

#include "vz/app/devices/setup_checks.h"
#include "vz/app/devices/voice_services.h"
#include "vz/core/files.h"
#include "vz/core/paths.h"
#include "vz/core/plist.h"
#include "vz/core/process.h"
#include "vz/core/systemd_word.h"
#include "vz/core/utf8_text.h"

namespace vz::app {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxPlistBytes = 256 * 1024;
constexpr std::size_t kMaxScriptOutput = 1024 * 1024;
constexpr std::size_t kMaxFailureShown = 2000;
constexpr std::chrono::minutes kScriptTimeLimit{2};
constexpr std::size_t kMaxUnitBytes = 64 * 1024;
constexpr std::string_view kBrokerUnit = "vesmor-mic-broker.service";

// This program as the ring's writer: the resolved path the kernel reports for its processes.
std::optional<fs::path> own_writer() {
  auto exe = core::running_executable();
  if (!exe) return std::nullopt;
  return *exe;
}

}  // namespace

std::optional<DriverInfo> driver_info(const fs::path& bundle) {
  auto text = core::read_file_capped(bundle / "Contents" / "Info.plist", kMaxPlistBytes);
  if (!text) return std::nullopt;
  if (core::plist_string(*text, "CFBundleIdentifier") != kMicDriverIdentifier) return std::nullopt;
  auto version = core::plist_string(*text, "CFBundleShortVersionString");
  if (!version) return std::nullopt;
  return DriverInfo{std::move(*version), core::plist_string(*text, "VZDriverHash")};
}

std::optional<std::pair<fs::path, DriverInfo>> carried_driver(const fs::path& resources) {
  fs::path bundle = resources / kMicDriverBundle;
  auto info = driver_info(bundle);
  if (!info) return std::nullopt;
  return std::pair(std::move(bundle), std::move(*info));
}

std::optional<std::pair<fs::path, DriverInfo>> carried_driver() {
  auto resources = core::resource_dir();
  if (!resources) return std::nullopt;
  auto carried = carried_driver(*resources);
  if (carried) {
    if (auto writer = own_writer()) carried->second.writer = writer->string();
  }
  return carried;
}

std::optional<std::string> unit_writer(std::string_view unit) {
  const std::optional<std::string> command = core::unit_exec_start(unit);
  if (!command) return std::nullopt;
  return core::systemd_option_value(*command, "--writer");
}

std::optional<DriverInfo> installed_driver() {
  auto installed = core::installed_mic_driver_dir();
  if (!installed) return std::nullopt;
  auto info = driver_info(*installed);
  if (!info) return std::nullopt;
  // An installed driver whose broker serves another program (or whose unit is gone) is not ours.
  info->writer = "";
  if (auto config = core::config_home()) {
    if (auto unit = core::read_file_capped(*config / "systemd" / "user" / kBrokerUnit, kMaxUnitBytes)) {
      info->writer = unit_writer(*unit).value_or("");
    }
  }
  return info;
}

std::string debug_form(const InstallOutcome& outcome) {
  if (!outcome.failure) return "Done";
  return "Failed(" + core::debug_quoted(*outcome.failure) + ")";
}

InstallOutcome run_install_script(const fs::path& script, const fs::path& bundle, const fs::path& writer) {
  core::CaptureLimits limits;
  limits.max_output_bytes = kMaxScriptOutput;
  limits.time_limit = kScriptTimeLimit;
  auto ran = core::run_capture({"/bin/bash", script.string(), bundle.string(), writer.string()}, {}, limits);
  if (!ran) return InstallOutcome::failed(ran.error().detail);
  if (ran->status.success()) return InstallOutcome::done();
  std::string err(core::trim_space(ran->err));
  if (err.size() > kMaxFailureShown) err.resize(kMaxFailureShown);
  if (err.empty()) {
    err = ran->status.signal != 0 ? "install.sh: signal " + std::to_string(ran->status.signal)
                                  : "install.sh: exit " + std::to_string(ran->status.code);
  }
  return InstallOutcome::failed(core::lossy_utf8(err));
}

std::optional<InstallOutcome> mic_install_step(const MicInstallPorts& ports, bool virtual_mic_reading) {
  if (!ports.pending || !ports.pending()) return std::nullopt;
  if (!ports.window_focused() || virtual_mic_reading || ports.another_app_capturing()) return std::nullopt;
  // One attempt per pending flag: a failure waits for the next start.
  ports.clear_pending();
  auto carried = ports.carried();
  if (!carried) return std::nullopt;
  if (!driver_needs_install(carried->second, ports.installed())) return std::nullopt;
  return ports.install(carried->first);
}

MicInstallPorts product_mic_install_ports(std::function<bool()> window_focused) {
  MicInstallPorts ports;
  ports.pending = [] { return driver_install_pending(); };
  ports.clear_pending = [] { (void)take_driver_needs_install(); };
  ports.window_focused = std::move(window_focused);
  ports.another_app_capturing = [] { return audio_input_devices(); };
  ports.installed = [] { return installed_driver(); };
  ports.carried = [] { return carried_driver(); };
  ports.install = [](const fs::path& bundle) {
    auto resources = core::resource_dir();
    std::error_code ec;
    if (!resources || !fs::is_regular_file(*resources / "mic" / "install.sh", ec) || !fs::is_directory(bundle, ec)) {
      return InstallOutcome::failed("this build has no Vesmor Microphone");
    }
    // The broker lets exactly this program write the ring.
    const std::optional<fs::path> writer = own_writer();
    if (!writer) return InstallOutcome::failed("can't find this program's own path");
    return run_install_script(*resources / "mic" / "install.sh", bundle, *writer);
  };
  return ports;
}

}  // namespace vz::app
