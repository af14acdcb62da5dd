#include "vz/updater/updater.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "archive_writer.h"
#include "vz/core/http.h"
#include "vz/core/unique_fd.h"
#include "vz/updater/extract.h"

namespace vz::updater {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxRedirects = 5;

std::string errno_text() { return std::strerror(errno); }

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// Entries that an interrupted install left behind.
void remove_leftovers(const fs::path& root) {
  std::error_code ec;
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(".tmp-")) doomed.push_back(it->path());
  }
  for (const fs::path& path : doomed) remove_quietly(path);
}

std::expected<void, std::string> fsync_path(const fs::path& path) {
  const core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return std::unexpected("can't open " + path.string() + ": " + errno_text());
  if (::fsync(fd.get()) != 0) return std::unexpected("can't sync " + path.string() + ": " + errno_text());
  return {};
}

// Folders are written to the disk after their files, so a crash leaves whole entries.
std::expected<void, std::string> sync_folders(const fs::path& top) {
  std::error_code ec;
  std::vector<fs::path> folders{top};
  for (fs::recursive_directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) folders.push_back(it->path());
  }
  if (ec) return std::unexpected("can't list " + top.string() + ": " + ec.message());
  for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
    if (auto synced = fsync_path(*folder); !synced) return synced;
  }
  return {};
}

core::HttpRequest request_for(const std::string& url, const std::optional<fs::path>& ca_file) {
  core::HttpRequest request;
  request.url = url;
  request.https_only = true;
  request.max_redirects = kMaxRedirects;
  request.connect_timeout = std::chrono::seconds(15);
  request.headers_timeout = std::chrono::seconds(60);
  request.idle_timeout = std::chrono::seconds(60);
  request.ca_file = ca_file;
  return request;
}

// Streams the archive into `file`, hashing it as it arrives; the hashing and the writing run
// beside the transfer (ArchiveWriter). The file is created fresh (never through a link) and only we can
// read it.
std::expected<std::array<std::uint8_t, 64>, std::string> download(const std::string& url, const fs::path& file,
                                                                  std::uint64_t cap,
                                                                  const std::optional<fs::path>& ca_file) {
  auto stream = core::open_http_stream(request_for(url, ca_file));
  if (!stream) return std::unexpected("archive: " + stream.error().message);
  const long status = (*stream)->status();
  if (status < 200 || status > 299) return std::unexpected("archive: the server answered " + std::to_string(status));
  core::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected("can't write " + file.string() + ": " + errno_text());
  std::string failure;
  std::expected<std::array<std::uint8_t, 64>, std::string> hash = std::unexpected(std::string());
  {
    ArchiveWriter writer(fd.get(), file);
    std::uint64_t received = 0;
    bool ended = false;
    while (!ended && failure.empty()) {
      auto piece = writer.next();
      if (!piece) break;  // a write failed: finish() says why
      // Fill the piece before handing it over: fewer, larger hand-overs.
      while (piece->size < piece->bytes.size()) {
        auto got = (*stream)->read(piece->bytes.data() + piece->size, piece->bytes.size() - piece->size);
        if (!got) {
          failure = "archive: " + got.error().message;
          break;
        }
        if (*got == 0) {
          ended = true;
          break;
        }
        received += *got;
        if (received > cap) {
          failure = "archive: bigger than " + std::to_string(cap) + " bytes";
          break;
        }
        piece->size += *got;
      }
      if (failure.empty() && piece->size > 0) writer.put(std::move(*piece));
    }
    hash = writer.finish();
  }
  if (auto closed = fd.close(); !closed && failure.empty() && hash) {
    failure = "can't write " + file.string() + ": " + closed.error().message();
  }
  if (!failure.empty()) return std::unexpected(failure);
  return hash;
}

std::expected<void, std::string> require_program(const fs::path& folder) {
  const fs::path program = folder / "bin" / "vesmor";
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(program, ec);
  if (ec || !fs::is_regular_file(status) || (status.permissions() & fs::perms::owner_exec) == fs::perms::none) {
    return std::unexpected(std::string("the archive holds no executable bin/vesmor"));
  }
  return {};
}

// Points `current` at `version` in one step: a new link beside it, renamed over it.
std::expected<void, std::string> switch_current(const fs::path& root, const std::string& version) {
  const fs::path fresh = root / "current.new";
  remove_quietly(fresh);
  std::error_code ec;
  fs::create_directory_symlink(version, fresh, ec);
  if (ec) return std::unexpected("can't link " + fresh.string() + ": " + ec.message());
  fs::rename(fresh, root / "current", ec);
  if (ec) {
    remove_quietly(fresh);
    return std::unexpected("can't replace " + (root / "current").string() + ": " + ec.message());
  }
  return fsync_path(root);
}

