#pragma once
// Drawing pictures of the user wearing a look: every job at once, one worker thread a job, the
// failed ones retried once, the service's refusals stopping the whole call, one usage line.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vz/app/pictures/chat_pictures.h"
#include "vz/app/pictures/describer.h"

namespace vz::app {

// One request to the picture service for the job at `index` of the list, its seed moved by
// `seed_offset`: the picture and its cost, or the user's text of the failure.
using PictureRequest = std::function<std::expected<DrawnPicture, std::string>(
    const PictureJob& job, std::uint64_t index, std::uint64_t seed_offset, vz::collect::AiCloud& service)>;

// The product's request: make_picture with the picture downloads of `fetch`.
PictureRequest picture_request_through(PictureFetch fetch);

// The product's request through the cloud client, which downloads pictures the service answers
// with an address; without a client a picture answered so doesn't come.
PictureRequest product_picture_request(std::shared_ptr<vz::collect::Cloud> cloud);

struct DrawClock {
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<std::uint64_t()> unix_seconds;  // default: the system clock
};

// Per job, in job order: the picture file bytes or the failure's text. The whole call fails with
// chat-off, a latched refusal, or a refusal a job met.
using PictureOutcome = std::expected<std::vector<std::uint8_t>, std::string>;
std::expected<std::vector<PictureOutcome>, std::string> draw_pictures(
    Describer& describer, const std::vector<PictureJob>& jobs, const std::vector<Transform>& transforms,
    std::string_view kind, const PictureRequest& request, const DrawClock& clock = {});

}  // namespace vz::app
