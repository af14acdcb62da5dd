// Drawing one picture through the service's picture relay, and the picture codecs.
#include "vz/app/pictures/chat_pictures.h"

#include <jpeglib.h>
#include <lcms2.h>
#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "vz/app/state/account_wake.h"
#include "vz/collect/cloud/download.h"
#include "vz/collect/cloud/text.h"
#include "vz/core/base64.h"
#include "vz/core/fluent.h"
#include "vz/core/unicode.h"

namespace vz::app {

using vz::collect::AiCloud;
using vz::collect::CloudError;
using vz::collect::CloudReply;
using vz::core::Json;
using vz::core::t;
using vz::core::ts;

namespace {

constexpr int kAttempts = 3;
constexpr std::chrono::milliseconds kRetryWait{2000};
constexpr std::uint32_t kLargestSentPng = 1024;
constexpr int kReencodeQuality = 95;
constexpr std::size_t kPictureCap = std::size_t{40} << 20;
constexpr std::size_t kReasonChars = 160;
// A picture this large would take gigabytes to decode; no drawn picture comes near it.
constexpr std::uint32_t kLargestSide = 16384;
constexpr std::uint64_t kLargestArea = std::uint64_t{128} << 20;

constexpr std::array<std::uint8_t, 8> kPngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

bool is_png(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= kPngSignature.size() && std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin());
}

bool is_jpeg(std::span<const std::uint8_t> bytes) { return bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8; }

std::uint32_t be32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
         bytes[at + 3];
}

bool too_large(std::uint64_t width, std::uint64_t height) {
  return width == 0 || height == 0 || width > kLargestSide || height > kLargestSide || width * height > kLargestArea;
}

// A reference as the request carries it. A PNG larger than 1024 px a side goes as a JPEG.
std::string reference_data_url(const std::vector<std::uint8_t>& ref) {
  std::span<const std::uint8_t> bytes = ref;
  std::vector<std::uint8_t> smaller;
  if (bytes.size() >= 24 && is_png(bytes) && (be32(bytes, 16) > kLargestSentPng || be32(bytes, 20) > kLargestSentPng)) {
    if (auto picture = decode_picture(bytes)) {
      if (auto jpeg = encode_look_jpeg(*picture, kReencodeQuality)) {
        smaller = std::move(*jpeg);
        bytes = smaller;
      }
    }
  }
  const char* type = is_jpeg(bytes) ? "image/jpeg" : "image/png";
  return std::string("data:") + type + ";base64," + vz::core::base64_encode(bytes);
}

const Json* at_pointer(const Json& value, const char* pointer) {
  const Json::json_pointer ptr(pointer);
  return value.contains(ptr) ? &value.at(ptr) : nullptr;
}

