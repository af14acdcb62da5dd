// The checks every request passes before a connection: the URL as libcurl parses it (scheme,
// host, the allowed hosts), the method and header fields; and loopback origins.
#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>

#include "hop.h"

namespace vz::core {

using http_detail::CurlUrl;
using http_detail::to_lower;
using http_detail::url_part;

namespace http_detail {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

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

}  // namespace

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string to_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::unique_ptr<char, CurlFree> owned(text);
  return std::string(text);
}

std::expected<CheckedUrl, HttpError> check_url(const HttpRequest& request, const std::string& url,
                                               std::string_view what) {
  CurlUrl handle(curl_url());
  if (!handle) return std::unexpected(error(HttpError::Kind::kOther, "out of memory"));
  if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return std::unexpected(error(HttpError::Kind::kRefusedUrl, fmt::format("refused {}: not a valid URL", what)));
  }
  CheckedUrl checked;
  checked.scheme = to_lower(url_part(handle.get(), CURLUPART_SCHEME).value_or(""));
  checked.host = to_lower(url_part(handle.get(), CURLUPART_HOST).value_or(""));
  checked.port = url_part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  if (checked.scheme != "http" && checked.scheme != "https") {
    return std::unexpected(
        error(HttpError::Kind::kRefusedUrl,
              fmt::format("refused {}: only http and https are allowed, not {}", what, checked.scheme)));
  }
  if (request.https_only && checked.scheme != "https") {
    return std::unexpected(error(HttpError::Kind::kRefusedUrl,
                                 fmt::format("refused {}: https is required, not http://{}", what, checked.host)));
  }
  if (request.http_loopback_only && checked.scheme == "http" && !is_loopback_host(checked.host)) {
    return std::unexpected(
        error(HttpError::Kind::kRefusedUrl,
              fmt::format("refused {}: plain http only to this machine, not http://{}", what, checked.host)));
  }
  if (!request.allowed_hosts.empty() &&
      std::none_of(request.allowed_hosts.begin(), request.allowed_hosts.end(),
                   [&](const std::string& host) { return equal_ignoring_case(host, checked.host); })) {
    return std::unexpected(
        error(HttpError::Kind::kRefusedUrl, fmt::format("refused {}: host {} is not allowed", what, checked.host)));
  }
  checked.handle = std::move(handle);
  return checked;
}

std::optional<HttpError> check_fields(const HttpRequest& request) {
  if (!is_token(request.method)) return error(HttpError::Kind::kOther, "request method is not a valid token");
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name)) return error(HttpError::Kind::kOther, "request header name is not a valid token");
    if (!is_header_value(value)) {
      return error(HttpError::Kind::kOther, fmt::format("request header {} contains a line break", name));
    }
  }
  if (request.bearer_token && !is_header_value(*request.bearer_token)) {
    return error(HttpError::Kind::kOther, "the bearer token contains a line break");
  }
  return std::nullopt;
}

}  // namespace http_detail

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

}  // namespace vz::core
