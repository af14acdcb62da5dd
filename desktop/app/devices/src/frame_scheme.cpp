// The vzframe scheme's routing, long poll and answers.
#include "vz/app/devices/frame_scheme.h"

#include <charconv>
#include <cstring>
#include <exception>

#include "vz/core/log.h"
#include "vz/core/replace_all.h"
#include "vz/core/runtime.h"
#include "vz/shell/app_context.h"

namespace vz::app {
namespace {

constexpr std::string_view kDescribePrefix = "/describe/";

// Only the page's own origin may read frames and pictures.
std::pair<std::string, std::string> allow_origin() {
  return {"Access-Control-Allow-Origin", std::string(vz::shell::kAppOrigin)};
}

void put_u32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

FrameRoute route_frame_path(std::string_view raw) {
  std::string path(raw.substr(0, raw.find('?')));
  if (path.empty()) path = "/";
  vz::core::replace_all(path, "%2F", "/");
  vz::core::replace_all(path, "%2f", "/");
  if (path.size() >= kDescribePrefix.size() && path.starts_with(kDescribePrefix))
    return {true, path.substr(kDescribePrefix.size())};
  return {false, {}};
}

std::uint32_t preview_after(std::string_view query) {
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    if (part.starts_with("after=")) {
      std::string_view value = part.substr(6);
      if (value.starts_with('+')) value.remove_prefix(1);
      if (value.empty()) return 0;
      std::uint32_t after = 0;
      auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), after, 10);
      if (error != std::errc() || end != value.data() + value.size()) return 0;
      return after;
    }
    if (amp == std::string_view::npos) return 0;
    query.remove_prefix(amp + 1);
  }
}

const PreviewEntry* choose_entry(const std::deque<PreviewEntry>& queue, std::uint32_t after) {
  if (queue.empty() || queue.back().number <= after) return nullptr;
  for (const PreviewEntry& entry : queue) {
    if (entry.number == after + 1) return &entry;
  }
  return &queue.back();
}

FrameResponse preview_response(PreviewSlot& slot, std::string_view query, std::chrono::nanoseconds bound) {
  std::uint32_t after = preview_after(query);
  PreviewEntry served;
  bool found = false;
  {
    std::unique_lock lock(slot.mutex);
    // A client ahead of the slot (an older process, a wrapped count) is answered at once.
    if (after > slot.next_number()) after = 0;
    const auto start = std::chrono::steady_clock::now();
    while (true) {
      if (const PreviewEntry* entry = choose_entry(slot.queue, after)) {
        served = *entry;  // a new reference to the pixels
        found = true;
        break;
      }
      const auto elapsed = std::chrono::steady_clock::now() - start;
      if (elapsed >= bound) break;
      slot.changed.wait_for(lock, bound - elapsed);
    }
  }
  FrameResponse response;
  if (!found || !served.frame.pixels) {
    response.status = 204;
    response.headers = {allow_origin(), {"Cache-Control", "no-store"}};
    return response;
  }
  // The body is built outside the lock: the 20-byte header, then the pixels.
  const std::vector<std::uint8_t>& pixels = *served.frame.pixels;
  response.status = 200;
  response.headers = {allow_origin(), {"Cache-Control", "no-store"}, {"Content-Type", "application/octet-stream"}};
  response.body.resize(20 + pixels.size());
  std::uint8_t* out = response.body.data();
  put_u32(out, served.frame.width);
  put_u32(out + 4, served.frame.height);
  put_u32(out + 8, served.number);
  const double t = served.frame.t_ms;
  // Truncated toward zero and held within the word (a negative or NaN time reads as 0).
  put_u32(out + 12, !(t > 0) ? 0u : t >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(t));
  put_u32(out + 16, 0);
  if (!pixels.empty()) std::memcpy(out + 20, pixels.data(), pixels.size());
  return response;
}

FrameResponse describe_response(const DescribeLookup& lookup, const std::string& key) {
  std::shared_ptr<const std::vector<std::uint8_t>> bytes = lookup ? lookup(key) : nullptr;
  FrameResponse response;
  if (!bytes) {
    response.status = 404;
    return response;
  }
  response.status = 200;
  response.headers = {{"Content-Type", "image/jpeg"}, allow_origin(), {"Cache-Control", "max-age=3600"}};
  response.body = *bytes;
  return response;
}

void handle_frame_request(const std::shared_ptr<PreviewSlot>& slot, const DescribeLookup& describe,
                          std::string_view path, std::string_view query, FrameFinish finish) {
  FrameRoute route = route_frame_path(path);
  if (route.describe) return finish(describe_response(describe, route.key));
  if (!slot) return finish(FrameResponse{204, {allow_origin(), {"Cache-Control", "no-store"}}, {}});
  vz::core::Runtime::shared().spawn_blocking([slot, query = std::string(query), finish = std::move(finish)]() mutable {
    answer_frame_request([&] { return preview_response(*slot, query); }, finish);
  });
}

void answer_frame_request(const std::function<FrameResponse()>& build, const FrameFinish& finish) {
  FrameResponse response;
  try {
    response = build();
  } catch (...) {
    // The page waits for every request it made: a poll that failed is answered as failed.
    vz::core::log_line(vz::core::kAppLog, "vzframe: " + vz::core::describe_exception(std::current_exception()));
    response = FrameResponse{500, {allow_origin(), {"Cache-Control", "no-store"}}, {}};
  }
  try {
    finish(std::move(response));
  } catch (...) {
    vz::core::log_line(vz::core::kAppLog, "vzframe: " + vz::core::describe_exception(std::current_exception()));
  }
}

}  // namespace vz::app
