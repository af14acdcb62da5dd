// The coverage from the service and its cache, coverage.json.
#include "vz/collect/cloud/coverage.h"

#include "vz/collect/cloud/text.h"
#include "vz/core/atomic_write.h"
#include "vz/core/files.h"
#include "vz/core/log.h"

namespace vz::collect {
namespace {

constexpr std::string_view kCoveragePath = "/v1/coverage";

// The cache was written from an answer of at most kAnswerCap bytes; its own spelling of numbers
// ("1.0" for "1") may make it longer, never by this much.
constexpr std::size_t kCacheCapBytes = 8 * kAnswerCap;

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// fetch; when `place_list_fault` is given and the answer reads but for its places list, that
// reader's text goes there (the answer is still Unexpected).
std::expected<Coverage, CloudError> fetch_coverage(const Cloud& cloud, std::optional<std::string>* place_list_fault) {
  auto answer = cloud_request_raw(cloud, "GET", kCoveragePath, std::nullopt, true);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (answer->status < 200 || answer->status > 299) return std::unexpected(status_error(*answer, true));
  const std::string_view text = answer_text_or_empty_object(answer->text);
  auto coverage = read_coverage(text);
  if (!coverage) {
    if (place_list_fault && reads_without_place_list(text)) *place_list_fault = coverage.error().message;
    return std::unexpected(unreadable_answer("GET", kCoveragePath, coverage.error().message, text));
  }
  return std::move(*coverage);
}

std::expected<std::optional<Coverage>, CloudError> refresh_coverage(const Cloud& cloud,
                                                                    std::optional<std::string>* place_list_fault) {
  auto coverage = fetch_coverage(cloud, place_list_fault);
  if (!coverage) {
    const CloudError& error = coverage.error();
    if (error.kind == CloudError::Kind::kServerSaid && error.status == 404) return std::nullopt;
    return std::unexpected(std::move(coverage.error()));
  }
  // write_atomic serialises the writers of one target inside the process, so refreshes running at
  // once never share its temporary file; a failed write keeps the old file and is not reported.
  (void)core::write_atomic(cloud.coverage_file, write_coverage(*coverage), 0644, false);
  return std::optional<Coverage>(std::move(*coverage));
}

}  // namespace

std::expected<Coverage, CloudError> Coverage::fetch(const Cloud& cloud) { return fetch_coverage(cloud, nullptr); }

std::expected<std::optional<Coverage>, CloudError> Coverage::refresh(const Cloud& cloud) {
  return refresh_coverage(cloud, nullptr);
}

std::expected<PlaceListRefresh, CloudError> refresh_for_place_list(const Cloud& cloud) {
  std::optional<std::string> fault;
  auto coverage = refresh_coverage(cloud, &fault);
  if (fault) return PlaceListRefresh{std::nullopt, std::move(fault)};
  if (!coverage) return std::unexpected(std::move(coverage.error()));
  return PlaceListRefresh{std::move(*coverage), std::nullopt};
}

std::optional<Coverage> Coverage::read_cached(const std::filesystem::path& file) {
  auto bytes = core::read_file_capped(file, kCacheCapBytes);
  if (!bytes) return std::nullopt;
  std::string_view text = *bytes;
  while (!text.empty() && is_json_space(text.front())) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  auto coverage = read_coverage(text);
  if (!coverage) return std::nullopt;
  return std::move(*coverage);
}

std::optional<Coverage> Coverage::get(const Cloud& cloud) {
  if (cloud.token()) {
    auto coverage = refresh(cloud);
    if (coverage) return std::move(*coverage);
    // Unexpected carries the whole answer: the line keeps its start.
    core::log_line(core::kCollectLog, "coverage: " + coverage.error().display() + "; selecting with the last one");
  }
  return read_cached(cloud.coverage_file);
}

}  // namespace vz::collect
