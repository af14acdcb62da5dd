#include "vz/camext/systemd_manager.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "vz/core/atomic_write.h"
#include "vz/core/files.h"
#include "vz/core/utf8_text.h"
#include "vz/core/paths.h"
#include "vz/core/plist.h"
#include "vz/core/process.h"
#include "vz/core/systemd_word.h"

namespace vz::camext {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxUnitBytes = 64 * 1024;
constexpr std::size_t kMaxPlistBytes = 256 * 1024;
constexpr std::size_t kMaxOutputBytes = 64 * 1024;
constexpr std::size_t kMaxStderrShown = 1000;

bool plain_word(std::string_view text) {
  return !text.empty() && std::none_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F;
  });
}

ExtensionError our_error(std::int64_t code, std::string description) {
  return ExtensionError{std::string(kErrorDomain), code, std::move(description)};
}

// One `systemctl --user` call: its standard output, or the error that fails the request.
std::expected<std::string, ExtensionError> systemctl(const SystemdOptions& options, std::vector<std::string> args,
                                                     bool any_exit = false) {
  std::string shown = "systemctl";
  for (const std::string& arg : args) shown += " " + arg;
  std::vector<std::string> argv{options.systemctl, "--user"};
  argv.insert(argv.end(), args.begin(), args.end());
  core::CaptureLimits limits;
  limits.max_output_bytes = kMaxOutputBytes;
  limits.time_limit = options.timeout;
  auto ran = core::run_capture(argv, {}, limits);
  if (!ran) return std::unexpected(our_error(error_code::kUnknown, shown + ": " + ran.error().detail));
  if (!any_exit && !ran->status.success()) {
    std::string err(core::trim_space(ran->err));
    if (err.size() > kMaxStderrShown) err.resize(kMaxStderrShown);
    const std::string exit = ran->status.signal != 0 ? "signal " + std::to_string(ran->status.signal)
                                                     : "exit " + std::to_string(ran->status.code);
    return std::unexpected(our_error(error_code::kUnknown, shown + ": " + exit + ": " + core::lossy_utf8(err)));
  }
  return std::move(ran->out);
}

}  // namespace

std::optional<ExtensionVersions> embedded_versions(const fs::path& info_plist) {
  auto text = core::read_file_capped(info_plist, kMaxPlistBytes);
  if (!text) return std::nullopt;
  auto short_version = core::plist_string(*text, "CFBundleShortVersionString");
  auto bundle_version = core::plist_string(*text, "CFBundleVersion");
  if (!short_version || !bundle_version || !plain_word(*short_version) || !plain_word(*bundle_version)) {
    return std::nullopt;
  }
  return ExtensionVersions{*short_version, *bundle_version};
}

std::expected<std::string, std::string> camera_command(const fs::path& camera, const fs::path& feeder) {
  auto command = systemd_quote(camera.string());
  if (!command) return command;
  if (feeder.empty()) return command;
  auto feeder_word = systemd_quote(feeder.string());
  if (!feeder_word) return feeder_word;
  return *command + " --feeder " + *feeder_word;
}

std::string unit_text(std::string_view unit_template, std::string_view exec, const ExtensionVersions& versions) {
  std::string out;
  std::size_t at = 0;
  while (at < unit_template.size()) {
    std::size_t end = unit_template.find('\n', at);
    if (end == std::string_view::npos) end = unit_template.size();
    const std::string_view line = unit_template.substr(at, end - at);
    at = end + 1;
    if (line.starts_with("#") || line.starts_with(";") || line.starts_with(kVersionKey)) continue;
    if (line.starts_with("ExecStart=")) {
      out += "ExecStart=" + std::string(exec) + "\n";
      out += std::string(kVersionKey) + versions.short_version + " " + versions.bundle_version + "\n";
      continue;
    }
    out += std::string(line) + "\n";
  }
  return out;
}

ExtensionVersions unit_versions(std::string_view unit) {
  std::size_t at = 0;
  while (at < unit.size()) {
    std::size_t end = unit.find('\n', at);
    if (end == std::string_view::npos) end = unit.size();
    std::string_view line = unit.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with(kVersionKey)) continue;
    line.remove_prefix(kVersionKey.size());
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return {};
    return ExtensionVersions{std::string(core::trim_space(line.substr(0, space))),
                             std::string(core::trim_space(line.substr(space + 1)))};
  }
  return {};
}

void SystemdManager::submit(RequestKind kind, const std::string&, std::shared_ptr<RequestDelegate> delegate,
                            Post post) {
  post([this, kind, delegate] {
    switch (kind) {
      case RequestKind::kActivation: return activate(*delegate);
      case RequestKind::kDeactivation: return deactivate(*delegate);
      case RequestKind::kProperties: return properties(*delegate);
    }
  });
}

