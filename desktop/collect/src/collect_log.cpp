// Reading collect_log.json token by token: a key given twice or a state name outside the six
// breaks the file, unknown keys are skipped, and records may come in their array form.
#include "vz/collect/collect_log.h"

#include <array>

#include "vz/core/files.h"
#include "vz/core/json.h"
#include "vz/core/log.h"

namespace vz::collect {
namespace {

using core::JsonPull;
using core::PullRecordShape;
using core::pull_json_value;

constexpr std::size_t kMaxLogBytes = 16u << 20;

constexpr std::array<std::string_view, 6> kStateNames{"choosing", "sending", "sent", "kept_none", "refused", "failed"};
constexpr std::array<std::string_view, 2> kLogKeys{"version", "chunks"};
constexpr std::array<std::string_view, 13> kEntryKeys{"chunk",  "run",   "started", "seconds",  "tracked_s",
                                                      "picked", "cells", "light",   "place",    "rejected",
                                                      "state",  "from",  "why"};
const PullRecordShape kLogShape{"Log", kLogKeys, 0b1};
// light, place, rejected, from and why may be missing; in the array form everything through
// `state` is there.
const PullRecordShape kEntryShape{"Entry", kEntryKeys, 0b100'0111'1111};

bool pull_state(JsonPull& in, LogState& out) {
  std::string name;
  if (!pull_json_value(in, name)) return false;
  const std::size_t at = in.token_start();
  for (std::size_t i = 0; i < kStateNames.size(); ++i) {
    if (kStateNames[i] == name) {
      out = static_cast<LogState>(i);
      return true;
    }
  }
  return in.fail("unknown variant `" + name + "`, expected one of `choosing`, `sending`, `sent`, `kept_none`, "
                 "`refused`, `failed`", at);
}

bool pull_entry(JsonPull& in, LogEntry& out) {
  return core::pull_json_record(in, kEntryShape, [&](std::size_t field) {
    switch (field) {
      case 0: return pull_json_value(in, out.chunk);
      case 1: return pull_json_value(in, out.run);
      case 2: return pull_json_value(in, out.started);
      case 3: return pull_json_value(in, out.seconds);
      case 4: return pull_json_value(in, out.tracked_s);
      case 5: return pull_json_value(in, out.picked);
      case 6: return pull_json_value(in, out.cells);
      case 7: return pull_json_value(in, out.light);
      case 8: return pull_json_value(in, out.place);
      case 9:
        return core::pull_json_map(in, out.rejected,
                                   [](JsonPull& reader, double& value) { return pull_json_value(reader, value); });
      case 10: return pull_state(in, out.state);
      case 11: return pull_json_value(in, out.from);
      default: return pull_json_value(in, out.why);
    }
  });
}

}  // namespace

std::string_view log_state_name(LogState state) { return kStateNames[static_cast<std::size_t>(state)]; }

std::optional<std::vector<LogEntry>> read_collect_log(std::string_view text, std::string& error) {
  JsonPull in(text);
  std::uint32_t version = 0;
  std::vector<LogEntry> entries;
  const bool read = core::pull_json_record(in, kLogShape, [&](std::size_t field) {
    if (field == 0) return pull_json_value(in, version);
    return core::pull_json_array(in, entries, pull_entry);
  });
  if (read && in.finish()) return entries;
  error = in.error() ? in.error()->message : std::string("unreadable");
  return std::nullopt;
}

std::vector<LogEntry> Log::load(const std::filesystem::path& root) {
  const std::filesystem::path file = root / "collect_log.json";
  auto text = core::read_file_capped(file, kMaxLogBytes);
  if (!text) return {};
  std::string error;
  auto entries = read_collect_log(*text, error);
  if (entries) return std::move(*entries);
  core::log_line(core::kCollectLog, file.string() + ": " + error + "; starting over");
  return {};
}

}  // namespace vz::collect
