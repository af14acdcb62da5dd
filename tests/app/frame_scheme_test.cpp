// The vzframe scheme without a web view: routing, the `after` rules, which frame a poll gets, the
// bounded wait and the answers' bytes and headers.
#include "vz/app/devices/frame_scheme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <thread>

namespace vz::app {
namespace {

using namespace std::chrono_literals;
using Headers = std::vector<std::pair<std::string, std::string>>;

TEST(FrameScheme, AfterIsTheFirstAfterPartAsAnUnsigned32BitNumber) {
  struct Row {
    const char* query;
    std::uint32_t after;
  };
  for (Row row :
       {Row{"", 0}, Row{"after=", 0}, Row{"after=+", 0}, Row{"after=-", 0}, Row{"after=-1", 0}, Row{"after=12x", 0},
        Row{"after=1 2", 0}, Row{"after=4294967296", 0}, Row{"after=4294967295", 4294967295u}, Row{"after=+7", 7},
        Row{"after=++7", 0}, Row{"x=1&after=3&after=9", 3}, Row{"xafter=5", 0}, Row{"after%3D5", 0},
        Row{"after=%35", 0}, Row{"a=1&b=2", 0}, Row{"after=0012", 12}}) {
    EXPECT_EQ(preview_after(row.query), row.after) << '"' << row.query << '"';
  }
}

TEST(FrameScheme, DescribePathsInEverySpellingFindTheirKeyAndTheRestIsAPoll) {
  for (const char* path : {"/describe%2Fabc", "/describe%2fabc", "/describe/abc"}) {
    FrameRoute route = route_frame_path(path);
    EXPECT_TRUE(route.describe) << path;
    EXPECT_EQ(route.key, "abc") << path;
  }
  EXPECT_EQ(route_frame_path("/describe%2Fa%2fb%2F..").key, "a/b/..");  // a key, never a path
  for (const char* path : {"", "/", "/next", "/describe", "/describ/abc", "/x/describe/abc", "/Describe/abc"})
    EXPECT_FALSE(route_frame_path(path).describe) << path;
  EXPECT_TRUE(route_frame_path("/describe/").describe);
}

std::deque<PreviewEntry> numbered(std::initializer_list<std::uint32_t> numbers) {
  std::deque<PreviewEntry> queue;
  for (std::uint32_t n : numbers) queue.push_back({n, PreviewFrame{}});
  return queue;
}

TEST(FrameScheme, AClientUpToThreeFramesBehindGetsTheNextOneElseTheNewest) {
  const auto queue = numbered({5, 6, 7});
  EXPECT_EQ(choose_entry(queue, 5)->number, 6u);
  EXPECT_EQ(choose_entry(queue, 4)->number, 5u);
  EXPECT_EQ(choose_entry(queue, 2)->number, 7u);
  EXPECT_EQ(choose_entry(queue, 0)->number, 7u);
  EXPECT_EQ(choose_entry(queue, 7), nullptr);
  EXPECT_EQ(choose_entry(numbered({}), 0), nullptr);
}

class PollTest : public testing::Test {
 protected:
  void publish(std::uint32_t width, std::uint32_t height, double t_ms) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i);
    slot.publish(
        PreviewFrame{std::make_shared<const std::vector<std::uint8_t>>(std::move(pixels)), t_ms, width, height});
  }
  // The five header words of a 200 answer.
  static std::array<std::uint32_t, 5> words(const FrameResponse& r) {
    std::array<std::uint32_t, 5> out{};
    for (int w = 0; w < 5; ++w) {
      for (int b = 0; b < 4; ++b) out[w] |= std::uint32_t(r.body.at(w * 4 + b)) << (8 * b);
    }
    return out;
  }
  PreviewSlot slot;
};

TEST_F(PollTest, FramesFiveSixSevenAnswerEachAfterAsTheRulesSay) {
  for (int i = 1; i <= 7; ++i) publish(4, 2, 1000.75 * i);
  for (auto [after, number] : {std::pair<std::uint32_t, std::uint32_t>{5, 6}, {2, 7}, {9, 7}}) {
    FrameResponse r = preview_response(slot, "after=" + std::to_string(after));
    ASSERT_EQ(r.status, 200) << after;
    EXPECT_EQ(words(r)[2], number) << after;
  }
  FrameResponse r = preview_response(slot, "after=5");
  EXPECT_EQ(words(r), (std::array<std::uint32_t, 5>{4, 2, 6, 6004, 0}));  // t_ms 6004.5 cut to 6004
  ASSERT_EQ(r.body.size(), 20u + 4 * 2 * 4);
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(r.body[20 + i], static_cast<std::uint8_t>(i));
  EXPECT_EQ(r.headers, (Headers{{"Access-Control-Allow-Origin", "vzapp://localhost"},
                                {"Cache-Control", "no-store"},
                                {"Content-Type", "application/octet-stream"}}));

  // After 7 the poll waits: a frame published meanwhile is the answer.
  auto waiting = std::async(std::launch::async, [&] { return preview_response(slot, "after=7", 5s); });
  std::this_thread::sleep_for(50ms);
  publish(2, 2, 9);
  FrameResponse eighth = waiting.get();
  ASSERT_EQ(eighth.status, 200);
  EXPECT_EQ(words(eighth)[2], 8u);
}

