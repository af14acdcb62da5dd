#include "presign.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <charconv>
#include <optional>
#include <cstdint>
#include <span>

#include "vz/core/hash.h"

namespace vz::localservice {
namespace {

std::string utc_stamp(std::time_t when) {
  std::tm parts{};
  gmtime_r(&when, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

std::optional<std::time_t> read_stamp(std::string_view text) {
  std::tm parts{};
  const std::string owned(text);
  const char* end = strptime(owned.c_str(), "%Y%m%dT%H%M%SZ", &parts);
  if (!end || *end != '\0') return std::nullopt;
  return timegm(&parts);
}

}  // namespace

std::string Presigner::signature(std::string_view path, std::string_view date, std::string_view expires) const {
  const std::string message = std::string(path) + "\n" + std::string(date) + "\n" + std::string(expires);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), secret_.data(), static_cast<int>(secret_.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &size);
  return vz::core::to_hex(std::span<const std::uint8_t>(digest, size));
}

std::string Presigner::query(std::string_view path, std::time_t now) const {
  const std::string date = utc_stamp(now);
  const std::string expires = std::to_string(kValidSeconds);
  return "X-Amz-Date=" + date + "&X-Amz-Expires=" + expires + "&X-Amz-Signature=" + signature(path, date, expires);
}

bool Presigner::admits(std::string_view path, std::string_view date, std::string_view expires, std::string_view given,
                       std::time_t now) const {
  const std::string wanted = signature(path, date, expires);
  if (given.size() != wanted.size() || CRYPTO_memcmp(given.data(), wanted.data(), wanted.size()) != 0) return false;
  const auto made = read_stamp(date);
  long seconds = 0;
  const auto [end, fault] = std::from_chars(expires.data(), expires.data() + expires.size(), seconds);
  if (!made || fault != std::errc() || end != expires.data() + expires.size() || seconds < 0) return false;
  return now < *made + seconds;
}

}  // namespace vz::localservice