std::optional<std::string> string_at(const Json& value, const char* pointer) {
  const Json* found = at_pointer(value, pointer);
  if (!found || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::expected<DrawnPicture, std::string> decode_base64_picture(std::string_view text, double cost) {
  auto bytes = vz::core::base64_decode(text);
  if (!bytes) return std::unexpected(t("chat-picture-decode"));
  return DrawnPicture{std::move(*bytes), cost};
}

// The picture of a 200 answer.
std::expected<DrawnPicture, std::string> read_picture(const Json& answer, const PictureFetch& fetch) {
  double cost = 0;
  if (const Json* c = at_pointer(answer, "/usage/cost"); c && c->is_number()) cost = c->get<double>();
  const Json* first = at_pointer(answer, "/data/0");
  if (!first) {
    if (auto message = string_at(answer, "/error/message")) return std::unexpected(picture_failure_text(*message));
    return std::unexpected(t("chat-no-picture"));
  }
  constexpr std::string_view kMarker = "base64,";
  if (first->is_object() && first->contains("b64_json") && (*first)["b64_json"].is_string()) {
    std::string_view text = (*first)["b64_json"].get_ref<const std::string&>();
    if (auto at = text.find(kMarker); at != std::string_view::npos) text.remove_prefix(at + kMarker.size());
    return decode_base64_picture(vz::core::trim_unicode(text), cost);
  }
  if (first->is_object() && first->contains("url") && (*first)["url"].is_string()) {
    const std::string& url = (*first)["url"].get_ref<const std::string&>();
    if (auto at = url.find(kMarker); at != std::string::npos) {
      return decode_base64_picture(std::string_view(url).substr(at + kMarker.size()), cost);
    }
    if (!fetch) return std::unexpected(picture_download_error(CloudError::other("the cloud is off")));
    auto body = fetch(url);
    if (!body) return std::unexpected(body.error());
    return DrawnPicture{std::move(*body), cost};
  }
  return std::unexpected(t("chat-no-picture"));
}

void default_sleep(std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }

std::int64_t default_unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::expected<DrawnPicture, std::string> make_picture(const PictureJob& job, AiCloud& relay, const PictureFetch& fetch,
                                                      const PictureClock& clock) {
  const auto sleep = clock.sleep ? clock.sleep : default_sleep;
  const std::int64_t now = clock.unix_seconds ? clock.unix_seconds() : default_unix_seconds();
  const std::uint64_t seed = static_cast<std::uint64_t>(std::max<std::int64_t>(now, 0) % 100000) * 10 + job.index +
                             job.base;

  Json refs = Json::array();
  for (const auto& ref : job.refs) refs.push_back(reference_data_url(ref));

  bool with_seed = true;
  std::string last_error;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    Json body = job.request;
    body["refs"] = refs;
    body["seed"] = with_seed ? Json(seed) : Json(nullptr);
    auto reply = send_ai_request(relay, true, std::move(body));
    if (!reply) {
      if (is_chat_refusal(reply.error())) return std::unexpected(reply.error());
      if (attempt > 0) return std::unexpected(reply.error().empty() ? t("chat-didnt-come") : reply.error());
      sleep(kRetryWait);
      last_error = reply.error();
      continue;
    }
    const std::uint16_t status = reply->status;
    const std::string reason = string_at(reply->value, "/error/message").value_or(t("chat-no-reason"));
    const auto mentions = [&](std::string_view word) {
      return vz::core::lower_case(reason).find(word) != std::string::npos;
    };
    bool fail = false;
    if (status == 200) {
      return read_picture(reply->value, fetch);
    } else if (status == 400) {
      if (with_seed && mentions("seed")) {
        with_seed = false;
        continue;
      }
      fail = true;
    } else if (status == 401 || status == 403) {
      if (!mentions("moderation")) return std::unexpected(t("chat-key-refused"));
      fail = true;
    } else if (status == 402) {
      return std::unexpected(t("chat-key-no-credit"));
    } else if (attempt == 0 && (status == 408 || status == 429 || (status >= 500 && status <= 599))) {
      last_error = ts("chat-openrouter-busy-status", {{"status", fmt::format("{:03}", status)}});
      sleep(kRetryWait);
      continue;
    } else {
      fail = true;
    }
    if (fail) return std::unexpected(picture_failure_text(fmt::format("{}: {}", status, reason)));
  }
  return std::unexpected(last_error.empty() ? t("chat-didnt-come") : last_error);
}

std::expected<CloudReply, std::string> send_ai_request(AiCloud& relay, bool picture, Json body) {
  auto reply = relay.ai(picture, std::move(body));
  if (!reply) return reply;
  const Json& value = reply->value;
  const bool has_word = value.is_object() && value.contains("error") && value["error"].is_string();
  if (has_word) {
    const std::string& word = value["error"].get_ref<const std::string&>();
    if (reply->status == 429 && word == "slow") return std::unexpected(t("chat-slow"));
    if (reply->status == 503 && word == "off") return std::unexpected(t("chat-off"));
  }
  if (reply->status == 402) return std::unexpected(t("chat-cap"));
  if (reply->status == 200) wake_account();
  return reply;
}

bool is_chat_refusal(std::string_view text) {
  return text == t("chat-cap") || text == t("chat-off") || text == t("chat-slow");
}

std::string picture_failure_text(std::string_view text) {
  const std::string lower = vz::core::lower_case(text);
  for (std::string_view word : {"safety", "policy", "moderation", "refus", "blocked", "prohibited", "sensitive"}) {
    if (lower.find(word) != std::string::npos) return t("chat-wouldnt-make");
  }
  return ts("chat-couldnt-make", {{"why", vz::core::first_chars(text, kReasonChars)}});
}

std::string picture_download_error(const CloudError& error) {
  vz::collect::log_cloud_failure("chat: a picture didn't download", error);
  return t("chat-picture-download");
}

std::expected<std::vector<std::uint8_t>, std::string> fetch_picture(const vz::collect::Cloud& cloud,
                                                                    const std::string& url) {
  const CloudError too_long = CloudError::unexpected("the picture is larger than 40 MiB");
  auto download = vz::collect::download(cloud, url);
  if (!download) return std::unexpected(picture_download_error(download.error()));
  if (download->length && *download->length > kPictureCap) return std::unexpected(picture_download_error(too_long));
  std::vector<std::uint8_t> body;
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    auto got = download->read(buffer.data(), buffer.size());
    if (!got) return std::unexpected(picture_download_error(CloudError::unreachable(got.error())));
    if (*got == 0) break;
    if (body.size() + *got > kPictureCap) return std::unexpected(picture_download_error(too_long));
    body.insert(body.end(), buffer.data(), buffer.data() + *got);
  }
  return body;
}

