#pragma once
// The vzframe scheme: the page's long poll for preview frames, and the pictures of the describe
// cache. Everything here is independent of the web view; the shell hands each request's path and
// query in and sends the response out.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vz/app/devices/call_codec.h"

namespace vz::app {

struct FrameResponse {
  int status = 204;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order they are sent
  std::vector<std::uint8_t> body;
};

// Where a request goes: a picture of the describe cache (with its key) or the preview poll.
struct FrameRoute {
  bool describe = false;
  std::string key;
};

// The path without its query ("" counts as "/"), "%2F" then "%2f" turned into "/", and a
// "/describe/" prefix taken as a picture request.
FrameRoute route_frame_path(std::string_view path);

// The first "after=" part of the query as an unsigned 32-bit number (one leading "+" allowed);
// anything else counts as 0.
std::uint32_t preview_after(std::string_view query);

// The entry a poll that showed `after` gets: `after` + 1 while it is queued, else the newest;
// null when nothing newer than `after` is queued.
const PreviewEntry* choose_entry(const std::deque<PreviewEntry>& queue, std::uint32_t after);

// Waits up to `bound` for a frame newer than `after` and answers 200 with it or 204.
FrameResponse preview_response(PreviewSlot& slot, std::string_view query,
                               std::chrono::nanoseconds bound = std::chrono::milliseconds(500));

// The bytes of the picture cached under a key, or null.
using DescribeLookup = std::function<std::shared_ptr<const std::vector<std::uint8_t>>(const std::string& key)>;

// 200 with the cached JPEG, or 404 without headers.
FrameResponse describe_response(const DescribeLookup& lookup, const std::string& key);

// The scheme's handler: pictures are answered on the calling thread; polls run on the runtime's
// blocking pool and answer from there. `finish` is called exactly once per request.
using FrameFinish = std::function<void(FrameResponse)>;

// Calls `finish` once with what `build` answers, or with 500 (no body) when building throws.
void answer_frame_request(const std::function<FrameResponse()>& build, const FrameFinish& finish);
void handle_frame_request(const std::shared_ptr<PreviewSlot>& slot, const DescribeLookup& describe,
                          std::string_view path, std::string_view query, FrameFinish finish);

}  // namespace vz::app
