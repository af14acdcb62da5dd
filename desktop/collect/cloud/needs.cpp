#include "vz/collect/cloud_needs.h"

#include "vz/collect/cloud_text.h"
#include "vz/collect/cloud_transfer.h"

namespace vz::collect {

namespace {

std::optional<std::string> read_seconds(const Json& value, double& out) {
  if (!value.is_number()) return "invalid type: " + core::describe_json(value) + ", expected f64";
  return core::read_json_value(value, out);
}

std::expected<CoverageBin, std::string> read_needs_bin(const Json& json, const std::string& where) {
  auto object = record_object(json, {"have_s", "want_s"});
  if (!object) return std::unexpected(where + ": " + object.error());
  CoverageBin bin;
  core::RecordReader reader(*object, where);
  reader.required_with("have_s", [&](const Json& value) { return read_seconds(value, bin.have_s); });
  reader.required_with("want_s", [&](const Json& value) { return read_seconds(value, bin.want_s); });
  if (auto done = reader.finish(); !done) return std::unexpected(done.error().message);
  return bin;
}

}  // namespace

std::expected<Needs, std::string> read_needs(const Json& json) {
  auto object = record_object(json, {"ready", "short", "bins", "why", "clips", "clips_want", "rows", "rows_want", "eta_s"});
  if (!object) return std::unexpected(object.error());
  Needs needs;
  core::RecordReader reader(*object);
  reader.optional("ready", needs.ready).optional("short", needs.short_bins);
  reader.optional_with("bins", [&](const Json& value) -> std::optional<std::string> {
    if (!value.is_object()) return "invalid type: " + core::describe_json(value) + ", expected a map";
    for (const auto& [name, bin] : value.items()) {
      auto read = read_needs_bin(bin, "bins." + name);
      if (!read) return read.error();
      needs.bins[name] = *read;
    }
    return std::nullopt;
  });
  reader.optional("why", needs.why).optional("clips", needs.clips).optional("clips_want", needs.clips_want);
  reader.optional("rows", needs.rows).optional("rows_want", needs.rows_want);
  reader.optional_with("eta_s", [&](const Json& value) -> std::optional<std::string> {
    if (value.is_null()) return std::nullopt;
    double seconds = 0;
    if (auto error = read_seconds(value, seconds)) return error;
    needs.eta_s = seconds;
    return std::nullopt;
  });
  if (auto done = reader.finish(); !done) return std::unexpected(done.error().message);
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
  const std::string_view trimmed = trim_unicode(words);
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
  auto answer = cloud_request_as<Needs>(*side.cloud, "GET", path, std::nullopt, true, read_needs);
  if (!answer) return std::unexpected(answer.error().display());
  return needs_summary(*answer);
}

std::expected<Needs, CloudError> needs_from_conflict(std::string_view body) {
  auto json = core::parse_json(body);
  if (json && json->is_object()) {
    auto need = json->find("need");
    if (need != json->end() && need->is_string() && need->get<std::string>() == "recording") {
      auto read = read_needs(*json);
      return read ? std::move(*read) : Needs{};
    }
  }
  return std::unexpected(CloudError::server_said(409, std::string(body)));
}

}  // namespace vz::collect