// Removes version folders other than the new and the running one.
void prune_versions(const fs::path& root, const std::string& keep_new, const std::string& keep_running) {
  std::error_code ec;
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name == keep_new || name == keep_running || !parse_semver(name)) continue;
    if (it->is_symlink(ec) || !it->is_directory(ec)) continue;
    doomed.push_back(it->path());
  }
  for (const fs::path& path : doomed) remove_quietly(path);
}

}  // namespace

std::string UpdaterSettings::default_platform() { return VZ_UPDATER_PLATFORM; }

std::expected<Updater, std::string> Updater::build(UpdaterSettings settings, std::string feed_url) {
  if (!feed_url.starts_with("https://")) return std::unexpected(std::string("the update feed's address isn't https"));
  auto key = read_public_key_setting(settings.pubkey);
  if (!key) return std::unexpected(key.error());
  auto running = parse_semver(settings.running_version);
  if (!running) return std::unexpected("the running version " + settings.running_version + " isn't a semantic version");
  Updater updater;
  updater.settings_ = std::move(settings);
  updater.feed_url_ = std::move(feed_url);
  updater.key_ = *key;
  updater.running_ = std::move(*running);
  return updater;
}

std::expected<Updater, std::string> Updater::build_for_tests(UpdaterSettings settings, std::string feed_url,
                                                             fs::path ca_file) {
  auto updater = build(std::move(settings), std::move(feed_url));
  if (updater) updater->ca_file_ = std::move(ca_file);
  return updater;
}

std::expected<std::optional<Release>, std::string> Updater::check() const {
  core::HttpRequest request = request_for(feed_url_, ca_file_);
  request.max_body_bytes = settings_.max_feed_bytes;
  request.total_timeout = std::chrono::seconds(60);
  auto answer = core::http_request(request);
  if (!answer) return std::unexpected("feed: " + answer.error().message);
  if (answer->status < 200 || answer->status > 299) {
    return std::unexpected("feed: the server answered " + std::to_string(answer->status));
  }
  auto release = read_release(answer->body, settings_.platform);
  if (!release) return std::unexpected(release.error());
  if (!*release || compare_precedence((*release)->semver, running_) <= 0) return std::optional<Release>();
  return release;
}

std::expected<void, std::string> Updater::download_and_verify(const Release& release, const fs::path& file) const {
  auto signature = read_signature(release.signature_text);
  if (!signature) return std::unexpected(signature.error());
  auto hash = download(release.url, file, settings_.max_archive_bytes, ca_file_);
  if (!hash) return std::unexpected(hash.error());
  return verify_prehashed(key_, *signature, *hash);
}

std::expected<void, std::string> Updater::download_and_install(const Release& release) const {
  if (!settings_.layout) {
    return std::unexpected("this copy isn't a per-user install (" + settings_.executable.string() +
                           "), so it can't replace itself");
  }
  // The version names a folder: only a SemVer text newer than ours gets that far.
  auto version = parse_semver(release.version);
  if (!version || compare_precedence(*version, running_) <= 0 || release.version == settings_.layout->version) {
    return std::unexpected("version " + release.version + " is not newer than " + settings_.running_version);
  }
  if (auto signature = read_signature(release.signature_text); !signature) return std::unexpected(signature.error());

  const fs::path& root = settings_.layout->root;
  remove_leftovers(root);
  const fs::path download_file = root / (".download-" + release.version);
  const fs::path unpacked = root / (".tmp-" + release.version);
  auto cleanup = [&] {
    remove_quietly(download_file);
    remove_quietly(unpacked);
  };
  auto fail = [&](std::string why) -> std::expected<void, std::string> {
    cleanup();
    return std::unexpected(std::move(why));
  };

  if (auto verified = download_and_verify(release, download_file); !verified) {
    // A folder in the way is someone else's: only a file is removed.
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(download_file, ec))) remove_quietly(download_file);
    remove_quietly(unpacked);
    return verified;
  }
  if (auto unpacked_ok = extract_archive(download_file, unpacked); !unpacked_ok) return fail(unpacked_ok.error());
  if (auto program = require_program(unpacked); !program) return fail(program.error());
  if (auto synced = sync_folders(unpacked); !synced) return fail(synced.error());

  const fs::path target = settings_.layout->version_folder(release.version);
  remove_quietly(target);
  std::error_code ec;
  fs::rename(unpacked, target, ec);
  if (ec) return fail("can't move " + unpacked.string() + " to " + target.string() + ": " + ec.message());
  remove_quietly(download_file);
  if (auto switched = switch_current(root, release.version); !switched) {
    remove_quietly(target);
    return std::unexpected(switched.error());
  }
  prune_versions(root, release.version, settings_.layout->version);
  return {};
}

}  // namespace vz::updater
