#include "cloud_fixture.h"

#include <cstdlib>
#include <ctime>

namespace vz::collect::testing_support {

using namespace std::chrono_literals;

CloudLimits short_limits() {
  CloudLimits limits;
  limits.connect = 5s;
  limits.headers = 5s;
  limits.idle = 5s;
  limits.api = 10s;
  limits.slow = 10s;
  limits.sign_out = 2s;
  return limits;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

CloudTest::CloudTest() : cloud_(make_cloud()) {}

std::shared_ptr<Cloud> CloudTest::make_cloud(const CloudLimits& limits) const {
  return Cloud::open_for_tests(stub_.base_url(), dir_.path(), limits);
}

std::string numbered(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
  return bytes;
}

ZoneScope::ZoneScope(const char* zone) {
  if (const char* old = std::getenv("TZ")) old_ = old;
  ::setenv("TZ", zone, 1);
  ::tzset();
}

ZoneScope::~ZoneScope() {
  if (old_) {
    ::setenv("TZ", old_->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

void CloudTest::hold_token(std::optional<std::string> email) {
  cloud_->replace_saved(Saved{cloud_->base_url, stub_.user_id, stub_.token, std::move(email)});
}

CloudSide CloudTest::side(bool cloud_on) const {
  CloudSide side;
  side.cloud = cloud_;
  if (cloud_on) side.uploader = std::make_shared<Uploader>(cloud_);
  side.recordings = dir_.path() / "recordings";
  return side;
}

}  // namespace vz::collect::testing_support
