#pragma once
// A fake per-user install (version 1.0.0 with a script as its program) and a TLS stub serving
// release descriptions and signed archives, for whole updates.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "update_fixtures.h"
#include "vz/test/stub_server.h"
#include "vz/updater/updater.h"

namespace vz::updater::test {

class UpdateWorld {
 public:
  explicit UpdateWorld(std::string running = "1.0.0");

  // Publishes `version` on `feed` ("latest.json" or "nightly.json"): its archive at
  // /files/<version>.tar.gz, signed with `signer` (ours by default).
  void publish(const std::string& feed, const std::string& version, const std::vector<Entry>& entries,
               const MinisignKey* signer = nullptr);
  // Stops serving `path` (404 from then on).
  void withdraw(const std::string& path);
  // Serves this exact text as `feed`.
  void serve_feed(const std::string& feed, const std::string& text);

  UpdaterSettings settings() const;
  std::expected<Updater, std::string> updater(const std::string& feed = "latest.json") const;
  std::string feed_url(const std::string& feed) const { return server.url("/app/" + feed); }
  std::filesystem::path current_target() const;
  int archive_gets() const;

  vz::test::TempDir dir;
  std::filesystem::path root;
  std::filesystem::path executable;
  std::filesystem::path ca_file;
  std::string running;
  MinisignKey key;
  vz::test::StubServer server{vz::test::StubServer::Scheme::https_self_signed};

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> files_;  // path -> body
};

}  // namespace vz::updater::test
