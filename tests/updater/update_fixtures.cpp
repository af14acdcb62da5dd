#include "update_fixtures.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "vz/core/process.h"

namespace vz::updater::test {
namespace {

std::string run(const std::vector<std::string>& argv) {
  auto done = vz::core::run_capture(argv);
  if (!done || !done->status.success()) {
    throw std::runtime_error("command failed: " + argv[0] + (done ? ": " + done->err : std::string()));
  }
  return done->out;
}

}  // namespace

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string base64(const std::string& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 63];
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

MinisignKey::MinisignKey() {
  // minisign writes the key id in the public file's comment without leading zeros, so about one key
  // in ten makes a shorter file than the 152-character setting the build takes; such a key is
  // made again.
  const std::filesystem::path pub = dir_.path() / "key.pub";
  for (int attempt = 0; attempt < 100; ++attempt) {
    run({"minisign", "-G", "-W", "-f", "-p", pub.string(), "-s", (dir_.path() / "key.sec").string()});
    if (setting().size() == 152) return;
  }
  throw std::runtime_error("minisign made no key of the full length in 100 tries");
}

std::string MinisignKey::setting() const { return base64(read_file(dir_.path() / "key.pub")); }

std::string MinisignKey::sign(const std::filesystem::path& file, const std::string& trusted_comment,
                              bool legacy) const {
  const std::filesystem::path out = file.string() + ".minisig";
  std::vector<std::string> argv{"minisign", "-S",           "-s", (dir_.path() / "key.sec").string(),
                                "-m",       file.string(),  "-x", out.string(),
                                "-t",       trusted_comment};
  if (legacy) argv.push_back("-l");
  run(argv);
  return read_file(out);
}

void write_archive(const std::filesystem::path& path, const std::vector<Entry>& entries) {
  archive* writer = archive_write_new();
  archive_write_add_filter_gzip(writer);
  archive_write_set_format_pax_restricted(writer);
  if (archive_write_open_filename(writer, path.c_str()) != ARCHIVE_OK) {
    throw std::runtime_error(std::string("archive: ") + archive_error_string(writer));
  }
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, static_cast<mode_t>(e.mode));
    switch (e.kind) {
      case Entry::Kind::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry,
                               e.announced_size >= 0 ? e.announced_size : static_cast<la_int64_t>(e.content.size()));
        break;
      case Entry::Kind::folder: archive_entry_set_filetype(entry, AE_IFDIR); break;
      case Entry::Kind::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      case Entry::Kind::hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.content.c_str());
        break;
      case Entry::Kind::fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
      case Entry::Kind::char_device:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdev(entry, 0x0103);
        break;
    }
    if (archive_write_header(writer, entry) != ARCHIVE_OK) {
      throw std::runtime_error(std::string("archive: ") + archive_error_string(writer));
    }
    if (e.kind == Entry::Kind::file && !e.content.empty()) {
      archive_write_data(writer, e.content.data(), e.content.size());
    }
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
}

Entry file(std::string name, std::string content, int mode) {
  Entry entry;
  entry.name = std::move(name);
  entry.content = std::move(content);
  entry.mode = mode;
  return entry;
}
Entry folder(std::string name) {
  Entry entry;
  entry.name = std::move(name);
  entry.kind = Entry::Kind::folder;
  entry.mode = 0755;
  return entry;
}
Entry symlink(std::string name, std::string target) {
  Entry entry = file(std::move(name), std::move(target), 0777);
  entry.kind = Entry::Kind::symlink;
  return entry;
}
Entry hardlink(std::string name, std::string target) {
  Entry entry = file(std::move(name), std::move(target));
  entry.kind = Entry::Kind::hardlink;
  return entry;
}
Entry special(std::string name, Entry::Kind kind) {
  Entry entry;
  entry.name = std::move(name);
  entry.kind = kind;
  return entry;
}

std::vector<Entry> release_entries(const std::string& version) {
  return {folder("bin/"), file("bin/vesmor", "#!/bin/sh\necho " + version + "\n", 0755), folder("lib/"),
          folder("share/vesmor/"), file("share/vesmor/readme.txt", "Vesmor " + version + "\n")};
}

}  // namespace vz::updater::test
