#include "vz/collect/cloud/needs.h"

#include "vz/collect/cloud/jobs.h"
#include "vz/collect/cloud/text.h"
#include "vz/collect/cloud/transfer.h"
#include "vz/core/unicode.h"

namespace vz::collect {

namespace {

using core::JsonPull;
using core::pull_json_value;

constexpr std::string_view kNeedsKeys[] = {"ready",      "short", "bins",      "why",  "clips",
                                           "clips_want", "rows",  "rows_want", "eta_s"};
const core::PullRecordShape kNeedsShape{"Needs", kNeedsKeys, 0};

// True when `body` is an object whose "need" is the text "recording".
bool asks_for_recording(std::string_view body) {
  JsonPull in(body);
  if (in.peek() != JsonPull::Kind::kObject || !in.begin_object()) return false;
  bool recording = false;
  std::string key;
  while (in.next_key(key)) {
    if (key == "need" && in.peek() == JsonPull::Kind::kString) {
      std::string need;
      in.read_string(need);
      recording = need == "recording";
    } else {
      in.skip_value();
    }
  }
  return in.ok() && in.finish() && recording;
}

}  // namespace

std::expected<Needs, std::string> read_needs(std::string_view text) {
  JsonPull in(text);
  Needs needs;
  const bool read = core::pull_json_record(in, kNeedsShape, [&](std::size_t field) {
    switch (field) {
      case 0: return pull_json_value(in, needs.ready);
      case 1: return pull_json_value(in, needs.short_bins);
      case 2: return pull_coverage_bins(in, needs.bins);  // a repeated bin name keeps its last entry
      case 3: return pull_json_value(in, needs.why);
      case 4: return pull_json_value(in, needs.clips);
      case 5: return pull_json_value(in, needs.clips_want);
      case 6: return pull_json_value(in, needs.rows);
      case 7: return pull_json_value(in, needs.rows_want);
      default: return pull_json_value(in, needs.eta_s);
    }
  });
  if (!read || !in.finish()) return std::unexpected(in.error() ? in.error()->message : std::string("unreadable"));
  return needs;
}

std::string needs_path(std::string_view kind, const std::vector<std::string>& regions, std::string_view words) {
  const bool hair = kind == "hair";
  std::string path = hair ? "/v1/needs?kind=hair" : "/v1/needs?kind=look";
  if (!hair) path += "&region=" + encode_query_value("face");
  if (!regions.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < regions.size(); ++i) {
      if (i > 0) joined += ',';
      joined += regions[i];
    }
    path += "&regions=" + encode_query_value(joined);
  }
  const std::string_view trimmed = vz::core::trim_unicode(words);
  if (!trimmed.empty()) path += "&words=" + encode_query_value(trimmed);
  return path;
}

NeedsSummary needs_summary(const Needs& needs) {
  NeedsSummary summary;
  summary.eta_s = needs.eta_s;
  summary.short_bins = needs.short_bins;
  summary.rows_want = needs.rows_want;
  summary.ready = needs.ready;
  for (const auto& [name, bin] : needs.bins) {
    if (bin.have_s > 0) {
      summary.has_recordings = true;
      break;
    }
  }
  summary.variety = needs.why == "variety";
  return summary;
}

std::expected<NeedsSummary, std::string> needs(const CloudSide& side, std::string_view kind,
                                               const std::vector<std::string>& regions, std::string_view words) {
  if (!side.cloud_on()) {
    NeedsSummary ready;
    ready.ready = true;
    return ready;
  }
  const std::string path = needs_path(kind, regions, words);
  auto answer = cloud_request_raw(*side.cloud, "GET", path, std::nullopt, true);
  if (!answer) return std::unexpected(job_error_message(answer.error(), side.cloud->base_url));
  if (answer->status < 200 || answer->status > 299) {
    return std::unexpected(job_error_message(status_error(*answer, true), side.cloud->base_url));
  }
  const std::string_view text = answer_text_or_empty_object(answer->text);
  auto read = read_needs(text);
  if (!read)
    return std::unexpected(job_error_message(unreadable_answer("GET", path, read.error(), text), side.cloud->base_url));
  return needs_summary(*read);
}

std::expected<Needs, CloudError> needs_from_conflict(std::string_view body) {
  if (!asks_for_recording(body)) return std::unexpected(CloudError::server_said(409, std::string(body)));
  auto read = read_needs(body);
  return read ? std::move(*read) : Needs{};
}

}  // namespace vz::collect
