#include "update_server.h"

#include <sys/stat.h>

namespace vz::updater::test {

namespace fs = std::filesystem;

UpdateWorld::UpdateWorld(std::string running_version) : running(std::move(running_version)) {
  root = dir.path() / "vesmor" / "app";
  fs::create_directories(root / running / "bin");
  executable = root / running / "bin" / "vesmor";
  write_file(executable, "#!/bin/sh\necho " + running + "\n");
  ::chmod(executable.c_str(), 0755);
  fs::create_directory_symlink(running, root / "current");
  ca_file = dir.path() / "ca.pem";
  write_file(ca_file, server.certificate_pem());
  server.on("GET", "/(app|files)/.*", [this](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex_);
    auto found = files_.find(request.path);
    if (found == files_.end()) {
      response.status = 404;
      return;
    }
    response.set_content(found->second, request.path.ends_with(".json") ? "application/json" : "application/gzip");
  });
}

void UpdateWorld::publish(const std::string& feed, const std::string& version, const std::vector<Entry>& entries,
                          const MinisignKey* signer) {
  const fs::path archive = dir.path() / (version + ".tar.gz");
  write_archive(archive, entries);
  const std::string signature = (signer ? *signer : key).sign(archive, "vesmor " + version);
  std::lock_guard lock(mutex_);
  files_["/files/" + version + ".tar.gz"] = read_file(archive);
  files_["/app/" + feed] =
      R"({"version": ")" + version + R"(", "platforms": {")" + UpdaterSettings::default_platform() + R"(": {"url": ")" +
      server.url("/files/" + version + ".tar.gz") + R"(", "signature": ")" + base64(signature) + "\"}}}";
}

void UpdateWorld::withdraw(const std::string& path) {
  std::lock_guard lock(mutex_);
  files_.erase(path);
}

void UpdateWorld::serve_feed(const std::string& feed, const std::string& text) {
  std::lock_guard lock(mutex_);
  files_["/app/" + feed] = text;
}

UpdaterSettings UpdateWorld::settings() const {
  UpdaterSettings settings;
  settings.pubkey = key.setting();
  settings.running_version = running;
  settings.executable = executable;
  settings.layout = InstallLayout::detect(executable);
  return settings;
}

std::expected<Updater, std::string> UpdateWorld::updater(const std::string& feed) const {
  return Updater::build_for_tests(settings(), feed_url(feed), ca_file);
}

fs::path UpdateWorld::current_target() const { return fs::read_symlink(root / "current"); }

int UpdateWorld::archive_gets() const {
  int count = 0;
  for (const auto& request : server.requests()) {
    if (request.path.starts_with("/files/")) ++count;
  }
  return count;
}

}  // namespace vz::updater::test
