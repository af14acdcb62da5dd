#include "vz/core/http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "http_transfer.h"

namespace vz::core {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

bool init_ok = false;
std::once_flag init_once;

HttpError error(HttpError::Kind kind, std::string message) { return HttpError{kind, std::move(message)}; }

// "15 s", "0.5 s": limits as people read them in a message.
std::string seconds_text(milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
  return fmt::format("{:g} s", static_cast<double>(limit.count()) / 1000.0);
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

std::string to_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

// RFC 9110 token characters: what a method or header name may consist of.
bool is_token(std::string_view text) {
  static constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kExtra.find(c) != std::string_view::npos;
  });
}

// A line break in a header value would start a header (or a request) of the sender's choosing.
bool is_header_value(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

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
  std::string scheme;   // lower case
  std::string host;     // lower case
  std::string port;
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::unique_ptr<char, CurlFree> owned(text);
  return std::string(text);
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  if (host == "localhost") return true;
  std::string text(host);
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
    in6_addr v6{};
    return ::inet_pton(AF_INET6, text.substr(1, text.size() - 2).c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
  }
  in_addr v4{};
  return ::inet_pton(AF_INET, text.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

namespace {

// Refuses, before any connection, a URL that isn't http(s), plain http when https is required, or
// a host outside the allowed list. `what` is "URL" or "redirect".
std::expected<CheckedUrl, HttpError> check_url(const HttpRequest& request, const std::string& url,
                                               std::string_view what) {
  CurlUrl handle(curl_url());
  if (!handle) return std::unexpected(error(HttpError::Kind::other, "out of memory"));
  if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return std::unexpected(error(HttpError::Kind::refused_url, fmt::format("refused {}: not a valid URL", what)));
  }
  CheckedUrl checked;
  checked.scheme = to_lower(url_part(handle.get(), CURLUPART_SCHEME).value_or(""));
  checked.host = to_lower(url_part(handle.get(), CURLUPART_HOST).value_or(""));
  checked.port = url_part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  if (checked.scheme != "http" && checked.scheme != "https") {
    return std::unexpected(error(HttpError::Kind::refused_url,
                                 fmt::format("refused {}: only http and https are allowed, not {}", what,
                                             checked.scheme)));
  }
  if (request.https_only && checked.scheme != "https") {
    return std::unexpected(error(HttpError::Kind::refused_url,
                                 fmt::format("refused {}: https is required, not http://{}", what, checked.host)));
  }
  if (request.http_loopback_only && checked.scheme == "http" && !is_loopback_host(checked.host)) {
    return std::unexpected(error(HttpError::Kind::refused_url,
                                 fmt::format("refused {}: plain http only to this machine, not http://{}", what,
                                             checked.host)));
  }
  if (!request.allowed_hosts.empty() &&
      std::none_of(request.allowed_hosts.begin(), request.allowed_hosts.end(),
                   [&](const std::string& host) { return equal_ignoring_case(host, checked.host); })) {
    return std::unexpected(error(HttpError::Kind::refused_url,
                                 fmt::format("refused {}: host {} is not allowed", what, checked.host)));
  }
  checked.handle = std::move(handle);
  return checked;
}

std::optional<HttpError> check_fields(const HttpRequest& request) {
  if (!is_token(request.method)) return error(HttpError::Kind::other, "request method is not a valid token");
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name)) return error(HttpError::Kind::other, "request header name is not a valid token");
    if (!is_header_value(value)) {
      return error(HttpError::Kind::other, fmt::format("request header {} contains a line break", name));
    }
  }
  if (request.bearer_token && !is_header_value(*request.bearer_token)) {
    return error(HttpError::Kind::other, "the bearer token contains a line break");
  }
  return std::nullopt;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What one request on one URL sends; redirects change the method, body and token.
struct HopPlan {
  const CheckedUrl* url;
  std::string method;
  bool with_body;
  bool with_token;
};

