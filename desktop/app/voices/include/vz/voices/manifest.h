#pragma once
// The voice manifest: which file sets a voice uses, the files of each set with their sizes and
// SHA-256 digests, and how each file is cut into parts for download. The built-in manifest (the
// shared set every voice needs) is carried in the program; a cloud voice's manifest is built from
// the service's answer. Both are read by Manifest::parse, which checks every name, digest and size,
// so that what the download later joins to a folder or trusts as a length has passed here.
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vz::voices {

struct Part {
  std::string key;
  uint64_t size = 0;
  std::string sha256;
};

struct FileEntry {
  std::string name;
  uint64_t size = 0;
  std::string sha256;
  std::vector<Part> parts;  // in file order, at least one
};

struct Builtin {
  std::string id;
  std::string set;
  std::string shared;
  float target_hz = 0.0f;
};

struct Manifest {
  uint32_t version = 0;
  std::vector<Builtin> voices;
  std::map<std::string, std::vector<FileEntry>> sets;  // by set name, byte order

  // The manifest, or "voices manifest: ..." naming the first fault.
  [[nodiscard]] static std::expected<Manifest, std::string> parse(std::string_view text);
};

// Not empty, not beginning with ".", only ASCII letters, digits, "-", "." and "_": joined to a
// folder, such a name stays inside it.
bool is_safe_name(std::string_view name);

// The built-in manifest, parsed once; a failure stops the program ("voices-builtin.json is the
// app's own").
const Manifest& builtin_manifest();
// Its text as carried in the program.
std::string_view builtin_manifest_text();

}  // namespace vz::voices
