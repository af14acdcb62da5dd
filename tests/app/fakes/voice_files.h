#pragma once
// Voice files served by the cloud stub as the service serves them: the voice's own parts on the
// storage host (named by URL in the ready answer), the program's shared parts under /app/<key> on
// the API host (named only by key in the program's manifest).
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cloud_stub.h"
#include "vz/core/hash.h"
#include "vz/voices/manifest.h"

namespace vz::app::test {

using StubJson = nlohmann::ordered_json;

inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A file's entry cut into parts of `part_size`; each part's bytes are put on the stub.
// `own`: on the storage host with a "url"; otherwise under /app/<key>.
inline StubJson serve_file(vz::test::CloudStub& stub, const std::string& set, const std::string& name,
                           const std::string& bytes, std::size_t part_size, bool own) {
  StubJson parts = StubJson::array();
  std::lock_guard lock(stub.mutex);
  for (std::size_t n = 0;; ++n) {
    const std::size_t at = n * part_size;
    const std::string piece = bytes.substr(at, part_size);
    const std::string key = "voice-" + set + "-" + name + "." + std::to_string(n);
    StubJson part = {{"size", piece.size()}, {"sha256", vz::core::sha256_hex(piece)}, {"key", key}};
    if (own) {
      stub.files[key] = piece;
      part["url"] = stub.storage.url("/files/" + key);
    } else {
      stub.app_files[key] = piece;
    }
    parts.push_back(part);
    if (at + part_size >= bytes.size()) break;
  }
  return {{"name", name}, {"size", bytes.size()}, {"sha256", vz::core::sha256_hex(bytes)}, {"parts", parts}};
}

// The program's manifest with one shared set of these files, served under /app/<key>.
inline vz::voices::Manifest serve_app_set(vz::test::CloudStub& stub, const std::string& set,
                                          const std::vector<std::pair<std::string, std::string>>& files,
                                          std::size_t part_size) {
  StubJson list = StubJson::array();
  for (const auto& [name, bytes] : files) list.push_back(serve_file(stub, set, name, bytes, part_size, false));
  StubJson manifest = {{"version", 1}, {"voices", StubJson::array()}, {"sets", {{set, list}}}};
  return vz::voices::Manifest::parse(manifest.dump()).value();
}

// A ready answer naming the voice's own set (served on the storage host) and a shared set.
inline StubJson ready_answer(vz::test::CloudStub& stub, const std::string& set, const std::string& shared,
                             const std::vector<std::pair<std::string, std::string>>& files, std::size_t part_size) {
  StubJson list = StubJson::array();
  for (const auto& [name, bytes] : files) list.push_back(serve_file(stub, set, name, bytes, part_size, true));
  return {{"state", "ready"}, {"voice", {{"set", set}, {"shared", shared}, {"files", list}, {"target_hz", 220.0}}}};
}

}  // namespace vz::app::test
