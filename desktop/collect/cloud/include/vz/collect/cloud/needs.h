#pragma once
// What the service still needs from the user's recordings before it can make a look or hair
// model: the needs answer, the query that asks for it, the summary the page gets, and the
// reading of a job request's 409 answer that asks for more recording.
//
// needs() blocks the calling thread for one GET; several may run at once.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vz/collect/cloud/backend.h"
#include "vz/collect/cloud/coverage.h"

namespace vz::collect {

// The service's needs answer. Every key may be missing; null only where the field is optional.
struct Needs {
  bool ready = false;
  std::vector<std::string> short_bins;  // "short": bins still short, in the service's order
  NameMap<CoverageBin> bins;            // sorted by name
  std::optional<std::string> why;
  std::optional<std::uint32_t> clips;
  std::optional<std::uint32_t> clips_want;
  std::optional<std::uint32_t> rows;
  std::optional<std::uint32_t> rows_want;
  std::optional<double> eta_s;
  bool operator==(const Needs&) const = default;
};
// Reads the object form or the array form (values in field order) from the answer's text. Unknown
// keys are skipped, a repeated field is an error, and a bin named twice keeps its last entry.
[[nodiscard]] std::expected<Needs, std::string> read_needs(std::string_view text);

// The request path: /v1/needs?kind=hair (exactly "hair") or kind=look&region=face, then
// &regions=<the regions joined with ",", encoded> when there are any, then &words=<the trimmed
// words, encoded> when something is left of them.
std::string needs_path(std::string_view kind, const std::vector<std::string>& regions, std::string_view words);

// What the needs command hands on.
struct NeedsSummary {
  std::optional<double> eta_s;
  std::vector<std::string> short_bins;
  std::optional<std::uint32_t> rows_want;
  bool ready = false;
  bool has_recordings = false;  // some bin holds more than 0 seconds
  bool variety = false;         // the reason is exactly "variety"
  bool operator==(const NeedsSummary&) const = default;
};
NeedsSummary needs_summary(const Needs& needs);

// Asks the service; with the cloud off the answer is "ready" without a request. Failures are the
// error's display text.
[[nodiscard]] std::expected<NeedsSummary, std::string> needs(const CloudSide& side, std::string_view kind,
                                                             const std::vector<std::string>& regions,
                                                             std::string_view words);

// The body of a job request's 409 answer: a needs answer when it is an object whose "need" is
// "recording" (the default Needs when it doesn't read as one), else ServerSaid 409 with the body.
[[nodiscard]] std::expected<Needs, CloudError> needs_from_conflict(std::string_view body);

}  // namespace vz::collect