// The state of one curl transfer, shared with its C callbacks (all on the calling thread).
struct Hop {
  Hop(const HttpRequest& request, const http_detail::BodySink* sink, Clock::time_point call_started)
      : request(request), sink(sink), call_started(call_started) {}
  Hop(const Hop&) = delete;
  Hop& operator=(const Hop&) = delete;

  const HttpRequest& request;
  const http_detail::BodySink* sink;
  Clock::time_point call_started;
  Clock::time_point started = Clock::now();
  CURL* curl = nullptr;

  HttpResponse response;
  bool headers_done = false;   // the final (non-1xx) answer's headers are in
  std::optional<std::uint64_t> announced_length;
  std::uint64_t header_bytes = 0;
  std::uint64_t body_bytes = 0;
  std::uint64_t moved_seen = 0;   // bytes moved either way at the last progress call
  Clock::time_point last_moved = started;
  // The header limit counts from here: the moment the last byte of the request body went out
  // (the start, for a request without a body). A long upload is bounded by the idle limit instead.
  std::uint64_t body_size = 0;
  std::optional<Clock::time_point> body_sent;
  std::optional<HttpError> failure;   // why a callback stopped the transfer
  bool out_of_memory = false;         // a callback stopped it for want of memory

  // Request body: the in-memory body, an open file or the caller's reader, with the bytes still
  // to send.
  std::string_view memory_body;
  int upload_fd = -1;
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

  ~Hop() {
    if (upload_fd >= 0) ::close(upload_fd);
  }

  bool cancelled() {
    if (request.cancel && request.cancel->load(std::memory_order_relaxed)) {
      failure = error(HttpError::Kind::cancelled, "request cancelled");
      return true;
    }
    return false;
  }
};

// The callbacks below are called by libcurl through C, so nothing may leave them: each catches
// everything and only marks the hop (`out_of_memory`, as allocation is all that can throw there).

// libcurl calls this once per answer header line, including the status line and the empty line
// that ends the block; a 1xx answer brings a block of its own before the real one.
size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
  auto& hop = *static_cast<Hop*>(user);
  const size_t n = size * count;
  hop.header_bytes += n;
  try {
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      hop.response.headers.clear();
      hop.headers_done = false;
    } else if (line.empty()) {
      long status = 0;
      curl_easy_getinfo(hop.curl, CURLINFO_RESPONSE_CODE, &status);
      if (status >= 200 && !hop.headers_done) {
        hop.response.status = status;
        hop.headers_done = true;
        curl_off_t length = -1;
        if (curl_easy_getinfo(hop.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
          hop.announced_length = static_cast<std::uint64_t>(length);
        }
      }
    } else if ((line.front() == ' ' || line.front() == '\t') && !hop.response.headers.empty()) {
      auto& value = hop.response.headers.back().second;   // an old-style folded continuation
      value.append(" ").append(trim(line));
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      hop.response.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                        std::string(trim(line.substr(colon + 1))));
    }
    return n;
  } catch (...) {
    hop.out_of_memory = true;
    return 0;
  }
}

// Returning a count other than n makes curl stop with CURLE_WRITE_ERROR; `failure` says why.
size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
  auto& hop = *static_cast<Hop*>(user);
  const size_t n = size * count;
  try {
    if (hop.cancelled()) return 0;
    if (hop.streaming) {
      if (!hop.pending.empty()) {
        hop.paused = true;
        return CURL_WRITEFUNC_PAUSE;
      }
      const size_t fits = std::min(n, hop.room - hop.filled);
      if (fits > 0) std::memcpy(hop.out + hop.filled, data, fits);
      hop.filled += fits;
      hop.pending.assign(data + fits, n - fits);
      hop.body_bytes += n;
      return n;
    }
    if (n > hop.request.max_body_bytes - hop.body_bytes) {
      hop.failure = error(HttpError::Kind::too_large,
                          fmt::format("answer larger than {} bytes", hop.request.max_body_bytes));
      return 0;
    }
    hop.body_bytes += n;
    const std::string_view chunk(data, n);
    const bool success = hop.response.status >= 200 && hop.response.status < 300;
    if (hop.sink && success) {
      if (auto failed = (*hop.sink)(chunk, hop.announced_length)) {
        hop.failure = std::move(*failed);
        return 0;
      }
    } else {
      hop.response.body.append(chunk);
    }
    return n;
  } catch (...) {
    hop.out_of_memory = true;
    return 0;
  }
}

