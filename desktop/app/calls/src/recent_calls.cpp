#include "vz/app/calls/recent_calls.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "vz/core/json.h"

namespace vz::app {
namespace {

using vz::collect::LogEntry;
using vz::collect::LogState;
using vz::core::JsonStream;

constexpr std::size_t kMaxRuns = 8;
constexpr std::array<std::string_view, 6> kCells = {"front", "left", "right", "up", "down", "hands"};

bool kept_eligible(const LogEntry& e) { return e.state != LogState::kRefused && e.state != LogState::kFailed; }

// The value with the largest picked total; ties go to more seconds, then to the text sorting last.
std::optional<std::string> winner(const std::vector<const LogEntry*>& group,
                                  const std::optional<std::string> LogEntry::*field) {
  std::map<std::string, std::pair<std::uint64_t, double>> totals;
  for (const LogEntry* e : group) {
    if (!(e->*field)) continue;
    auto& [picked, seconds] = totals[*(e->*field)];
    picked += e->picked;
    seconds += e->seconds;
  }
  std::optional<std::string> best;
  std::pair<std::uint64_t, double> best_total{};
  for (const auto& [name, total] : totals) {  // ascending names: a later equal one wins
    if (!best || total.first > best_total.first ||
        (total.first == best_total.first && !(total.second < best_total.second))) {
      best = name;
      best_total = total;
    }
  }
  return best;
}

RecentCall summarise(const std::string& run, const std::vector<const LogEntry*>& group) {
  RecentCall call;
  call.run = run;
  call.started = group.front()->started;
  bool any[6] = {};
  const LogState states[] = {LogState::kChoosing, LogState::kSending, LogState::kRefused, LogState::kFailed};
  bool all_app = true;
  for (const LogEntry* e : group) {
    call.started = std::min(call.started, e->started);
    call.seconds += e->seconds;
    call.tracked_s += e->tracked_s;
    if (kept_eligible(*e)) call.kept += e->picked;
    for (int i = 0; i < 4; ++i) any[i] |= e->state == states[i];
    for (const auto& [reason, amount] : e->rejected) call.rejected[reason] += amount;
    if (e->from != "app") all_app = false;
  }
  LogState state = call.kept > 0 ? LogState::kSent : LogState::kKeptNone;
  for (int i = 3; i >= 0; --i) {
    if (any[i]) state = states[i];
  }
  call.state = std::string(vz::collect::log_state_name(state));
  call.place = winner(group, &LogEntry::place);
  call.light = winner(group, &LogEntry::light);
  for (std::string_view cell : kCells) {
    const bool covered = std::ranges::any_of(group, [&](const LogEntry* e) {
      return kept_eligible(*e) && std::ranges::find(e->cells, cell) != e->cells.end();
    });
    if (covered) call.cells.emplace_back(cell);
  }
  for (const LogEntry* e : group) {
    if (e->state == state) {
      call.why = e->why;
      break;
    }
  }
  call.from = all_app ? "app" : "call";
  return call;
}

}  // namespace

std::vector<RecentCall> list_recent_calls(const std::vector<LogEntry>& entries) {
  std::map<std::string, std::vector<const LogEntry*>> runs;  // ascending byte order
  for (const LogEntry& e : entries) runs[e.run].push_back(&e);
  std::vector<RecentCall> calls;
  for (const auto& [run, group] : runs) calls.push_back(summarise(run, group));
  std::ranges::stable_sort(calls, [](const RecentCall& a, const RecentCall& b) { return a.started > b.started; });
  if (calls.size() > kMaxRuns) calls.resize(kMaxRuns);
  return calls;
}

std::string recent_calls_json(bool saving, const vz::collect::UploadStatus& status,
                              const std::vector<RecentCall>& calls, bool waiting) {
  std::string state = status.state;
  if (!saving && (state == "recording" || state == "paused" || state == "idle")) state = "off";
  JsonStream out(JsonStream::Form::kCompact);
  out.begin_object().key("now").begin_object().key("state").value(state);
  if (state == "recording" && status.seconds) {
    out.key("minutes").value(std::round(*status.seconds / 6) / 10);  // halves away from zero
  }
  if (state == "sending" && status.clips) out.key("clips").value(*status.clips);
  if (status.why && (state == "waiting" || state == "paused")) out.key("why").value(*status.why);
  if (status.from && state == "recording") out.key("from").value(*status.from);
  out.end_object();
  out.key("calls").begin_array();
  for (const RecentCall& c : calls) {
    out.begin_object();
    out.key("run").value(c.run);
    out.key("started").value(c.started);
    out.key("seconds").value(c.seconds);
    out.key("tracked_s").value(c.tracked_s);
    out.key("kept").value(c.kept);
    out.key("place").value(c.place);
    out.key("light").value(c.light);
    out.key("cells").begin_array();
    for (const auto& cell : c.cells) out.value(cell);
    out.end_array();
    out.key("rejected").begin_object();
    for (const auto& [reason, amount] : c.rejected) out.key(reason).value(amount);
    out.end_object();
    out.key("state").value(c.state);
    out.key("why").value(c.why);
    out.key("from").value(c.from);
    out.end_object();
  }
  out.end_array();
  out.key("waiting").value(waiting);
  out.end_object();
  return std::move(out).take();
}

}  // namespace vz::app
