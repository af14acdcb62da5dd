#pragma once
// The common ground of the cloud client tests: a temporary data folder, the stub service, and a
// client for the stub with short limits.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "cloud_stub.h"
#include "vz/collect/cloud/backend.h"
#include "vz/collect/cloud/cloud.h"
#include "vz/test/temp_dir.h"

namespace vz::collect::testing_support {

// Limits short enough for tests, long enough never to fire by accident on a loaded machine.
CloudLimits short_limits();

bool contains(std::string_view text, std::string_view part);

// `size` bytes "abc...zab...", so that a piece out of place shows.
std::string numbered(std::size_t size);

// Sets TZ (and tzset) for its lifetime, then puts back what was there.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone);
  ~ZoneScope();
  ZoneScope(const ZoneScope&) = delete;
  ZoneScope& operator=(const ZoneScope&) = delete;

 private:
  std::optional<std::string> old_;
};

class CloudTest : public ::testing::Test {
 protected:
  CloudTest();

  std::shared_ptr<Cloud> make_cloud(const CloudLimits& limits = short_limits()) const;
  // Holds the stub's token, as after a sign-in.
  void hold_token(std::optional<std::string> email = "me@example.com");
  // The backend's view: with the cloud on (an uploader) or off.
  CloudSide side(bool cloud_on = true) const;

  vz::test::TempDir dir_;
  vz::test::CloudStub stub_;
  std::shared_ptr<Cloud> cloud_;
};

}  // namespace vz::collect::testing_support
