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
constexpr std::size_t kMaxAsoundrcBytes = 1024 * 1024;
constexpr std::string_view kAlsaDefinition = "Contents/alsa/asound-vesmor.conf";

// Our marked asoundrc line in its two forms, around the ALSA definition's path: the load hook
// that passes over a missing file, and the plain include of earlier installs.
struct LineForm {
  std::string_view open, close;
};
constexpr LineForm kLineForms[] = {
    {R"(@hooks [ { func load files [ ")", R"(" ] errors false } ] # Vesmor Microphone)"},
    {"<", "> # Vesmor Microphone"},
};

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

std::optional<fs::path> named_mic_driver(std::string_view asoundrc) {
  for (std::string_view rest = asoundrc; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    for (const LineForm& form : kLineForms) {
      if (line.size() < form.open.size() + form.close.size() || !line.starts_with(form.open) ||
          !line.ends_with(form.close))
        continue;
      const std::string_view path = line.substr(form.open.size(), line.size() - form.open.size() - form.close.size());
      // The install script looks no further than the first of our lines that names a definition.
      const std::string suffix = "/" + std::string(kAlsaDefinition);
      if (path.starts_with('/') && path.ends_with(suffix)) return fs::path(path.substr(0, path.size() - suffix.size()));
    }
  }
  return std::nullopt;
}

AccountDriver account_mic_driver() {
  AccountDriver driver;
  auto config = core::config_home();
  if (!config) return driver;
  driver.asoundrc = *config / "alsa" / "asoundrc";
  auto text = core::read_file_capped(driver.asoundrc, kMaxAsoundrcBytes);
  if (!text) return driver;
  driver.named = named_mic_driver(*text);
  std::error_code ec;
  driver.there = driver.named && driver_info(*driver.named) && fs::is_regular_file(*driver.named / kAlsaDefinition, ec);
  return driver;
}

std::optional<std::string> mic_driver_problem(const AccountDriver& driver) {
  if (!driver.named || driver.there) return std::nullopt;
  return "the driver that " + driver.asoundrc.string() + " names isn't there (" + driver.named->string() +
         "): the installed Vesmor installs it again";
}

std::optional<DriverInfo> installed_driver() {
  const AccountDriver account = account_mic_driver();
  if (!account.there) return std::nullopt;
  auto info = driver_info(*account.named);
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
  ports.problem = [] { return mic_driver_problem(account_mic_driver()); };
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