namespace {

fs::path unit_path(const SystemdOptions& options) { return options.unit_dir / kUnitName; }

// The unit we wrote, when there is one.
std::optional<std::string> read_unit(const SystemdOptions& options) {
  auto text = core::read_file_capped(unit_path(options), kMaxUnitBytes);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::expected<bool, ExtensionError> is_enabled(const SystemdOptions& options) {
  auto answer = systemctl(options, {"is-enabled", std::string(kUnitName)}, true);
  if (!answer) return std::unexpected(answer.error());
  return core::trim_space(*answer) == "enabled";
}

// The versions the unit records, as far as it is ours: a unit that runs another camera or lets
// another app feed it is another build, whatever its version line says.
ExtensionVersions recorded_versions(const SystemdOptions& options, std::string_view unit) {
  const auto command = camera_command(options.camera_executable, options.feeder);
  if (!command || core::unit_exec_start(unit) != *command) return {};
  return unit_versions(unit);
}

std::expected<void, ExtensionError> write_unit(const SystemdOptions& options, const ExtensionVersions& versions) {
  auto exec = camera_command(options.camera_executable, options.feeder);
  if (!exec) return std::unexpected(our_error(error_code::kValidationFailed, exec.error()));
  std::error_code ec;
  fs::create_directories(options.unit_dir, ec);
  if (ec) return std::unexpected(our_error(error_code::kUnknown, options.unit_dir.string() + ": " + ec.message()));
  auto written =
      core::write_atomic(unit_path(options), unit_text(camera_unit_template(), *exec, versions), 0644, false);
  if (!written) {
    return std::unexpected(
        our_error(error_code::kUnknown, unit_path(options).string() + ": " + written.error().message()));
  }
  return {};
}

}  // namespace

void SystemdManager::activate(RequestDelegate& delegate) {
  if (!options_.in_installed_place) {
    return delegate.failed(
        our_error(error_code::kUnsupportedParentLocation, "Vesmor doesn't run from its installed place (" +
                                                              options_.camera_executable.parent_path().string() + ")"));
  }
  const ExtensionVersions own = embedded_versions(options_.info_plist).value_or(ExtensionVersions{});
  auto enabled = is_enabled(options_);
  if (!enabled) return delegate.failed(enabled.error());
  if (*enabled) {
    const std::optional<std::string> unit = read_unit(options_);
    const ExtensionVersions existing = unit ? recorded_versions(options_, *unit) : ExtensionVersions{};
    if (delegate.replacement(existing, own) == ReplacementAnswer::kCancel) {
      return delegate.failed(our_error(error_code::kRequestCanceled, "the installed camera is kept"));
    }
  }
  if (auto written = write_unit(options_, own); !written) return delegate.failed(written.error());
  if (auto reloaded = systemctl(options_, {"daemon-reload"}); !reloaded) return delegate.failed(reloaded.error());
  auto started = *enabled ? systemctl(options_, {"restart", std::string(kUnitName)})
                          : systemctl(options_, {"enable", "--now", std::string(kUnitName)});
  if (!started) return delegate.failed(started.error());
  delegate.finished(kCompleted);
}

void SystemdManager::deactivate(RequestDelegate& delegate) {
  std::error_code ec;
  if (!fs::exists(unit_path(options_), ec)) {
    return delegate.failed(our_error(error_code::kExtensionNotFound, "no " + std::string(kUnitName)));
  }
  if (auto stopped = systemctl(options_, {"disable", "--now", std::string(kUnitName)}); !stopped) {
    return delegate.failed(stopped.error());
  }
  fs::remove(unit_path(options_), ec);
  if (ec) return delegate.failed(our_error(error_code::kUnknown, unit_path(options_).string() + ": " + ec.message()));
  if (auto reloaded = systemctl(options_, {"daemon-reload"}); !reloaded) return delegate.failed(reloaded.error());
  delegate.finished(kCompleted);
}

void SystemdManager::properties(RequestDelegate& delegate) {
  auto enabled = is_enabled(options_);
  if (!enabled) return delegate.failed(enabled.error());
  const std::optional<std::string> unit = read_unit(options_);
  std::vector<ExtensionRecord> records;
  if (unit || *enabled) {
    ExtensionRecord record;
    record.enabled = *enabled;
    if (unit) record.versions = recorded_versions(options_, *unit);
    records.push_back(record);
  }
  delegate.found(records);
}

std::expected<SystemdOptions, std::string> product_systemd_options(const fs::path& camera_program,
                                                                   const fs::path& resources, const fs::path& feeder,
                                                                   bool in_installed_place) {
  auto config = core::config_home();
  if (!config) return std::unexpected(config.error().detail);
  SystemdOptions options;
  options.unit_dir = *config / "systemd" / "user";
  options.camera_executable = camera_program;
  options.feeder = feeder;
  options.info_plist = resources / "camera" / "Info.plist";
  options.in_installed_place = in_installed_place;
  return options;
}

}  // namespace vz::camext