TEST_F(PollTest, AnEmptySlotAnswers204AfterAboutHalfASecond) {
  const auto start = std::chrono::steady_clock::now();
  FrameResponse r = preview_response(slot, "");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 204);
  EXPECT_TRUE(r.body.empty());
  EXPECT_EQ(r.headers, (Headers{{"Access-Control-Allow-Origin", "vzapp://localhost"}, {"Cache-Control", "no-store"}}));
  EXPECT_GE(waited, 490ms);
  EXPECT_LT(waited, 2s);
}

TEST_F(PollTest, TheTimeWordIsCutTowardZeroAndHeldWithinItsRange) {
  std::uint32_t shown = 0;
  for (auto [t_ms, word] : {std::pair<double, std::uint32_t>{0.99, 0},
                            {-5, 0},
                            {std::nan(""), 0},
                            {4294967295.5, 4294967295u},
                            {1e12, 4294967295u}}) {
    publish(2, 2, t_ms);
    EXPECT_EQ(words(preview_response(slot, "after=" + std::to_string(++shown - 1)))[3], word) << t_ms;
  }
}

TEST_F(PollTest, APollWithoutQueryGetsFrameOneWhileQueuedElseTheNewest) {
  publish(2, 2, 0);
  EXPECT_EQ(words(preview_response(slot, ""))[2], 1u);
  for (int i = 0; i < 4; ++i) publish(2, 2, 0);
  EXPECT_EQ(words(preview_response(slot, "after=junk"))[2], 5u);
}

TEST(FrameScheme, PicturesComeFromTheCacheAndAMissIs404WithoutHeaders) {
  auto jpeg = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{0xFF, 0xD8, 1, 2});
  DescribeLookup lookup = [&](const std::string& key) {
    return key == "abc" ? jpeg : std::shared_ptr<const std::vector<std::uint8_t>>();
  };
  FrameResponse hit = describe_response(lookup, "abc");
  EXPECT_EQ(hit.status, 200);
  EXPECT_EQ(hit.body, *jpeg);
  EXPECT_EQ(hit.headers, (Headers{{"Content-Type", "image/jpeg"},
                                  {"Access-Control-Allow-Origin", "vzapp://localhost"},
                                  {"Cache-Control", "max-age=3600"}}));
  for (const DescribeLookup& miss : {lookup, DescribeLookup()}) {
    FrameResponse r = describe_response(miss, "abd");
    EXPECT_EQ(r.status, 404);
    EXPECT_TRUE(r.headers.empty());
    EXPECT_TRUE(r.body.empty());
  }
}

TEST(FrameScheme, TheHandlerAnswersPicturesAtOnceAndPollsFromTheBlockingPool) {
  auto slot = std::make_shared<PreviewSlot>();
  slot->publish(PreviewFrame{std::make_shared<const std::vector<std::uint8_t>>(16, 1), 3, 2, 2});
  const std::thread::id caller = std::this_thread::get_id();

  std::optional<FrameResponse> picture;
  handle_frame_request(slot, {}, "/describe%2Fabc", "", [&](FrameResponse r) { picture = std::move(r); });
  ASSERT_TRUE(picture);  // answered before the handler returned
  EXPECT_EQ(picture->status, 404);

  std::promise<std::pair<FrameResponse, std::thread::id>> polled;
  handle_frame_request(slot, {}, "/next", "after=0", [&](FrameResponse r) {
    polled.set_value({std::move(r), std::this_thread::get_id()});
  });
  auto [poll, thread] = polled.get_future().get();
  EXPECT_EQ(poll.status, 200);
  EXPECT_NE(thread, caller);
}

// A poll whose answer can't be built (say, the body's allocation fails) is still answered, as a
// failure the page retries, and exactly once.
TEST(FrameScheme, AnAnswerThatThrowsWhileBeingBuiltIsAnsweredAsAFailure) {
  std::vector<FrameResponse> answers;
  auto finish = [&](FrameResponse r) { answers.push_back(std::move(r)); };
  answer_frame_request([]() -> FrameResponse { throw std::bad_alloc(); }, finish);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 500);
  EXPECT_EQ(answers[0].headers,
            (Headers{{"Access-Control-Allow-Origin", "vzapp://localhost"}, {"Cache-Control", "no-store"}}));
  EXPECT_TRUE(answers[0].body.empty());

  answer_frame_request([] { return FrameResponse{204, {}, {}}; }, finish);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1].status, 204);

  // A responder that throws is not called a second time.
  int calls = 0;
  answer_frame_request(
      [] {
        return FrameResponse{204, {}, {}};
      },
      [&](FrameResponse) {
        ++calls;
        throw std::runtime_error("the web view is gone");
      });
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace vz::app
