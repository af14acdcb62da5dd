// http_request: a request's hops, following redirects by the request's rules.
#include <fmt/format.h>

#include <mutex>

#include "hop.h"

namespace vz::core {

namespace {

bool init_ok = false;
std::once_flag init_once;

}  // namespace

namespace http_detail {

bool curl_ready() {
  init_http();
  return init_ok;
}

std::string seconds_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
  return fmt::format("{:g} s", static_cast<double>(limit.count()) / 1000.0);
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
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
    return std::unexpected(error(HttpError::Kind::kOther, "a streamed request body can't follow a redirect"));
  }
  return {};
}

std::expected<HttpResponse, HttpError> run_request(const HttpRequest& request, const BodySink* sink) {
  if (!curl_ready()) return std::unexpected(error(HttpError::Kind::kOther, "libcurl could not be initialised"));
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
          error(HttpError::Kind::kOther, fmt::format("more than {} redirects", request.max_redirects)));
    }
    if (auto planned = plan_redirect(request, *origin, answer->status, redirect_to, plan, next); !planned) {
      return std::unexpected(std::move(planned.error()));
    }
  }
}

}  // namespace http_detail

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (http_detail::equal_ignoring_case(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

void init_http() {
  std::call_once(init_once, [] { init_ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
}

std::expected<HttpResponse, HttpError> http_request(const HttpRequest& request) {
  return http_detail::run_request(request, nullptr);
}

}  // namespace vz::core
