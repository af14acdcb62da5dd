#pragma once
// A private PipeWire session for process tests: a session bus, pipewire and wireplumber as our
// children, all in a temporary runtime folder. Everything is killed when the session ends.
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vz/core/process.h"
#include "vz/test/line_reader.h"
#include "vz/test/temp_dir.h"

namespace vz::camera::test {

using Env = std::vector<std::pair<std::string, std::string>>;

class PipeWireSession {
 public:
  // with_daemons = false gives only the runtime folder (a machine without PipeWire).
  [[nodiscard]] static std::expected<std::unique_ptr<PipeWireSession>, std::string> start(bool with_daemons = true);
  ~PipeWireSession();

  const std::filesystem::path& runtime_dir() const { return runtime_; }
  // What a child of the session needs in its environment.
  const Env& env() const { return env_; }
  // pw-dump's answer, or nothing.
  std::optional<std::string> dump() const;

 private:
  PipeWireSession() = default;
  vz::test::TempDir dir_;
  std::filesystem::path runtime_;
  Env env_;
  std::optional<core::Child> bus_;
  std::optional<core::Child> pipewire_;
  std::optional<core::Child> wireplumber_;
};

using LineReader = vz::test::LineReader;

}  // namespace vz::camera::test
