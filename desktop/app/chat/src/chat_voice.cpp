// Cancelling a voice round's cloud job on a thread of its own.
#include "vz/app/chat/chat_voice.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <system_error>

#include "vz/app/state/voice_jobs.h"
#include "vz/collect/cloud/cloud.h"
#include "vz/collect/cloud/transfer.h"
#include "vz/core/fluent.h"
#include "vz/core/log.h"
#include "vz/core/poison_lock.h"
#include "vz/core/thread.h"
#include "vz/core/unicode.h"

namespace vz::app {

using vz::core::Json;
using vz::core::t;

namespace {

vz::core::Poisonable<std::map<std::string, std::vector<std::uint8_t>>>& sample_cache() {
  static vz::core::Poisonable<std::map<std::string, std::vector<std::uint8_t>>> cache;
  return cache;
}

bool is_listed_id(const std::string& id) {
  if (id.empty() || id.size() > 80 || id == "." || id == "..") return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
  });
}

}  // namespace

std::array<std::uint8_t, 36> wav_bars(std::span<const std::uint8_t> wav) {
  std::array<std::uint8_t, 36> bars;
  bars.fill(3);
  if (wav.size() <= 44) return bars;
  const std::size_t n = (wav.size() - 44) / 2;
  if (n == 0) return bars;
  const std::size_t chunk = std::max<std::size_t>(1, (n + 35) / 36);
  const std::uint8_t* data = wav.data() + 44;
  std::array<int, 36> peaks{};  // absolute sample values, 0..32768
  std::size_t chunks = 0;
  for (std::size_t start = 0; start < n; start += chunk, ++chunks) {
    const std::size_t end = std::min(n, start + chunk);
    int peak = 0;
    for (std::size_t i = start; i < end; ++i) {
      const auto sample = static_cast<std::int16_t>(data[2 * i] | (data[2 * i + 1] << 8));
      peak = std::max(peak, std::abs(static_cast<int>(sample)));
    }
    peaks[chunks] = peak;
  }
  const double top = std::max(0.000001, *std::max_element(peaks.begin(), peaks.begin() + chunks) / 32768.0);
  for (std::size_t c = 0; c < chunks; ++c) {
    const double bar = std::floor(std::sqrt(peaks[c] / 32768.0 / top) * 21.0 + 3.0 + 0.5);
    bars[c] = static_cast<std::uint8_t>(std::min(255.0, bar));
  }
  return bars;
}

std::expected<Json, std::string> voice_list(const std::string& q, const std::optional<std::string>& about,
                                            vz::collect::VoiceCloud* cloud) {
  if (!cloud || !cloud->signed_in()) return std::unexpected(t("cloud-signed-out"));
  const std::string path = "/v1/voices/list?q=" + vz::collect::encode_query_value(vz::core::first_chars(q, 200)) +
                           "&about=" + vz::collect::encode_query_value(vz::core::first_chars(about.value_or(""), 300));
  auto reply = cloud->request("GET", path, std::nullopt);
  if (!reply) return std::unexpected(reply.error());
  if (reply->status < 200 || reply->status > 299) {
    return std::unexpected(voice_cloud_error(reply->status, reply->value));
  }
  const Json& body = reply->value;
  if (body.is_object() && body.contains("voices") && body["voices"].is_array()) return body["voices"];
  return Json::array();
}

std::expected<std::vector<std::uint8_t>, std::string> voice_list_sample(const std::string& id,
                                                                        vz::collect::VoiceCloud* cloud) {
  {
    auto cache = sample_cache().lock();
    if (!cache) return std::unexpected(std::string(vz::core::kPoisonedLockText));
    if (auto it = (*cache)->find(id); it != (*cache)->end()) return it->second;
  }
  if (!is_listed_id(id)) return std::unexpected(t("voice-cloud-failed"));
  if (!cloud || !cloud->signed_in()) return std::unexpected(t("cloud-signed-out"));
  auto reply = cloud->request("GET", "/v1/voices/list/" + id + "/sample", std::nullopt);
  if (!reply) return std::unexpected(reply.error());
  if (reply->status < 200 || reply->status > 299) {
    return std::unexpected(voice_cloud_error(reply->status, reply->value));
  }
  const Json& body = reply->value;
  if (!body.is_object() || !body.contains("url") || !body["url"].is_string()) {
    return std::unexpected(t("voice-cloud-failed"));
  }
  std::optional<std::vector<std::uint8_t>> bytes = download_voice_sample(*cloud, body["url"].get<std::string>(), id);
  if (!bytes) return std::unexpected(t("voice-cloud-failed"));
  auto cache = sample_cache().lock();
  if (!cache) return std::unexpected(std::string(vz::core::kPoisonedLockText));
  (**cache)[id] = *bytes;
  return std::move(*bytes);
}

std::optional<std::vector<std::uint8_t>> download_voice_sample(vz::collect::VoiceCloud& cloud, const std::string& url,
                                                               const std::string& id) {
  std::vector<std::uint8_t> bytes;
  auto got = cloud.download(url, [&](std::span<const std::uint8_t> part) -> std::expected<void, std::string> {
    if (bytes.size() + part.size() > kMaxSampleBytes) return std::unexpected(std::string("the sample is too large"));
    bytes.insert(bytes.end(), part.begin(), part.end());
    return {};
  });
  if (!got) {
    vz::core::log_line(vz::core::kAppLog, "voice sample " + id + ": " + got.error());
    return std::nullopt;
  }
  if (bytes.size() < 4 || std::memcmp(bytes.data(), "RIFF", 4) != 0) return std::nullopt;
  return bytes;
}

void spawn_voice_cancel(std::optional<std::string> job, std::shared_ptr<vz::collect::VoiceCloud> cloud) {
  if (!job || job->empty() || job->starts_with(kLocalJobPrefix)) return;
  if (!cloud || !cloud->signed_in()) return;
  try {
    vz::core::start_detached_thread(
        "", [cloud = std::move(cloud), id = std::move(*job)] { voice_cancel_thread(cloud, id); });
  } catch (const std::system_error& e) {
    vz::core::log_line(vz::core::kAppLog, std::string("cancel voice job: no thread: ") + e.what());
  }
}

void voice_cancel_thread(const std::shared_ptr<vz::collect::VoiceCloud>& cloud, const std::string& job) {
  cancel_job(cloud.get(), job);
}

}  // namespace vz::app
