// The update thread's check on this system's self-updater: the release feed read, and a newer
// release installed into the per-user install the program runs from.
#include "vz/app/shell/update_thread.h"

#include "vz/shell/app_context.h"
#include "vz/shell/single_instance.h"
#include "vz/updater/updater.h"

namespace vz::app {

UpdateAnswer check_and_install_with(std::expected<vz::updater::Updater, std::string> updater,
                                    const std::optional<std::string>& ready) {
  if (!updater) return std::unexpected(updater.error());
  auto offered = updater->check();
  if (!offered) return std::unexpected(offered.error());
  if (!*offered) return std::optional<std::string>();
  const vz::updater::Release& release = **offered;
  // An update installed earlier in this run is not fetched again.
  if (ready && *ready == release.version) return std::optional<std::string>();
  if (auto installed = updater->download_and_install(release); !installed) return std::unexpected(installed.error());
  return std::optional<std::string>(release.version);
}

vz::updater::UpdaterSettings running_updater_settings() {
  static const vz::shell::AppContext context = vz::shell::build_app_context();
  vz::updater::UpdaterSettings settings;
  settings.pubkey = context.updater.pubkey;
  settings.running_version = context.version;
  settings.executable = vz::shell::own_executable();
  settings.layout = vz::updater::InstallLayout::detect(settings.executable);
  return settings;
}

UpdateAnswer check_and_install(const std::string& feed_url, const std::optional<std::string>& ready) {
  // The feed comes from the service's base address; the context's endpoint list is not read.
  return check_and_install_with(vz::updater::Updater::build(running_updater_settings(), feed_url), ready);
}

}  // namespace vz::app