// Supplies the request body; checks the cancel flag before every read.
size_t on_send(char* buffer, size_t size, size_t count, void* user) noexcept {
  auto& hop = *static_cast<Hop*>(user);
  try {
    if (hop.cancelled()) return CURL_READFUNC_ABORT;
    const size_t room = size * count;
    if (hop.upload_reader) {
      const size_t want = static_cast<size_t>(std::min<std::uint64_t>(room, hop.upload_left));
      if (want == 0) return 0;
      auto got = hop.request.upload_stream->read(buffer, want);
      if (!got) {
        hop.failure = error(HttpError::Kind::io, std::move(got.error()));
        return CURL_READFUNC_ABORT;
      }
      if (*got == 0 || *got > want) {
        hop.failure = error(HttpError::Kind::io, fmt::format("the request body ended {} bytes early", hop.upload_left));
        return CURL_READFUNC_ABORT;
      }
      hop.upload_left -= *got;
      return *got;
    }
    if (hop.upload_fd < 0) {
      const size_t n = std::min(room, hop.memory_body.size());
      std::memcpy(buffer, hop.memory_body.data(), n);
      hop.memory_body.remove_prefix(n);
      return n;
    }
    const size_t want = static_cast<size_t>(std::min<std::uint64_t>(room, hop.upload_left));
    if (want == 0) return 0;
    ssize_t got;
    do {
      got = ::read(hop.upload_fd, buffer, want);
    } while (got < 0 && errno == EINTR);
    const int read_error = errno;
    const std::string& path = hop.request.upload_file->path.native();
    if (got < 0) {
      hop.failure = error(HttpError::Kind::io, fmt::format("can't read {}: {}", path, std::strerror(read_error)));
      return CURL_READFUNC_ABORT;
    }
    if (got == 0) {
      hop.failure = error(HttpError::Kind::io, fmt::format("{} ended {} bytes early", path, hop.upload_left));
      return CURL_READFUNC_ABORT;
    }
    hop.upload_left -= static_cast<std::uint64_t>(got);
    return static_cast<size_t>(got);
  } catch (...) {
    hop.out_of_memory = true;
    return CURL_READFUNC_ABORT;
  }
}

// libcurl calls this at least once a second for the whole transfer, moving or not, which is what
// lets the header deadline and the idle cap (libcurl has neither) be enforced here.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) noexcept {
  auto& hop = *static_cast<Hop*>(user);
  try {
    if (hop.cancelled()) return 1;
    const auto now = Clock::now();
    const std::uint64_t moved = hop.header_bytes + hop.body_bytes + static_cast<std::uint64_t>(sent);
    if (moved != hop.moved_seen) {
      hop.moved_seen = moved;
      hop.last_moved = now;
    }
    if (!hop.body_sent && static_cast<std::uint64_t>(sent) >= hop.body_size) hop.body_sent = now;
    const HttpRequest& request = hop.request;
    if (request.total_timeout && now - hop.call_started >= *request.total_timeout) {
      hop.failure = error(HttpError::Kind::timeout,
                          "timeout: no complete answer within " + seconds_text(*request.total_timeout));
    } else if (request.headers_timeout && !hop.headers_done && hop.body_sent &&
               now - *hop.body_sent >= *request.headers_timeout) {
      hop.failure = error(HttpError::Kind::timeout,
                          "timeout: no answer headers within " + seconds_text(*request.headers_timeout));
    } else if (request.idle_timeout && now - hop.last_moved >= *request.idle_timeout) {
      hop.failure = error(HttpError::Kind::timeout, "timeout: no data for " + seconds_text(*request.idle_timeout));
    }
    return hop.failure ? 1 : 0;
  } catch (...) {
    hop.out_of_memory = true;
    return 1;
  }
}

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
        return error(HttpError::Kind::timeout,
                     "timeout: no complete answer within " + seconds_text(*request.total_timeout));
      }
      return error(HttpError::Kind::timeout, "timeout: no connection within " + seconds_text(request.connect_timeout));
    }
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return error(HttpError::Kind::connect, text);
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
    case CURLE_SSL_ENGINE_SETFAILED:
      return error(HttpError::Kind::tls, text);
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return error(HttpError::Kind::refused_url, text);
    default:
      return error(HttpError::Kind::other, text);
  }
}

