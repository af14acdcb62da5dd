// Pulled streams: one easy handle in a multi handle of its own, driven only from read().
#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "hop.h"

namespace vz::core {

using http_detail::check_fields;
using http_detail::check_url;
using http_detail::CheckedUrl;
using http_detail::Clock;
using http_detail::CurlUrl;
using http_detail::error;
using http_detail::Hop;
using http_detail::HopPlan;
using http_detail::is_redirect;
using http_detail::plan_redirect;
using http_detail::prepare_hop;
using http_detail::Transfer;
using http_detail::transfer_failure;
using http_detail::url_part;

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
    if (!done && transfer->hop.failure) {  // a callback stopped it; libcurl reports it next round
      failed = std::move(*transfer->hop.failure);
      transfer->hop.failure.reset();
      done = true;
    }
    if (step != CURLM_OK && !done) {
      failed = error(HttpError::Kind::kOther, curl_multi_strerror(step));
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
  hop.last_moved = Clock::now();  // the idle limit counts only while we wait for the server
  if (hop.paused) {
    hop.paused = false;
    curl_easy_pause(s.transfer->curl.get(), CURLPAUSE_CONT);  // may deliver right here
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
      return std::unexpected(error(HttpError::Kind::kTooLarge, fmt::format("answer larger than {} bytes", max_bytes)));
    }
    out.append(buffer, *got);
  }
}

std::expected<std::unique_ptr<HttpStream>, HttpError> open_http_stream(const HttpRequest& request) {
  if (!http_detail::curl_ready())
    return std::unexpected(error(HttpError::Kind::kOther, "libcurl could not be initialised"));
  if (auto bad = check_fields(request)) return std::unexpected(std::move(*bad));
  auto state = std::make_unique<HttpStream::State>();
  state->request = request;
  const HttpRequest& r = state->request;
  state->multi = curl_multi_init();
  if (!state->multi) return std::unexpected(error(HttpError::Kind::kOther, "out of memory"));

  auto origin = check_url(r, r.url, "URL");
  if (!origin) return std::unexpected(std::move(origin.error()));
  state->origin = std::move(*origin);
  const bool bodiless = r.method == "GET" || r.method == "DELETE";
  const bool with_body = r.method != "HEAD" && (r.upload_stream || r.upload_file || !r.body.empty() || !bodiless);
  HopPlan plan{&*state->origin, r.method, with_body, true};

  for (int redirects = 0;; ++redirects) {
    state->detach();
    state->done = false;
    auto transfer = prepare_hop(r, plan, nullptr, state->call_started, true);
    if (!transfer) return std::unexpected(std::move(transfer.error()));
    state->transfer = std::move(*transfer);
    if (curl_multi_add_handle(state->multi, state->transfer->curl.get()) != CURLM_OK) {
      return std::unexpected(error(HttpError::Kind::kOther, "out of memory"));
    }
    state->attached = true;
    Hop& hop = state->transfer->hop;
    state->run_until([&] { return hop.headers_done; });
    if (!hop.headers_done) {
      if (state->failed) return std::unexpected(std::move(*state->failed));
      return std::unexpected(error(HttpError::Kind::kOther, "the server closed the connection without an answer"));
    }
    const long status = hop.response.status;
    const auto location = hop.response.header("Location");
    if (r.max_redirects == 0 || !is_redirect(status) || !location || location->empty()) break;
    if (redirects == r.max_redirects) {
      return std::unexpected(error(HttpError::Kind::kOther, fmt::format("more than {} redirects", r.max_redirects)));
    }
    // Resolve the Location against the URL that answered, as libcurl would.
    CurlUrl resolved(curl_url_dup(plan.url->handle.get()));
    const std::string location_text(*location);
    if (!resolved || curl_url_set(resolved.get(), CURLUPART_URL, location_text.c_str(), 0) != CURLUE_OK) {
      return std::unexpected(error(HttpError::Kind::kRefusedUrl, "refused redirect: not a valid URL"));
    }
    const std::string redirect_to = url_part(resolved.get(), CURLUPART_URL).value_or("");
    state->detach();
    state->transfer.reset();  // its handle points at the URL that `next` is about to replace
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
