#include "vz/collect/upload/still_step.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cstdio>

#include "vz/collect/media/frame_reader.h"
#include "vz/collect/upload/stills.h"
#include "vz/core/decimal.h"

namespace vz::collect {
namespace {

namespace fs = std::filesystem;

void say(const std::string& line) { std::fprintf(stderr, "vz-collect: %s\n", line.c_str()); }

// The number of "clips/<digits>.mp4" (an optional "+" before the digits, 32 bits).
std::optional<std::uint32_t> clip_number(const std::optional<std::string>& clip) {
  if (!clip || clip->size() < 10 || !clip->starts_with("clips/") || !clip->ends_with(".mp4")) return std::nullopt;
  return core::parse_unsigned_decimal<std::uint32_t>(std::string_view(*clip).substr(6, clip->size() - 10));
}

}  // namespace

void take_stills(const fs::path& root, const fs::path& raw, const Windows& windows, const Track& track) {
  if (windows.windows.empty()) return;
  std::error_code error;
  if (!fs::is_regular_file(raw, error)) return;
  std::vector<double> times;
  for (const Window& window : windows.windows) {
    if (window.start >= track.cols.pts_ms.size()) return;
    times.push_back(track.cols.pts_ms[window.start]);
  }
  auto frames = frames_at(raw, times, track.w, track.h);
  if (!frames) {
    say(fmt::format("stills of {}: {}", raw.string(), frames.error()));
    return;
  }
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const std::uint64_t at =
      since.count() < 0 ? 0
                        : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
  for (std::size_t i = 0; i < windows.windows.size(); ++i) {
    const Window& window = windows.windows[i];
    const auto number = clip_number(window.clip);
    if (!number || i >= frames->size() || !(*frames)[i]) continue;
    const std::string name = fmt::format("{}-c{:02}_f000000", windows.recording, *number);
    const std::optional<HeadBox> head = window.start < track.cols.head.size() ? track.cols.head[window.start]
                                                                              : std::nullopt;
    if (!passes_framing(head)) {
      if (auto skipped = save_skipped(root, name); !skipped) {
        say(fmt::format("a still of {}: {}", raw.string(), skipped.error().message()));
      }
      continue;
    }
    std::optional<std::string> place;
    if (windows.place) place = windows.place->match;
    const Still still{name, window.cells, std::string(window_light(window.cond)), place, at, true};
    auto jpeg = encode_still(*(*frames)[i], track.w, track.h, head);
    if (!jpeg) {
      say(fmt::format("a still of {}: {}", raw.string(), jpeg.error()));
      continue;
    }
    if (auto added = add_still(root, still, *jpeg); !added) {
      say(fmt::format("a still of {}: {}", raw.string(), added.error().message()));
    }
  }
}

}  // namespace vz::collect