// One hop's curl handle with everything it points at.
struct Transfer {
  Transfer(const HttpRequest& request, const http_detail::BodySink* sink, Clock::time_point call_started)
      : hop(request, sink, call_started) {}
  Hop hop;
  std::unique_ptr<CURL, CurlEasyFree> curl;
  std::unique_ptr<curl_slist, CurlListFree> header_list;
  char detail[CURL_ERROR_SIZE] = {};
};

std::expected<std::unique_ptr<Transfer>, HttpError> prepare_hop(const HttpRequest& request, const HopPlan& plan,
                                                                const http_detail::BodySink* sink,
                                                                Clock::time_point call_started, bool streaming) {
  auto transfer = std::make_unique<Transfer>(request, sink, call_started);
  Hop& hop = transfer->hop;
  hop.streaming = streaming;
  transfer->curl.reset(curl_easy_init());
  if (!transfer->curl) return std::unexpected(error(HttpError::Kind::other, "out of memory"));
  hop.curl = transfer->curl.get();

  std::uint64_t body_size = 0;
  if (plan.with_body && request.upload_stream) {
    hop.upload_reader = true;
    hop.upload_left = body_size = request.upload_stream->length;
  } else if (plan.with_body && request.upload_file) {
    const UploadFile& file = *request.upload_file;
    hop.upload_fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (hop.upload_fd < 0 || ::lseek(hop.upload_fd, static_cast<off_t>(file.offset), SEEK_SET) < 0) {
      return std::unexpected(
          error(HttpError::Kind::io, fmt::format("can't read {}: {}", file.path.native(), std::strerror(errno))));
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
    if (!grown) return false;   // the list so far is still owned by header_list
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
  if (plan.with_body) listed = listed && add_header("Expect:");   // no 100-continue round trip
  if (!listed) return std::unexpected(error(HttpError::Kind::other, "out of memory"));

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
  if (hop.out_of_memory) return error(HttpError::Kind::other, "out of memory");
  if (hop.failure) return std::move(*hop.failure);
  if (code != CURLE_OK) return curl_failure(transfer.curl.get(), code, transfer.detail, request, call_started);
  return std::nullopt;
}

std::expected<HttpResponse, HttpError> perform_hop(const HttpRequest& request, const HopPlan& plan,
                                                   const http_detail::BodySink* sink, Clock::time_point call_started,
                                                   std::string& redirect_to) {
  auto transfer = prepare_hop(request, plan, sink, call_started, false);
  if (!transfer) return std::unexpected(std::move(transfer.error()));
  CURL* c = (*transfer)->curl.get();
  const CURLcode code = curl_easy_perform(c);
  if (auto failed = transfer_failure(**transfer, code, request, call_started)) return std::unexpected(std::move(*failed));

  Hop& hop = (*transfer)->hop;
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  hop.response.status = status;
  char* location = nullptr;
  redirect_to.clear();
  if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) redirect_to = location;
  return std::move(hop.response);
}

// Where a redirect leads and what the next hop sends; an error when the request's rules forbid it.
std::expected<void, HttpError> plan_redirect(const HttpRequest& request, const CheckedUrl& origin, long status,
                                             const std::string& redirect_to, HopPlan& plan,
                                             std::optional<CheckedUrl>& next) {
  auto target = check_url(request, redirect_to, "redirect");
  if (!target) return std::unexpected(std::move(target.error()));
  next = std::move(*target);
  plan.url = &*next;
  // The token stays with the origin it was meant for; once a redirect has left it, the other
  // server chooses where the chain goes, so the token stays off even if it leads back.
  plan.with_token = plan.with_token && next->scheme == origin.scheme && next->host == origin.host &&
                    next->port == origin.port;
  // What browsers do: 303 turns anything but HEAD into a GET, 301 and 302 turn a POST into one.
  if ((status == 303 && plan.method != "HEAD") || (status <= 302 && plan.method == "POST")) {
    plan.method = "GET";
    plan.with_body = false;
  }
  if (plan.with_body && request.upload_stream) {
    return std::unexpected(error(HttpError::Kind::other, "a streamed request body can't follow a redirect"));
  }
  return {};
}

}  // namespace

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equal_ignoring_case(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

void init_http() {
  std::call_once(init_once, [] { init_ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
}

namespace http_detail {

std::expected<HttpResponse, HttpError> run_request(const HttpRequest& request, const BodySink* sink) {
  init_http();
  if (!init_ok) return std::unexpected(error(HttpError::Kind::other, "libcurl could not be initialised"));
  if (auto bad = check_fields(request)) return std::unexpected(std::move(*bad));
  const auto call_started = Clock::now();

  auto origin = check_url(request, request.url, "URL");
  if (!origin) return std::unexpected(std::move(origin.error()));
  const bool bodiless = request.method == "GET" || request.method == "DELETE";
  const bool with_body = request.method != "HEAD" &&
                         (request.upload_stream || request.upload_file || !request.body.empty() || !bodiless);
  HopPlan plan{&*origin, request.method, with_body, true};
  std::optional<CheckedUrl> next;

  for (int redirects = 0;; ++redirects) {
    std::string redirect_to;
    auto answer = perform_hop(request, plan, sink, call_started, redirect_to);
    if (!answer || request.max_redirects == 0 || !is_redirect(answer->status) || redirect_to.empty()) {
      return answer;
    }
    if (redirects == request.max_redirects) {
      return std::unexpected(
          error(HttpError::Kind::other, fmt::format("more than {} redirects", request.max_redirects)));
    }
    if (auto planned = plan_redirect(request, *origin, answer->status, redirect_to, plan, next); !planned) {
      return std::unexpected(std::move(planned.error()));
    }
  }
}

}  // namespace http_detail

bool parses_as_url(const std::string& url) {
  CurlUrl handle(curl_url());
  return handle && curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
}

std::expected<std::string, std::string> loopback_origin(const std::string& url) {
  CurlUrl handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return std::unexpected(std::string("not an address"));
  }
  const std::string scheme = to_lower(url_part(handle.get(), CURLUPART_SCHEME).value_or(""));
  const std::string host = to_lower(url_part(handle.get(), CURLUPART_HOST).value_or(""));
  if (scheme != "http" && scheme != "https") return std::unexpected("not an http or https address");
  if (url_part(handle.get(), CURLUPART_USER) || url_part(handle.get(), CURLUPART_PASSWORD) ||
      url_part(handle.get(), CURLUPART_QUERY) || url_part(handle.get(), CURLUPART_FRAGMENT) ||
      url_part(handle.get(), CURLUPART_PATH).value_or("/") != "/") {
    return std::unexpected("an origin has no user, path, query or fragment");
  }
  if (!is_loopback_host(host)) return std::unexpected("not this machine (127.0.0.0/8, [::1] or localhost)");
  std::string origin = scheme + "://" + host;
  if (auto port = url_part(handle.get(), CURLUPART_PORT)) origin += ":" + *port;
  return origin;
}

std::expected<HttpResponse, HttpError> http_request(const HttpRequest& request) {
  return http_detail::run_request(request, nullptr);
}

}  // namespace vz::core

// ---------------------------------------------------------------------------------------------
// Shared connections

namespace vz::core {

struct HttpShare::State {
  CURLSH* handle = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];
};

namespace {

void share_lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<std::mutex*>(user)[data].lock();
}
void share_unlock(CURL*, curl_lock_data data, void* user) { static_cast<std::mutex*>(user)[data].unlock(); }

}  // namespace

