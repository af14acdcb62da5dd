// One hop: a curl handle set up from the request and its plan, run to its end, and libcurl's
// failures told as HttpError kinds.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "hop.h"

namespace vz::core::http_detail {

using std::chrono::milliseconds;

namespace {

HttpError curl_failure(CURL* curl, CURLcode code, const char* detail, const HttpRequest& request,
                       Clock::time_point call_started) {
  const std::string text = detail[0] != '\0' ? detail : curl_easy_strerror(code);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: {
      // Only the connect limit and the total limit are left to libcurl's own timer. Its clock and
      // ours differ by a little, hence the margin.
      curl_off_t connected_us = 0;
      curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connected_us);
      const auto elapsed = Clock::now() - call_started + milliseconds(100);
      if (request.total_timeout && (connected_us > 0 || elapsed >= *request.total_timeout)) {
        return error(HttpError::Kind::kTimeout,
                     "timeout: no complete answer within " + seconds_text(*request.total_timeout));
      }
      return error(HttpError::Kind::kTimeout, "timeout: no connection within " + seconds_text(request.connect_timeout));
    }
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT: return error(HttpError::Kind::kConnect, text);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED: return error(HttpError::Kind::kTls, text);
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return error(HttpError::Kind::kRefusedUrl, text);
    default: return error(HttpError::Kind::kOther, text);
  }
}

}  // namespace

std::expected<std::unique_ptr<Transfer>, HttpError> prepare_hop(const HttpRequest& request, const HopPlan& plan,
                                                                const BodySink* sink, Clock::time_point call_started,
                                                                bool streaming) {
  auto transfer = std::make_unique<Transfer>(request, sink, call_started);
  Hop& hop = transfer->hop;
  hop.streaming = streaming;
  transfer->curl.reset(curl_easy_init());
  if (!transfer->curl) return std::unexpected(error(HttpError::Kind::kOther, "out of memory"));
  hop.curl = transfer->curl.get();

  std::uint64_t body_size = 0;
  if (plan.with_body && request.upload_stream) {
    hop.upload_reader = true;
    hop.upload_left = body_size = request.upload_stream->length;
  } else if (plan.with_body && request.upload_file) {
    const UploadFile& file = *request.upload_file;
    hop.upload_fd.reset(::open(file.path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!hop.upload_fd || ::lseek(hop.upload_fd.get(), static_cast<off_t>(file.offset), SEEK_SET) < 0) {
      return std::unexpected(
          error(HttpError::Kind::kIo, fmt::format("can't read {}: {}", file.path.native(), std::strerror(errno))));
    }
    hop.upload_left = body_size = file.length;
  } else if (plan.with_body) {
    hop.memory_body = request.body;
    body_size = request.body.size();
  }
  hop.body_size = body_size;
  if (!plan.with_body) hop.body_sent = hop.started;

  auto& header_list = transfer->header_list;
  auto add_header = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(header_list.get(), line.c_str());
    if (!grown) return false;  // the list so far is still owned by header_list
    (void)header_list.release();
    header_list.reset(grown);
    return true;
  };
  bool listed = true;
  for (const auto& [name, value] : request.headers) {
    // "Name:" alone would tell libcurl to drop the header; "Name;" sends it with an empty value.
    listed = listed && add_header(value.empty() ? name + ";" : name + ": " + value);
  }
  if (plan.with_token && request.bearer_token) {
    listed = listed && add_header("Authorization: Bearer " + *request.bearer_token);
  }
  if (plan.with_body) listed = listed && add_header("Expect:");  // no 100-continue round trip
  if (!listed) return std::unexpected(error(HttpError::Kind::kOther, "out of memory"));

  CURL* c = transfer->curl.get();
  curl_easy_setopt(c, CURLOPT_CURLU, plan.url->handle.get());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (request.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file->c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, transfer->detail);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  // Pulled streams carry large files: bigger pieces mean fewer callbacks. At most one piece waits
  // in `pending`, so this is also what a paused stream holds.
  if (streaming) curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024);
  if (request.share) curl_easy_setopt(c, CURLOPT_SHARE, static_cast<CURLSH*>(request.share->native()));
  if (!request.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
  if (request.total_timeout) {
    const auto left = std::chrono::duration_cast<milliseconds>(*request.total_timeout - (Clock::now() - call_started));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<milliseconds::rep>(left.count(), 1)));
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &hop);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &hop);
  if (plan.with_body) {
    // An upload with its size known up front: libcurl sends Content-Length and reads via on_send.
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body_size));
    curl_easy_setopt(c, CURLOPT_READFUNCTION, on_send);
    curl_easy_setopt(c, CURLOPT_READDATA, &hop);
    // libcurl reads 64 KiB at a time unless told; a large file goes in fewer, larger reads and sends.
    constexpr std::uint64_t kDefaultUploadBuffer = 64 * 1024, kLargeUploadBuffer = 1024 * 1024;
    if (body_size > kDefaultUploadBuffer) {
      curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(std::min(body_size, kLargeUploadBuffer)));
    }
  }
  if (plan.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (plan.method != (plan.with_body ? "PUT" : "GET")) {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, plan.method.c_str());
  }
  return transfer;
}

// The outcome of a finished transfer: why a callback stopped it, or libcurl's code.
std::optional<HttpError> transfer_failure(Transfer& transfer, CURLcode code, const HttpRequest& request,
                                          Clock::time_point call_started) {
  Hop& hop = transfer.hop;
  if (hop.out_of_memory) return error(HttpError::Kind::kOther, "out of memory");
  if (hop.failure) return std::move(*hop.failure);
  if (code != CURLE_OK) return curl_failure(transfer.curl.get(), code, transfer.detail, request, call_started);
  return std::nullopt;
}

std::expected<HttpResponse, HttpError> perform_hop(const HttpRequest& request, const HopPlan& plan,
                                                   const BodySink* sink, Clock::time_point call_started,
                                                   std::string& redirect_to) {
  auto transfer = prepare_hop(request, plan, sink, call_started, false);
  if (!transfer) return std::unexpected(std::move(transfer.error()));
  CURL* c = (*transfer)->curl.get();
  const CURLcode code = curl_easy_perform(c);
  if (auto failed = transfer_failure(**transfer, code, request, call_started))
    return std::unexpected(std::move(*failed));

  Hop& hop = (*transfer)->hop;
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  hop.response.status = status;
  char* location = nullptr;
  redirect_to.clear();
  if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) redirect_to = location;
  return std::move(hop.response);
}

}  // namespace vz::core::http_detail
