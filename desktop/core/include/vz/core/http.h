#pragma once
// Blocking HTTP/1.1 client over libcurl. Each call runs one request (and the redirects it was
// allowed to follow) on the calling thread and returns when the answer is in or the request failed.
// Safe to call from any number of threads at once. TLS always verifies the peer and the host name
// against the system trust store.
//
// Statuses of every kind (404, 500, ...) are answers, not errors: HttpError is for requests that
// got no complete answer. Error texts never contain the bearer token or the URL's path and query
// (presigned URLs carry credentials there), only the scheme and host.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vz::core {

using HttpHeaderList = std::vector<std::pair<std::string, std::string>>;

// A request body streamed from part of a file instead of held in memory; sent with a
// Content-Length of `length`. The file must hold at least offset + length bytes.
struct UploadFile {
  std::filesystem::path path;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct HttpRequest {
  std::string method = "GET";   // sent as given; HEAD asks for no body
  std::string url;
  HttpHeaderList headers;       // sent in order; no Content-Type or Expect is added for us
  // The body. POST, PUT, PATCH and other methods that aren't GET, HEAD or DELETE always send one
  // (with Content-Length 0 when empty); GET, HEAD and DELETE send it only when it isn't empty.
  std::string body;
  std::optional<UploadFile> upload_file;   // when set, sent instead of `body`
  // Sent as "Authorization: Bearer <token>", and only to the origin (scheme, host, port) of `url`:
  // a redirect elsewhere goes without it.
  std::optional<std::string> bearer_token;

  // Time limits. Each that expires ends the request with an HttpError of kind timeout whose
  // text starts "timeout: " and names the limit.
  std::chrono::milliseconds connect_timeout{15'000};               // TCP and TLS set-up
  std::optional<std::chrono::milliseconds> total_timeout;          // the whole call, redirects included
  std::optional<std::chrono::milliseconds> headers_timeout;        // from sending to the answer's headers
  std::optional<std::chrono::milliseconds> idle_timeout;           // no byte moving either way

  // The answer's body may hold at most this many bytes (for download_to_file: the file). One more
  // byte ends the request with kind too_large; the body is never buffered past the cap.
  std::uint64_t max_body_bytes = 10 * 1024 * 1024;

  bool https_only = false;                 // refuse http:// (and redirects to it); other schemes always are
  std::vector<std::string> allowed_hosts;  // when not empty, the URL's host must be one of them
  // 0: a 3xx comes back as the answer. Otherwise up to this many are followed, each target under
  // the same URL rules; 303 (and 301/302 after a POST) continue as a GET without the body.
  int max_redirects = 0;
  // Checked before each read and write and at least once a second; when it turns true the
  // request ends with kind cancelled.
  const std::atomic<bool>* cancel = nullptr;
};

struct HttpResponse {
  long status = 0;
  HttpHeaderList headers;   // of the final answer, in the order received
  std::string body;

  // The first header with this name, compared without regard to case.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpError {
  enum class Kind {
    timeout,       // a time limit expired; the text starts "timeout: "
    connect,       // no connection: name not resolved, refused, unreachable
    tls,           // TLS handshake or certificate check failed
    too_large,     // the answer went past max_body_bytes
    refused_url,   // the URL or a redirect target broke the request's rules; nothing was sent there
    io,            // a local file could not be read or written
    checksum,      // a download's SHA-256 differed from the expected one
    cancelled,     // the cancel flag was set
    other,         // anything else: connection reset, malformed answer, bad request fields
  };
  Kind kind = Kind::other;
  std::string message;
};

// Initialises libcurl once per process. Every call below does it too; calling it early from main,
// before other threads start, keeps libcurl's global set-up off any worker.
void init_http();

[[nodiscard]] std::expected<HttpResponse, HttpError> http_request(const HttpRequest& request);

// Called as a download's body arrives: bytes received so far and the announced length, if any.
// Runs on the downloading thread; must not throw.
using DownloadProgress = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

struct DownloadResult {
  HttpResponse response;         // body empty when saved; else the (capped) answer body
  bool saved = false;            // a 2xx answer is now at the target path
  std::uint64_t bytes = 0;       // size of the saved file
  std::string sha256;            // its SHA-256, lower-case hex
};

// Streams the answer's body into a temporary file beside `target`, hashing as it writes. Only a
// 2xx answer whose SHA-256 matches `expected_sha256` (64 hex digits, either case), when given, is
// flushed to disk and renamed over `target` (which then has mode 0600). Otherwise the temporary
// file is removed and `target` is left as it was: a mismatch is an error of kind checksum
// ("sha256 <got>, expected <want>"), a non-2xx answer comes back with saved false. The request's
// max_body_bytes caps the file too.
[[nodiscard]] std::expected<DownloadResult, HttpError> download_to_file(
    const HttpRequest& request, const std::filesystem::path& target,
    std::optional<std::string> expected_sha256 = std::nullopt, const DownloadProgress& progress = {});

}  // namespace vz::core