HttpShare::HttpShare() : state_(std::make_unique<State>()) {
  init_http();
  state_->handle = curl_share_init();
  if (!state_->handle) return;   // requests then simply run without sharing
  curl_share_setopt(state_->handle, CURLSHOPT_LOCKFUNC, share_lock);
  curl_share_setopt(state_->handle, CURLSHOPT_UNLOCKFUNC, share_unlock);
  curl_share_setopt(state_->handle, CURLSHOPT_USERDATA, state_->locks);
  curl_share_setopt(state_->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(state_->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(state_->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
}

HttpShare::~HttpShare() {
  if (state_->handle) curl_share_cleanup(state_->handle);
}

void* HttpShare::native() const { return state_->handle; }

// ---------------------------------------------------------------------------------------------
// Pulled streams: one easy handle in a multi handle of its own, driven only from read().

struct HttpStream::State {
  HttpRequest request;
  Clock::time_point call_started = Clock::now();
  std::optional<CheckedUrl> origin;
  std::optional<CheckedUrl> next;
  std::unique_ptr<Transfer> transfer;
  CURLM* multi = nullptr;
  bool attached = false;
  bool done = false;
  std::optional<HttpError> failed;

  ~State() {
    detach();
    if (multi) curl_multi_cleanup(multi);
  }

  void detach() {
    if (attached && transfer) curl_multi_remove_handle(multi, transfer->curl.get());
    attached = false;
  }

  // Lets libcurl move what it can without waiting. Marks `done` (and `failed`) when the transfer
  // has ended.
  void perform() {
    int running = 0;
    const CURLMcode step = curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      done = true;
      if (auto why = transfer_failure(*transfer, message->data.result, request, call_started)) failed = std::move(*why);
    }
    if (!done && transfer->hop.failure) {   // a callback stopped it; libcurl reports it next round
      failed = std::move(*transfer->hop.failure);
      transfer->hop.failure.reset();
      done = true;
    }
    if (step != CURLM_OK && !done) {
      failed = error(HttpError::Kind::other, curl_multi_strerror(step));
      done = true;
    }
  }

  // Runs the transfer until `ready` holds or it has ended, waiting for the sockets in between (at
  // most a second at a time, so the progress callback still sees the limits).
  template <typename Ready>
  void run_until(Ready ready) {
    for (;;) {
      perform();
      if (done || ready()) return;
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }
};

HttpStream::HttpStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpStream::~HttpStream() = default;

long HttpStream::status() const { return state_->transfer->hop.response.status; }
const HttpHeaderList& HttpStream::headers() const { return state_->transfer->hop.response.headers; }
std::optional<std::string_view> HttpStream::header(std::string_view name) const {
  return state_->transfer->hop.response.header(name);
}

std::expected<std::size_t, HttpError> HttpStream::read(char* buffer, std::size_t room) {
  State& s = *state_;
  Hop& hop = s.transfer->hop;
  if (room == 0) return 0;
  if (!hop.pending.empty()) {
    const std::size_t n = std::min(room, hop.pending.size());
    std::memcpy(buffer, hop.pending.data(), n);
    hop.pending.erase(0, n);
    return n;
  }
  if (s.failed) return std::unexpected(*s.failed);
  if (s.done) return 0;
  hop.out = buffer;
  hop.room = room;
  hop.filled = 0;
  hop.last_moved = Clock::now();   // the idle limit counts only while we wait for the server
  if (hop.paused) {
    hop.paused = false;
    curl_easy_pause(s.transfer->curl.get(), CURLPAUSE_CONT);   // may deliver right here
  }
  s.run_until([&] { return hop.filled > 0; });
  // TLS hands the body over one record (16 KiB) at a time: keep taking what has already arrived,
  // without waiting, so a large buffer comes back full rather than in many small reads.
  while (!s.done && !hop.paused && hop.filled < hop.room) {
    const std::size_t before = hop.filled;
    s.perform();
    if (hop.filled == before) break;
  }
  const std::size_t filled = hop.filled;
  hop.out = nullptr;
  hop.room = hop.filled = 0;
  if (filled > 0) return filled;
  if (s.failed) return std::unexpected(*s.failed);
  return 0;
}

std::expected<std::string, HttpError> HttpStream::read_all(std::uint64_t max_bytes) {
  std::string out;
  char buffer[64 * 1024];
  for (;;) {
    auto got = read(buffer, sizeof buffer);
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) return out;
    if (*got > max_bytes - out.size()) {
      return std::unexpected(error(HttpError::Kind::too_large, fmt::format("answer larger than {} bytes", max_bytes)));
    }
    out.append(buffer, *got);
  }
}

std::expected<std::unique_ptr<HttpStream>, HttpError> open_http_stream(const HttpRequest& request) {
  init_http();
  if (!init_ok) return std::unexpected(error(HttpError::Kind::other, "libcurl could not be initialised"));
  if (auto bad = check_fields(request)) return std::unexpected(std::move(*bad));
  auto state = std::make_unique<HttpStream::State>();
  state->request = request;
  const HttpRequest& r = state->request;
  state->multi = curl_multi_init();
  if (!state->multi) return std::unexpected(error(HttpError::Kind::other, "out of memory"));

  auto origin = check_url(r, r.url, "URL");
  if (!origin) return std::unexpected(std::move(origin.error()));
  state->origin = std::move(*origin);
  const bool bodiless = r.method == "GET" || r.method == "DELETE";
  const bool with_body =
      r.method != "HEAD" && (r.upload_stream || r.upload_file || !r.body.empty() || !bodiless);
  HopPlan plan{&*state->origin, r.method, with_body, true};

  for (int redirects = 0;; ++redirects) {
    state->detach();
    state->done = false;
    auto transfer = prepare_hop(r, plan, nullptr, state->call_started, true);
    if (!transfer) return std::unexpected(std::move(transfer.error()));
    state->transfer = std::move(*transfer);
    if (curl_multi_add_handle(state->multi, state->transfer->curl.get()) != CURLM_OK) {
      return std::unexpected(error(HttpError::Kind::other, "out of memory"));
    }
    state->attached = true;
    Hop& hop = state->transfer->hop;
    state->run_until([&] { return hop.headers_done; });
    if (!hop.headers_done) {
      if (state->failed) return std::unexpected(std::move(*state->failed));
      return std::unexpected(error(HttpError::Kind::other, "the server closed the connection without an answer"));
    }
    const long status = hop.response.status;
    const auto location = hop.response.header("Location");
    if (r.max_redirects == 0 || !is_redirect(status) || !location || location->empty()) break;
    if (redirects == r.max_redirects) {
      return std::unexpected(error(HttpError::Kind::other, fmt::format("more than {} redirects", r.max_redirects)));
    }
    // Resolve the Location against the URL that answered, as libcurl would.
    CurlUrl resolved(curl_url_dup(plan.url->handle.get()));
    const std::string location_text(*location);
    if (!resolved || curl_url_set(resolved.get(), CURLUPART_URL, location_text.c_str(), 0) != CURLUE_OK) {
      return std::unexpected(error(HttpError::Kind::refused_url, "refused redirect: not a valid URL"));
    }
    const std::string redirect_to = url_part(resolved.get(), CURLUPART_URL).value_or("");
    state->detach();
    state->transfer.reset();   // its handle points at the URL that `next` is about to replace
    std::optional<CheckedUrl> next;
    if (auto planned = plan_redirect(r, *state->origin, status, redirect_to, plan, next); !planned) {
      return std::unexpected(std::move(planned.error()));
    }
    state->next = std::move(next);
    plan.url = &*state->next;
  }
  return std::make_unique<HttpStream>(std::move(state));
}

}  // namespace vz::core
