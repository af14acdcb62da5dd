// Reading collect_log.json token by token: a key given twice or a state name outside the six
// breaks the file, unknown keys are skipped, and records may come in their array form.
#include "vz/collect/upload/collect_log.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "vz/core/atomic_write.h"
#include "vz/core/files.h"
#include "vz/core/json.h"
#include "vz/core/log.h"

namespace vz::collect {
namespace {

using core::JsonPull;
using core::pull_json_value;
using core::PullRecordShape;

constexpr std::size_t kMaxLogBytes = 16u << 20;
constexpr std::size_t kMaxLogEntries = 100;
constexpr const char* kLogName = "collect_log.json";

constexpr std::array<std::string_view, 6> kStateNames{"choosing", "sending", "sent", "kept_none", "refused", "failed"};
constexpr std::array<std::string_view, 2> kLogKeys{"version", "chunks"};
constexpr std::array<std::string_view, 13> kEntryKeys{"chunk",  "run",   "started", "seconds", "tracked_s",
                                                      "picked", "cells", "light",   "place",   "rejected",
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
  return in.fail("unknown variant `" + name +
                     "`, expected one of `choosing`, `sending`, `sent`, `kept_none`, "
                     "`refused`, `failed`",
                 at);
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

namespace {

// The entries of the file, the reason it is broken, or nothing when it can't be read.
struct LoadedLog {
  std::vector<LogEntry> entries;
  std::optional<std::string> broken;
};

std::optional<LoadedLog> read_log_file(const std::filesystem::path& file) {
  auto text = core::read_file_capped(file, kMaxLogBytes);
  if (!text) {
    if (text.error() == std::errc::file_too_large) {
      return LoadedLog{{}, "larger than " + std::to_string(kMaxLogBytes) + " bytes"};
    }
    return std::nullopt;
  }
  std::string error;
  auto entries = read_collect_log(*text, error);
  if (!entries) return LoadedLog{{}, std::move(error)};
  return LoadedLog{std::move(*entries), std::nullopt};
}

void write_entry(core::JsonStream& out, const LogEntry& e) {
  out.begin_object();
  out.key("chunk").value(e.chunk);
  out.key("run").value(e.run);
  out.key("started").value(e.started);
  out.key("seconds").value(e.seconds);
  out.key("tracked_s").value(e.tracked_s);
  out.key("picked").value(e.picked);
  out.key("cells").begin_array();
  for (const std::string& cell : e.cells) out.value(cell);
  out.end_array();
  out.key("light").value(e.light);
  out.key("place").value(e.place);
  out.key("rejected").begin_object();
  for (const auto& [reason, seconds] : e.rejected) out.key(reason).value(seconds);
  out.end_object();
  out.key("state").value(log_state_name(e.state));
  if (e.from) out.key("from").value(*e.from);
  if (e.why) out.key("why").value(*e.why);
  out.end_object();
}

// Loads, lets `change` edit the entry of `chunk`, and saves; false without such an entry.
template <typename Change>
std::expected<bool, IoError> change_entry(const std::filesystem::path& root, std::string_view chunk, Change change) {
  std::vector<LogEntry> entries = Log::load(root);
  auto it = std::ranges::find(entries, chunk, &LogEntry::chunk);
  if (it == entries.end()) return false;
  change(*it);
  if (auto saved = Log::save(root, std::move(entries)); !saved) return std::unexpected(saved.error());
  return true;
}

}  // namespace

LogEntry LogEntry::for_recording(std::string chunk, const core::Json& segments) {
  LogEntry entry;
  const auto text_at = [&](const char* key) -> const std::string* {
    if (!segments.is_object()) return nullptr;
    auto it = segments.find(key);
    return it != segments.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  const std::string* run = text_at("run");
  entry.run = run ? *run : chunk;
  if (const std::string* started = text_at("started")) entry.started = *started;
  if (const std::string* from = text_at("from")) entry.from = *from;
  if (segments.is_object()) {
    auto list = segments.find("segments");
    if (list != segments.end() && list->is_array() && !list->empty() && (*list)[0].is_object()) {
      auto end = (*list)[0].find("end");
      if (end != (*list)[0].end() && end->is_number()) entry.seconds = end->get<double>();
    }
  }
  entry.chunk = std::move(chunk);
  return entry;
}

std::string collect_log_text(const std::vector<LogEntry>& entries) {
  core::JsonStream out(core::JsonStream::Form::kPretty);
  out.begin_object();
  out.key("version").value(std::uint32_t{1});
  out.key("chunks").begin_array();
  for (const LogEntry& e : entries) write_entry(out, e);
  out.end_array();
  out.end_object();
  return std::move(out).take();
}

std::vector<LogEntry> Log::load(const std::filesystem::path& root) {
  const std::filesystem::path file = root / kLogName;
  auto loaded = read_log_file(file);
  if (!loaded) return {};
  if (loaded->broken) {
    core::log_line(core::kCollectLog, file.string() + ": " + *loaded->broken + "; starting over");
    return {};
  }
  return std::move(loaded->entries);
}

std::expected<void, IoError> Log::save(const std::filesystem::path& root, std::vector<LogEntry> entries) {
  std::ranges::stable_sort(entries, [](const LogEntry& a, const LogEntry& b) {
    if (a.started != b.started) return a.started < b.started;  // char_traits compare: byte order
    return a.chunk < b.chunk;
  });
  if (entries.size() > kMaxLogEntries) {
    entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(kMaxLogEntries));
  }
  const std::filesystem::path file = root / kLogName;
  // A broken file is kept aside before this save replaces it.
  if (auto existing = read_log_file(file); existing && existing->broken) {
    if (auto kept = core::keep_rejected(file); !kept) return std::unexpected(IoError::system(kept.error()));
  }
  auto written = core::write_atomic(file, collect_log_text(entries), 0644, false);
  if (!written) return std::unexpected(IoError::system(written.error()));
  return {};
}

std::expected<void, IoError> Log::put(const std::filesystem::path& root, LogEntry entry) {
  std::vector<LogEntry> entries = load(root);
  auto it = std::ranges::find(entries, entry.chunk, &LogEntry::chunk);
  if (it != entries.end()) {
    *it = std::move(entry);
  } else {
    entries.push_back(std::move(entry));
  }
  return save(root, std::move(entries));
}

std::expected<bool, IoError> Log::mark_sent(const std::filesystem::path& root, std::string_view chunk) {
  return change_entry(root, chunk, [](LogEntry& e) {
    e.state = e.picked == 0 ? LogState::kKeptNone : LogState::kSent;
    e.why.reset();
  });
}

std::expected<bool, IoError> Log::set_state(const std::filesystem::path& root, std::string_view chunk, LogState state,
                                            std::string why) {
  return change_entry(root, chunk, [&](LogEntry& e) {
    e.state = state;
    e.why = std::move(why);
  });
}

}  // namespace vz::collect
