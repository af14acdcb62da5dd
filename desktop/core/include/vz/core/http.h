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
#include <memory>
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

// Supplies a streamed request body: fills at most `room` bytes of `buffer` and returns how many it
// placed there, or an error text that ends the request (an HttpError of kind io carrying exactly
// that text). Called on the requesting thread, never after the body's length has been delivered.
using HttpBodyReader = std::function<std::expected<std::size_t, std::string>(char* buffer, std::size_t room)>;

// A body of known length that the caller produces as the client asks for it.
struct UploadStream {
  HttpBodyReader read;
  std::uint64_t length = 0;  // sent as the Content-Length; fewer bytes than this is an error
};

// Connections, TLS sessions and DNS answers kept between the requests that name the same share,
// so that a client making many calls to one host opens one connection, not one per call. Safe to
// use from any number of threads at once; it must outlive the requests that use it.
class HttpShare {
 public:
  HttpShare();
  ~HttpShare();
  HttpShare(const HttpShare&) = delete;
  HttpShare& operator=(const HttpShare&) = delete;
  void* native() const;  // the CURLSH handle, for the client's own use

 private:
  struct State;
  std::unique_ptr<State> state_;
};

struct HttpRequest {
  std::string method = "GET";  // sent as given; HEAD asks for no body
  std::string url;
  HttpHeaderList headers;  // sent in order; no Content-Type or Expect is added for us
  // The body. POST, PUT, PATCH and other methods that aren't GET, HEAD or DELETE always send one
  // (with Content-Length 0 when empty); GET, HEAD and DELETE send it only when it isn't empty.
  std::string body;
  std::optional<UploadFile> upload_file;      // when set, sent instead of `body`
  std::optional<UploadStream> upload_stream;  // when set, sent instead of `body` and `upload_file`;
                                              // a redirect that would send it again is an error
  // Sent as "Authorization: Bearer <token>", and only to the origin (scheme, host, port) of `url`:
  // a redirect elsewhere goes without it.
  std::optional<std::string> bearer_token;

  // Time limits. Each that expires ends the request with an HttpError of kind timeout whose
  // text starts "timeout: " and names the limit.
  std::chrono::milliseconds connect_timeout{15'000};       // TCP and TLS set-up
  std::optional<std::chrono::milliseconds> total_timeout;  // the whole call, redirects included
  // From the last byte of the request (its body's, when it has one) to the answer's headers; while
  // the body is still going out only the idle limit applies.
  std::optional<std::chrono::milliseconds> headers_timeout;
  std::optional<std::chrono::milliseconds> idle_timeout;  // no byte moving either way

  // The answer's body may hold at most this many bytes (for download_to_file: the file). One more
  // byte ends the request with kind too_large; the body is never buffered past the cap.
  std::uint64_t max_body_bytes = 10 * 1024 * 1024;

  bool https_only = false;  // refuse http:// (and redirects to it); other schemes always are
  // Refuse plain http:// (and redirects to it) unless the host is a loopback address (127.0.0.0/8,
  // ::1 or "localhost"); https goes anywhere. For clients whose services are https but whose tests
  // run a stub on this machine.
  bool http_loopback_only = false;
  std::vector<std::string> allowed_hosts;  // when not empty, the URL's host must be one of them
  // 0: a 3xx comes back as the answer. Otherwise up to this many are followed, each target under
  // the same URL rules; 303 (and 301/302 after a POST) continue as a GET without the body.
  int max_redirects = 0;
  // Checked before each read and write and at least once a second; when it turns true the
  // request ends with kind cancelled.
  const std::atomic<bool>* cancel = nullptr;
  std::shared_ptr<HttpShare> share;  // connection reuse between requests; none: a fresh connection
  std::string user_agent;            // sent as User-Agent when not empty
  // Verify the peer against the certificates of this PEM file instead of the system trust store.
  // Verification itself is never off. Only test set-ups name a file.
  std::optional<std::filesystem::path> ca_file;
};

struct HttpResponse {
  long status = 0;
  HttpHeaderList headers;  // of the final answer, in the order received
  std::string body;

  // The first header with this name, compared without regard to case.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpError {
  enum class Kind {
    kTimeout,     // a time limit expired; the text starts "kTimeout: "
    kConnect,     // no connection: name not resolved, refused, unreachable
    kTls,         // TLS handshake or certificate check failed
    kTooLarge,    // the answer went past max_body_bytes
    kRefusedUrl,  // the URL or a redirect target broke the request's rules; nothing was sent there
    kIo,          // a local file could not be read or written
    kChecksum,    // a download's SHA-256 differed from the expected one
    kCancelled,   // the cancel flag was set
    kOther,       // anything else: connection reset, malformed answer, bad request fields
  };
  Kind kind = Kind::kOther;
  std::string message;
};

// The standard reason phrase of an HTTP status ("Not Found" for 404), or "<unknown status code>".
std::string_view http_reason_phrase(long status);

// Initialises libcurl once per process. Every call below does it too; calling it early from main,
// before other threads start, keeps libcurl's global set-up off any worker.
void init_http();

// Whether libcurl's URL parser takes `url` as a whole URL (any scheme).
bool parses_as_url(const std::string& url);

// Whether `host` (as a URL carries it, IPv6 in brackets) can only be this machine: "localhost",
// 127.0.0.0/8 or [::1]. A name that merely begins with "127." is a DNS name like any other.
bool is_loopback_host(std::string_view host);

// `url` as an origin "scheme://host[:port]" (lower case, no default port dropped) when it is an
// http or https address of this machine with nothing after the port but an optional "/"; else the
// reason it isn't one.
[[nodiscard]] std::expected<std::string, std::string> loopback_origin(const std::string& url);

[[nodiscard]] std::expected<HttpResponse, HttpError> http_request(const HttpRequest& request);

// An answer whose body the caller pulls piece by piece (open_http_stream). Nothing runs between
// reads: the transfer waits, with at most one piece of the body held here, until the next read.
// The request's idle limit counts only while a read waits for data.
class HttpStream {
 public:
  ~HttpStream();
  HttpStream(const HttpStream&) = delete;
  HttpStream& operator=(const HttpStream&) = delete;

  long status() const;
  const HttpHeaderList& headers() const;
  std::optional<std::string_view> header(std::string_view name) const;

  // Places up to `room` bytes of the body into `buffer`; 0 means the body has ended. Waits for
  // data when none is held. After an error every later read fails the same way.
  [[nodiscard]] std::expected<std::size_t, HttpError> read(char* buffer, std::size_t room);
  // Reads the rest of the body, at most `max_bytes` of it; more is an error of kind too_large.
  [[nodiscard]] std::expected<std::string, HttpError> read_all(std::uint64_t max_bytes);

  struct State;
  explicit HttpStream(std::unique_ptr<State> state);

 private:
  std::unique_ptr<State> state_;
};

// Sends the request (following redirects as http_request does) and returns once the final answer's
// status line and headers are in, whatever the status; the body is left to the caller. The
// request's max_body_bytes does not apply to a stream: callers cap what they read themselves.
[[nodiscard]] std::expected<std::unique_ptr<HttpStream>, HttpError> open_http_stream(const HttpRequest& request);

// Called as a download's body arrives: bytes received so far and the announced length, if any.
// Runs on the downloading thread; must not throw.
using DownloadProgress = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

struct DownloadResult {
  HttpResponse response;    // body empty when saved; else the (capped) answer body
  bool saved = false;       // a 2xx answer is now at the target path
  std::uint64_t bytes = 0;  // size of the saved file
  std::string sha256;       // its SHA-256, lower-case hex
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
