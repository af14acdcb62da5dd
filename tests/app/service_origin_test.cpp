// Which service a run talks to: another origin than the built-in one only from this machine.
#include "vz/app/shell/service_origin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vz::app {
namespace {

constexpr std::string_view kBuiltIn = "https://api.example.test";

TEST(ServiceOrigin, TakesOnlyAnOriginOfThisMachineFromTheOptionOrTheEnvironment) {
  struct Case {
    std::vector<std::string> args;
    const char* env;
    std::string origin;
    const char* refused;  // a part of the refusal line, or null for none
  };
  const Case cases[] = {
      {{}, nullptr, std::string(kBuiltIn), nullptr},
      {{}, "", std::string(kBuiltIn), nullptr},
      {{"--service", "http://127.0.0.1:4711"}, nullptr, "http://127.0.0.1:4711", nullptr},
      {{"--hidden", "--service=http://127.8.9.10:1/"}, nullptr, "http://127.8.9.10:1", nullptr},
      {{"--service", "http://[::1]:80"}, nullptr, "http://[::1]:80", nullptr},
      {{}, "http://LOCALHOST:9", "http://localhost:9", nullptr},
      {{}, "https://localhost", "https://localhost", nullptr},
      // The option comes before the environment, and is checked on its own.
      {{"--service", "http://127.0.0.1:1"}, "http://127.0.0.1:2", "http://127.0.0.1:1", nullptr},
      {{"--service", "http://10.0.0.1:1"},
       "http://127.0.0.1:2",
       std::string(kBuiltIn),
       "--service \"http://10.0.0.1:1\" refused (not this machine"},
      {{},
       "https://example.org",
       std::string(kBuiltIn),
       "VZ_SERVICE \"https://example.org\" refused (not this machine"},
      {{}, "http://127.0.0.1.example.org:1", std::string(kBuiltIn), "refused (not this machine"},
      {{}, "http://user:pw@127.0.0.1:1", std::string(kBuiltIn), "refused (an origin has no user"},
      {{}, "http://127.0.0.1:1/v1", std::string(kBuiltIn), "refused (an origin has no user, path"},
      {{}, "http://127.0.0.1:1?x=1", std::string(kBuiltIn), "refused (an origin has no user, path, query"},
      {{}, "ftp://127.0.0.1", std::string(kBuiltIn), "refused (not an http or https address"},
      {{}, "127.0.0.1:1", std::string(kBuiltIn), "refused"},
      {{"--service"}, nullptr, std::string(kBuiltIn), "--service \"\" refused (not an address"},
  };
  for (const Case& c : cases) {
    const ServiceChoice choice = choose_service_origin(c.args, c.env, kBuiltIn);
    const std::string what = (c.args.empty() ? std::string() : c.args.back()) + " / " + (c.env ? c.env : "unset");
    EXPECT_EQ(choice.origin, c.origin) << what;
    ASSERT_EQ(choice.refused_line.has_value(), c.refused != nullptr)
        << what << ": " << choice.refused_line.value_or("");
    if (c.refused) {
      EXPECT_NE(choice.refused_line->find(c.refused), std::string::npos) << *choice.refused_line;
      EXPECT_TRUE(choice.refused_line->ends_with("; using " + std::string(kBuiltIn))) << *choice.refused_line;
    }
  }
}

}  // namespace
}  // namespace vz::app
