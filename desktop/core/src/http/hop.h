#pragma once
// The pieces of the HTTP client that its files share (all private to core): the checks a request
// passes before any connection, one hop (one curl transfer on one URL, with its C callbacks), and
// the redirect rules. Everything runs on the thread that makes the request.
//   url_checks.cpp  the URL and header checks, loopback origins
//   hop.cpp         preparing and running one hop, libcurl's failures as HttpError
//   hop_callbacks.cpp  the header, body, send and progress callbacks libcurl calls
//   request.cpp     http_request: hops and redirects; the redirect rules
//   stream.cpp      pulled streams; share.cpp shared connections; download.cpp downloads to a file
#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "transfer.h"
#include "vz/core/http.h"
#include "vz/core/unique_fd.h"

namespace vz::core::http_detail {

using Clock = std::chrono::steady_clock;

// Runs libcurl's global set-up once (init_http); whether it worked.
[[nodiscard]] bool curl_ready();

inline HttpError error(HttpError::Kind kind, std::string message) { return HttpError{kind, std::move(message)}; }

// "15 s", "0.5 s": limits as people read them in a message.
std::string seconds_text(std::chrono::milliseconds limit);

bool equal_ignoring_case(std::string_view a, std::string_view b);
std::string to_lower(std::string_view text);
std::string_view trim(std::string_view text);

struct CurlFree {
  void operator()(char* text) const { curl_free(text); }
};
struct CurlUrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlEasyFree {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct CurlListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlFree>;

// A URL parsed by libcurl's own parser, so that what we check is what it connects to.
struct CheckedUrl {
  CurlUrl handle;
  std::string scheme;  // lower case
  std::string host;    // lower case
  std::string port;
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0);

// Refuses, before any connection, a URL that isn't http(s), plain http when https is required, or
// a host outside the allowed list. `what` is "URL" or "redirect".
std::expected<CheckedUrl, HttpError> check_url(const HttpRequest& request, const std::string& url,
                                               std::string_view what);

// Refuses a method or header name that isn't a token and a header value or token with a line break.
std::optional<HttpError> check_fields(const HttpRequest& request);

bool is_redirect(long status);

// What one request on one URL sends; redirects change the method, body and token.
struct HopPlan {
  const CheckedUrl* url;
  std::string method;
  bool with_body;
  bool with_token;
};

// The state of one curl transfer, shared with its C callbacks (all on the calling thread).
struct Hop {
  Hop(const HttpRequest& request, const BodySink* sink, Clock::time_point call_started)
      : request(request), sink(sink), call_started(call_started) {}
  Hop(const Hop&) = delete;
  Hop& operator=(const Hop&) = delete;

  const HttpRequest& request;
  const BodySink* sink;
  Clock::time_point call_started;
  Clock::time_point started = Clock::now();
  CURL* curl = nullptr;

  HttpResponse response;
  bool headers_done = false;  // the final (non-1xx) answer's headers are in
  std::optional<std::uint64_t> announced_length;
  std::uint64_t header_bytes = 0;
  std::uint64_t body_bytes = 0;
  std::uint64_t moved_seen = 0;  // bytes moved either way at the last progress call
  Clock::time_point last_moved = started;
  // The header limit counts from here: the moment the last byte of the request body went out
  // (the start, for a request without a body). A long upload is bounded by the idle limit instead.
  std::uint64_t body_size = 0;
  std::optional<Clock::time_point> body_sent;
  std::optional<HttpError> failure;  // why a callback stopped the transfer
  bool out_of_memory = false;        // a callback stopped it for want of memory

  // Request body: the in-memory body, an open file or the caller's reader, with the bytes still
  // to send.
  std::string_view memory_body;
  UniqueFd upload_fd;
  bool upload_reader = false;
  std::uint64_t upload_left = 0;

  // A pulled stream (open_http_stream): the body goes into the reader's buffer, what doesn't fit
  // waits in `pending`, and while something waits there the transfer is paused.
  bool streaming = false;
  char* out = nullptr;
  std::size_t room = 0;
  std::size_t filled = 0;
  std::string pending;
  bool paused = false;

  bool cancelled() {
    if (request.cancel && request.cancel->load(std::memory_order_relaxed)) {
      failure = error(HttpError::Kind::kCancelled, "request cancelled");
      return true;
    }
    return false;
  }
};

// The callbacks below are called by libcurl through C, so nothing may leave them: each catches
// everything and only marks the hop (`out_of_memory`, as allocation is all that can throw there).

// libcurl calls this once per answer header line, including the status line and the empty line
// that ends the block; a 1xx answer brings a block of its own before the real one.
size_t on_header(char* data, size_t size, size_t count, void* user) noexcept;
// Returning a count other than n makes curl stop with CURLE_WRITE_ERROR; `failure` says why.
size_t on_body(char* data, size_t size, size_t count, void* user) noexcept;
// Supplies the request body; checks the cancel flag before every read.
size_t on_send(char* buffer, size_t size, size_t count, void* user) noexcept;
// libcurl calls this at least once a second for the whole transfer, moving or not, which is what
// lets the header deadline and the idle cap (libcurl has neither) be enforced here.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) noexcept;

// One hop's curl handle with everything it points at.
struct Transfer {
  Transfer(const HttpRequest& request, const BodySink* sink, Clock::time_point call_started)
      : hop(request, sink, call_started) {}
  Hop hop;
  std::unique_ptr<CURL, CurlEasyFree> curl;
  std::unique_ptr<curl_slist, CurlListFree> header_list;
  char detail[CURL_ERROR_SIZE] = {};
};

// One hop's curl handle, set up from the plan; `streaming` for a pulled stream.
std::expected<std::unique_ptr<Transfer>, HttpError> prepare_hop(const HttpRequest& request, const HopPlan& plan,
                                                                const BodySink* sink, Clock::time_point call_started,
                                                                bool streaming);

// The outcome of a finished transfer: why a callback stopped it, or libcurl's code.
std::optional<HttpError> transfer_failure(Transfer& transfer, CURLcode code, const HttpRequest& request,
                                          Clock::time_point call_started);

// Runs one hop to its end; `redirect_to` gets the Location of a redirect answer.
std::expected<HttpResponse, HttpError> perform_hop(const HttpRequest& request, const HopPlan& plan,
                                                   const BodySink* sink, Clock::time_point call_started,
                                                   std::string& redirect_to);

// Where a redirect leads and what the next hop sends; an error when the request's rules forbid it.
std::expected<void, HttpError> plan_redirect(const HttpRequest& request, const CheckedUrl& origin, long status,
                                             const std::string& redirect_to, HopPlan& plan,
                                             std::optional<CheckedUrl>& next);

}  // namespace vz::core::http_detail
