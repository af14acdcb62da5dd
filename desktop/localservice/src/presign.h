#pragma once
// Storage links that carry their own permission, as presigned URLs do: the query holds the time
// the link was made (X-Amz-Date, UTC "%Y%m%dT%H%M%SZ"), how long it holds (X-Amz-Expires, seconds)
// and an HMAC-SHA256 of the path and both values under the service's secret (X-Amz-Signature).
// The storage host takes a PUT only on a link it made that hasn't run out.
#include <ctime>
#include <string>
#include <string_view>

namespace vz::localservice {

class Presigner {
 public:
  static constexpr long kValidSeconds = 3600;

  explicit Presigner(std::string secret) : secret_(std::move(secret)) {}

  // The query (without "?") for `path`, made at `now`.
  std::string query(std::string_view path, std::time_t now) const;
  // Whether the three values sign `path` and the link still holds at `now`.
  bool admits(std::string_view path, std::string_view date, std::string_view expires, std::string_view signature,
              std::time_t now) const;

 private:
  std::string signature(std::string_view path, std::string_view date, std::string_view expires) const;
  std::string secret_;
};

}  // namespace vz::localservice