// ---- codecs --------------------------------------------------------------------------------------

namespace {

std::expected<RgbPicture, std::string> decode_png(std::span<const std::uint8_t> bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
    return std::unexpected(t("chat-picture-decode"));
  if (too_large(image.width, image.height)) {
    png_image_free(&image);
    return std::unexpected(t("chat-picture-decode"));
  }
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::unexpected(t("chat-picture-decode"));
  }
  RgbPicture out{image.width, image.height, {}};
  const std::size_t pixels = std::size_t{image.width} * image.height;
  out.rgb.resize(pixels * 3);
  for (std::size_t i = 0; i < pixels; ++i) std::memcpy(&out.rgb[i * 3], &rgba[i * 4], 3);
  return out;
}

std::expected<RgbPicture, std::string> decode_jpeg(std::span<const std::uint8_t> bytes) {
  std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitDecompress(), tjDestroy);
  if (!handle) return std::unexpected(t("chat-picture-decode"));
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  auto* data = const_cast<unsigned char*>(bytes.data());
  const auto size = static_cast<unsigned long>(bytes.size());
  if (tjDecompressHeader3(handle.get(), data, size, &width, &height, &subsampling, &colorspace) != 0 ||
      too_large(static_cast<std::uint64_t>(std::max(width, 0)), static_cast<std::uint64_t>(std::max(height, 0)))) {
    return std::unexpected(t("chat-picture-decode"));
  }
  RgbPicture out{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
  out.rgb.resize(std::size_t(width) * std::size_t(height) * 3);
  if (tjDecompress2(handle.get(), data, size, out.rgb.data(), width, width * 3, height, TJPF_RGB, 0) != 0) {
    return std::unexpected(t("chat-picture-decode"));
  }
  return out;
}

// The sRGB profile as ICC bytes, made once.
const std::vector<std::uint8_t>& srgb_profile() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> out;
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    if (!profile) return out;
    cmsUInt32Number size = 0;
    if (cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
      out.resize(size);
      if (!cmsSaveProfileToMem(profile, out.data(), &size)) out.clear();
    }
    cmsCloseProfile(profile);
    return out;
  }();
  return bytes;
}

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void jpeg_fail(j_common_ptr common) {
  auto* error = reinterpret_cast<JpegError*>(common->err);
  common->err->format_message(common, error->message);
  std::longjmp(error->jump, 1);
}

}  // namespace

std::expected<RgbPicture, std::string> decode_picture(std::span<const std::uint8_t> bytes) {
  if (is_jpeg(bytes)) return decode_jpeg(bytes);
  if (is_png(bytes)) return decode_png(bytes);
  return std::unexpected(t("chat-picture-decode"));
}

std::expected<std::vector<std::uint8_t>, std::string> encode_look_jpeg(const RgbPicture& picture, int quality) {
  if (picture.width == 0 || picture.height == 0 || picture.width > JPEG_MAX_DIMENSION ||
      picture.height > JPEG_MAX_DIMENSION || picture.rgb.size() != std::size_t{picture.width} * picture.height * 3) {
    return std::unexpected(std::string("the picture can't be a JPEG: its size is wrong"));
  }
  const std::vector<std::uint8_t>& profile = srgb_profile();
  if (profile.empty()) return std::unexpected(std::string("the sRGB profile couldn't be made"));

  // Everything the jump may skip over lives outside this frame's automatic objects.
  jpeg_compress_struct cinfo{};
  JpegError error;
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  cinfo.err = jpeg_std_error(&error.mgr);
  error.mgr.error_exit = jpeg_fail;
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return std::unexpected(std::string("the JPEG encoder failed: ") + error.message);
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &out, &out_size);
  cinfo.image_width = picture.width;
  cinfo.image_height = picture.height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, std::clamp(quality, 1, 100), TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  jpeg_write_icc_profile(&cinfo, profile.data(), static_cast<unsigned int>(profile.size()));
  const std::size_t stride = std::size_t{picture.width} * 3;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(picture.rgb.data() + cinfo.next_scanline * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<std::uint8_t> bytes(out, out + out_size);
  jpeg_destroy_compress(&cinfo);
  std::free(out);
  return bytes;
}

}  // namespace vz::app
