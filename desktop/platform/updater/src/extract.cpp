#include "vz/updater/extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "vz/core/unique_fd.h"

namespace vz::updater {
namespace {

namespace fs = std::filesystem;

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

using core::UniqueFd;

std::string errno_text() { return std::strerror(errno); }

// The entry's name as parts: "./" prefixes and empty parts dropped. None when it is absolute or
// holds "..".
std::optional<std::vector<std::string>> name_parts(std::string_view name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  std::vector<std::string> parts;
  while (!name.empty()) {
    const std::size_t slash = name.find('/');
    std::string_view part = name.substr(0, slash);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return parts;
}

// Whether a link at `parts` (its own name last) pointing at `target` stays inside the folder.
bool link_stays_inside(const std::vector<std::string>& parts, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  long depth = static_cast<long>(parts.size()) - 1;  // the folder the link is in
  while (!target.empty()) {
    const std::size_t slash = target.find('/');
    std::string_view part = target.substr(0, slash);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    if (slash == std::string_view::npos) break;
    target.remove_prefix(slash + 1);
  }
  return true;
}

// Opens (creating when missing) the folder of `parts` without the last, never through a link.
std::expected<UniqueFd, std::string> open_parent(int root, const std::vector<std::string>& parts, std::size_t count) {
  UniqueFd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!current) return std::unexpected(errno_text());
  for (std::size_t i = 0; i < count; ++i) {
    const char* part = parts[i].c_str();
    int next = ::openat(current.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT) {
      if (::mkdirat(current.get(), part, 0755) != 0) return std::unexpected(errno_text());
      next = ::openat(current.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0)
      return std::unexpected(errno == ELOOP || errno == ENOTDIR ? std::string("a part of its path isn't a folder")
                                                                : errno_text());
    current.reset(next);
  }
  return current;
}

std::expected<void, std::string> write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t wrote = ::write(fd, data, size);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text());
    }
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return {};
}

// libarchive's text of its last failure; it has none for some damaged archives.
std::string error_text(archive* reader) {
  const char* text = archive_error_string(reader);
  return text ? text : "the archive is damaged";
}

std::string kind_of(mode_t type) {
  switch (type) {
    case AE_IFCHR:
    case AE_IFBLK: return "a device";
    case AE_IFIFO: return "a FIFO";
    case AE_IFSOCK: return "a socket";
    default: return "an entry of unknown type";
  }
}

}  // namespace

std::expected<void, std::string> extract_archive(const fs::path& archive_path, const fs::path& target,
                                                 const ExtractLimits& limits) {
  std::unique_ptr<archive, ArchiveFree> reader(archive_read_new());
  if (!reader) return std::unexpected(std::string("archive: out of memory"));
  archive_read_support_filter_all(reader.get());
  archive_read_support_format_tar(reader.get());
  archive_read_support_format_gnutar(reader.get());
  if (archive_read_open_filename(reader.get(), archive_path.c_str(), 64 * 1024) != ARCHIVE_OK) {
    return std::unexpected("archive: " + error_text(reader.get()));
  }
  if (::mkdir(target.c_str(), 0755) != 0) return std::unexpected("can't make " + target.string() + ": " + errno_text());
  UniqueFd root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) return std::unexpected("can't open " + target.string() + ": " + errno_text());

  std::vector<char> buffer(256 * 1024);
  std::uint64_t entries = 0;
  std::uint64_t total = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int next = archive_read_next_header(reader.get(), &entry);
    if (next == ARCHIVE_EOF) break;
    if (next != ARCHIVE_OK) return std::unexpected("archive: " + error_text(reader.get()));
    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name ? raw_name : "";
    auto fail = [&](const std::string& why) -> std::expected<void, std::string> {
      return std::unexpected("archive entry " + name + ": " + why);
    };
    if (++entries > limits.max_entries) return fail("more than " + std::to_string(limits.max_entries) + " entries");
    auto parts = name_parts(name);
    if (!parts) return fail("outside the folder");
    if (archive_entry_hardlink(entry)) return fail("a hard link");
    const mode_t type = archive_entry_filetype(entry);
    if (parts->empty()) {
      if (type == AE_IFDIR) continue;  // "./" itself
      return fail("no name");
    }
    const mode_t mode = archive_entry_perm(entry);
    auto parent = open_parent(root.get(), *parts, parts->size() - 1);
    if (!parent) return fail(parent.error());
    const char* leaf = parts->back().c_str();

    if (type == AE_IFDIR) {
      if (::mkdirat(parent->get(), leaf, 0755) != 0 && errno != EEXIST) return fail(errno_text());
      struct stat seen {};
      if (::fstatat(parent->get(), leaf, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(seen.st_mode)) {
        return fail("a folder where something else is");
      }
    } else if (type == AE_IFLNK) {
      const char* link = archive_entry_symlink(entry);
      if (!link || !link_stays_inside(*parts, link)) return fail("a link that leaves the folder");
      if (::symlinkat(link, parent->get(), leaf) != 0) return fail(errno_text());
    } else if (type == AE_IFREG) {
      const la_int64_t announced = archive_entry_size(entry);
      if (announced < 0 || static_cast<std::uint64_t>(announced) > limits.max_entry_bytes) return fail("too big");
      // A program only its owner may read (0711: the app, the camera) becomes one its owner can't
      // read either: the kernel starts it not dumpable, private from its exec on.
      const mode_t kept = (mode & 0777) == 0711 ? 0111 : (mode & 0111) ? 0755 : 0644;
      UniqueFd file(::openat(parent->get(), leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kept));
      if (!file) return fail(errno_text());
      std::uint64_t written = 0;
      for (;;) {
        const la_ssize_t got = archive_read_data(reader.get(), buffer.data(), buffer.size());
        if (got == 0) break;
        if (got < 0) return fail(error_text(reader.get()));
        written += static_cast<std::uint64_t>(got);
        total += static_cast<std::uint64_t>(got);
        if (written > limits.max_entry_bytes) return fail("too big");
        if (total > limits.max_total_bytes) return fail("the archive unpacks to too many bytes");
        if (auto wrote = write_all(file.get(), buffer.data(), static_cast<std::size_t>(got)); !wrote)
          return fail(wrote.error());
      }
      if (::fchmod(file.get(), kept) != 0 || ::fsync(file.get()) != 0) return fail(errno_text());
    } else {
      return fail(kind_of(type));
    }
  }
  return {};
}

}  // namespace vz::updater
