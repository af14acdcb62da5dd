#include "vz/voices/manifest.h"

#include <cstdlib>
#include <fmt/format.h>

#include "vz/core/json.h"
#include "vz/core/log.h"

namespace vz::voices {
namespace {

using vz::core::Json;
using vz::core::RecordReader;

bool is_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void read_part(RecordReader& r, Part& p) {
  r.required("key", p.key).required("size", p.size).required("sha256", p.sha256);
}

void read_file(RecordReader& r, FileEntry& f) {
  r.required("name", f.name).required("size", f.size).required("sha256", f.sha256);
  r.required_each("parts", [&f](RecordReader& pr) {
    Part p;
    read_part(pr, p);
    if (pr.ok()) f.parts.push_back(std::move(p));
  });
}

std::expected<Manifest, std::string> read_manifest(std::string_view text) {
  auto json = vz::core::parse_json(text);
  if (!json) return std::unexpected("voices manifest: " + json.error().message);
  Manifest m;
  RecordReader r(*json);
  r.required("version", m.version);
  r.required_each("voices", [&m](RecordReader& vr) {
    Builtin b;
    vr.required("id", b.id).required("set", b.set).required("shared", b.shared).required("targetHz", b.target_hz);
    if (vr.ok()) m.voices.push_back(std::move(b));
  });
  r.required_with("sets", [&m](const Json& sets) -> std::expected<void, vz::core::Error> {
    if (!sets.is_object()) return vz::core::fail("invalid type: " + vz::core::describe_json(sets) + ", expected a map");
    for (const auto& [name, files] : sets.items()) {
      if (!files.is_array())
        return vz::core::fail("invalid type: " + vz::core::describe_json(files) + ", expected a sequence");
      std::vector<FileEntry> entries;
      for (std::size_t i = 0; i < files.size(); ++i) {
        RecordReader fr(files[i], "sets." + name + "[" + std::to_string(i) + "]");
        FileEntry f;
        read_file(fr, f);
        if (auto done = fr.finish(); !done) return vz::core::fail(done.error().message);
        entries.push_back(std::move(f));
      }
      m.sets.emplace(name, std::move(entries));
    }
    return {};
  });
  if (auto done = r.finish(); !done) return std::unexpected("voices manifest: " + done.error().message);
  return m;
}

}  // namespace

bool is_safe_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::expected<Manifest, std::string> Manifest::parse(std::string_view text) {
  auto read = read_manifest(text);
  if (!read) return read;
  const Manifest& m = *read;
  if (m.version != 1) return std::unexpected(fmt::format("voices manifest: version {}", m.version));
  for (const auto& [set, files] : m.sets) {
    if (!is_safe_name(set)) return std::unexpected(fmt::format("voices manifest: set {}", set));
    for (const FileEntry& f : files) {
      if (!is_safe_name(f.name) || !is_digest(f.sha256) || f.parts.empty()) {
        return std::unexpected(fmt::format("voices manifest: {}/{}", set, f.name));
      }
      uint64_t total = 0;
      bool overflow = false;
      for (const Part& p : f.parts) {
        overflow = overflow || __builtin_add_overflow(total, p.size, &total);
      }
      if (overflow || total != f.size) {
        return std::unexpected(fmt::format("voices manifest: {}/{}: its parts aren't {} bytes", set, f.name, f.size));
      }
      for (const Part& p : f.parts) {
        if (!is_safe_name(p.key) || !is_digest(p.sha256))
          return std::unexpected(fmt::format("voices manifest: part {}", p.key));
      }
    }
  }
  for (const Builtin& v : m.voices) {
    if (!is_safe_name(v.id) || !m.sets.contains(v.set) || !m.sets.contains(v.shared) || !(v.target_hz > 0.0f)) {
      return std::unexpected(fmt::format("voices manifest: voice {}", v.id));
    }
  }
  return read;
}

const Manifest& builtin_manifest() {
  static const Manifest manifest = [] {
    auto parsed = Manifest::parse(builtin_manifest_text());
    if (!parsed) {
      vz::core::log_line(vz::core::kAppLog, "voices-builtin.json is the app's own");
      std::abort();
    }
    return std::move(*parsed);
  }();
  return manifest;
}

}  // namespace vz::voices
