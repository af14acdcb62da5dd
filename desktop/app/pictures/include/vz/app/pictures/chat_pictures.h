#pragma once
// The coach's drawn pictures: one request to the service's picture relay with its references and
// a seed, its retries, the user's words for every failure, and the picture codecs the picture
// code shares.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vz/collect/cloud/ai.h"
#include "vz/collect/cloud/cloud.h"
#include "vz/core/json.h"

namespace vz::app {

// One picture to draw, as the picture drawing prepares it.
struct PictureJob {
  std::vector<std::vector<std::uint8_t>> refs;        // whole JPEG or PNG files
  vz::core::Json request = vz::core::Json::object();  // copied for every attempt
  std::uint64_t index = 0;                            // number in the caller's batch
  std::uint64_t base = 0;                             // added to vary the seed
};

struct DrawnPicture {
  std::vector<std::uint8_t> bytes;  // the file as the service sent it
  double cost = 0;                  // "/usage/cost"
};

// Fetches a picture's address: the body, or the user's text of the failure.
using PictureFetch = std::function<std::expected<std::vector<std::uint8_t>, std::string>(const std::string& url)>;

// The wall clock and the waits between attempts; tests replace them.
struct PictureClock {
  std::function<std::int64_t()> unix_seconds;            // default: the system clock
  std::function<void(std::chrono::milliseconds)> sleep;  // default: sleeps
};

// Draws one picture: up to three attempts, with waits of two seconds where a retry can help.
// Blocking; meant for a thread of its own. Every failure is one user text.
std::expected<DrawnPicture, std::string> make_picture(const PictureJob& job, vz::collect::AiCloud& relay,
                                                      const PictureFetch& fetch, const PictureClock& clock = {});

// Asks the AI relay (picture or text service) and turns the service's own refusals (off, budget
// used up, too many at once) into their texts; a 200 answer refreshes the account.
std::expected<vz::collect::CloudReply, std::string> send_ai_request(vz::collect::AiCloud& relay, bool picture,
                                                                    vz::core::Json body);

// The text is one of the service's refusals, which no retry changes.
bool is_chat_refusal(std::string_view text);

// The user's words for a picture the service didn't make.
std::string picture_failure_text(std::string_view text);

// The user's words for a picture that didn't download.
std::string picture_download_error(const vz::collect::CloudError& error);

// Downloads a picture's address through the cloud client's transfer agent, at most 40 MiB.
std::expected<std::vector<std::uint8_t>, std::string> fetch_picture(const vz::collect::Cloud& cloud,
                                                                    const std::string& url);

struct RgbPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;  // width * height * 3, rows top down
};

// A JPEG or PNG file (told apart by its content) as 8-bit RGB; the text of "chat-picture-decode"
// for anything else, and for pictures over 16384 pixels a side or 128 megapixels.
std::expected<RgbPicture, std::string> decode_picture(std::span<const std::uint8_t> bytes);

// A baseline JPEG at `quality` (1..100) carrying the sRGB colour profile.
std::expected<std::vector<std::uint8_t>, std::string> encode_look_jpeg(const RgbPicture& picture, int quality);

}  // namespace vz::app
