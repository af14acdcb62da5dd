// The file backend: its fixture, its paced input and output on an injected clock.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "vz/audio/file_host.h"

namespace vz::audio {
namespace {

TEST(FileAudioHost, FixtureErrorsAndDefaults) {
  struct Case {
    const char* name;
    std::string fixture;
    std::string error;  // empty: loads
  };
  for (const Case& c : std::vector<Case>{
           {"not an object", "[]", "audio fixture: not an object"},
           {"device without id", R"({"devices": [{"uid": "a"}]})", "audio fixture: "},
           {"wrong type", R"({"default_input": "one"})", "audio fixture: "},
           {"empty", "{}", ""},
       }) {
    SCOPED_TRACE(c.name);
    auto host = FileAudioHost::from_json(core::Json::parse(c.fixture));
    if (c.error.empty()) {
      ASSERT_TRUE(host);
      EXPECT_TRUE((*host)->input_devices().empty());
      EXPECT_FALSE((*host)->default_output());
      EXPECT_EQ((*host)->output_format().error(), "no default output unit");
    } else {
      ASSERT_FALSE(host);
      EXPECT_TRUE(host.error().starts_with(c.error)) << host.error();
    }
  }
  EXPECT_FALSE(FileAudioHost::load("/nonexistent/fixture.json"));
}

// A clock that only moves when the host sleeps on it.
struct FakeClock {
  std::mutex mutex;
  uint64_t now = 1'000'000'000;
  FileHostClock clock() {
    return {[this] {
              std::lock_guard lock(mutex);
              return now;
            },
            [this](uint64_t until) {
              std::lock_guard lock(mutex);
              now = std::max(now, until);
            }};
  }
};

TEST(FileAudioHost, PacedInputAndOutputFollowTheClock) {
  auto host = *FileAudioHost::from_json(core::Json::parse(R"({
    "devices": [{"id": 1, "uid": "a", "name": "A", "rate": 16000}],
    "default_output": {"name": "Out", "rate": 8000, "channels": 2},
    "paced": true, "block_frames": 160, "tone_hz": 1000})"));
  FakeClock fake;
  host->set_clock(fake.clock());

  std::mutex mutex;
  std::vector<float> heard;
  std::vector<uint64_t> times;
  {
    auto unit = host->start_input(1, 16000, [&](std::span<const float> frames, std::optional<uint64_t> t) {
      std::lock_guard lock(mutex);
      heard.insert(heard.end(), frames.begin(), frames.end());
      times.push_back(*t);
    });
    ASSERT_TRUE(unit);
    while (true) {
      std::lock_guard lock(mutex);
      if (times.size() >= 20) break;
    }
  }
  std::lock_guard lock(mutex);
  for (size_t i = 1; i < times.size(); ++i) EXPECT_EQ(times[i] - times[i - 1], 10'000'000u) << i;
  EXPECT_EQ(times[0], 1'000'000'000u);
  for (size_t i = 0; i < 320; ++i) ASSERT_NEAR(heard[i], 0.5 * std::sin(2 * M_PI * 1000 * i / 16000), 1e-6) << i;

  host->set_input_samples({0.25f, 0.5f});
  std::vector<float> given;
  {
    std::mutex m;
    auto unit = host->start_input(1, 16000, [&](std::span<const float> frames, std::optional<uint64_t>) {
      std::lock_guard l(m);
      if (given.empty()) given.assign(frames.begin(), frames.end());
    });
    while (true) {
      std::lock_guard l(m);
      if (!given.empty()) break;
    }
  }
  ASSERT_EQ(given.size(), 160u);
  EXPECT_EQ(given[0], 0.25f);
  EXPECT_EQ(given[1], 0.5f);
  EXPECT_EQ(given[2], 0.0f) << "silence after the given samples";

  {
    auto unit = host->start_output(8000, 2, [](uint32_t n, AudioBuffer* buffers, uint32_t count) {
      for (uint32_t c = 0; c < count; ++c)
        for (uint32_t i = 0; i < n; ++i) buffers[c].data[i] = 0.125f;
      return 0;
    });
    ASSERT_TRUE(unit);
    while (host->played().size() < 480) {
    }
  }
  const auto played = host->played();
  EXPECT_EQ(played.size() % 160, 0u);
  EXPECT_EQ(played.front(), 0.125f);
  EXPECT_FALSE(host->running_output());
}

}  // namespace
}  // namespace vz::audio
