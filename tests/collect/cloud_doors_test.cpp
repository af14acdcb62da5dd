// The AI and voice doors over the cloud client.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "cloud_fixture.h"
#include "vz/collect/cloud/ai.h"
#include "vz/collect/cloud/backend.h"
#include "vz/collect/cloud/download.h"

namespace vz::collect {
namespace {

using namespace std::chrono_literals;
using test::Canned;
using testing_support::CloudTest;

TEST(VoicePath, OnlyVoicesPathsAndAJobCancelGetThrough) {
  const std::vector<std::pair<std::string, bool>> rows = {
      {"/v1/voices", true},
      {"/v1/voices/list?q=a%2F..", true},
      {"/v1/voicesX", true},
      {"/v1/voice", false},
      {"/v1/looks", false},
      {"/v1/jobs/current", false},
      {"/v1/voices/../looks/x", false},
      {"/v1/voices/./list", false},
      {"/v1/voices/..", false},
      {std::string("/v1/voices/a\0b", 14), false},
      {"/v1/jobs/ab/cancel", true},
      {"/v1/jobs/a.b-c_9/cancel", true},
      {"/v1/jobs/" + std::string(80, 'a') + "/cancel", true},
      {"/v1/jobs/" + std::string(81, 'a') + "/cancel", false},
      {"/v1/jobs//cancel", false},
      {"/v1/jobs/../cancel", false},
      {"/v1/jobs/./cancel", false},
      {"/v1/jobs/a/b/cancel", false},
      {"/v1/jobs/a%2Fb/cancel", false},
      {"/v1/jobs/ab/cancel?x=1", false},
  };
  for (const auto& [path, allowed] : rows) EXPECT_EQ(is_voice_path(path), allowed) << path;
}

// A door that says when it is destroyed.
std::atomic<bool> g_door_gone{false};
class LastingDoor final : public VoiceCloud {
 public:
  ~LastingDoor() override { g_door_gone = true; }
  bool signed_in() override { return true; }
  std::expected<CloudReply, std::string> request(const std::string&, const std::string&,
                                                 std::optional<core::Json>) override {
    return std::unexpected(std::string("not here"));
  }
  std::expected<void, std::string> download(const std::string&, const ByteWriter&) override {
    return std::unexpected(std::string("not here"));
  }
};

TEST(VoiceDoor, StaysForThreadsStillRunningWhileTheProcessExits) {
  // A fresh process, in which the door is set for the first time: an exit handler registered
  // before that runs after everything the setting made has been destroyed, as late as a detached
  // voice watch can look at the door.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit([] {
          if (g_door_gone) std::_Exit(1);
          const auto door = voice_cloud();
          std::_Exit(door && door->signed_in() ? 0 : 2);
        });
        set_voice_cloud(std::make_shared<LastingDoor>());
        std::exit(3);
      },
      testing::ExitedWithCode(0), "");
}

class DoorsTest : public CloudTest {
 protected:
  CloudSide door_side(bool cloud_on = true) {
    CloudSide s = side(cloud_on);
    s.hooks.t = [](std::string_view id) { return "t:" + std::string(id); };
    s.hooks.t_args_opt = [](std::string_view id, const TextArgs& args) -> std::optional<std::string> {
      return std::string(id) + "(" + args.at(0).second + ")";
    };
    return s;
  }
};

TEST_F(DoorsTest, NoDoorsWhileTheCloudIsOff) {
  EXPECT_EQ(make_ai_cloud(door_side(false)), nullptr);
  EXPECT_EQ(make_voice_cloud(door_side(false)), nullptr);
}

TEST_F(DoorsTest, AiRequestsReplyWithTheStatusOrAText) {
  auto ai = make_ai_cloud(door_side());
  ASSERT_NE(ai, nullptr);
  EXPECT_FALSE(ai->signed_in());
  EXPECT_EQ(ai->ai(false, Json::object()).error(), "cloud-unreachable(not signed in)");
  hold_token();
  EXPECT_TRUE(ai->signed_in());

  auto look = ai->ai(false, Json::parse(R"({"turn":"hi"})"));
  ASSERT_TRUE(look) << look.error();
  EXPECT_EQ(look->status, 200);
  EXPECT_EQ(look->value, Json::parse(R"({"echo":{"turn":"hi"}})"));
  auto sent = stub_.api_requests("POST", "/v1/ai/look");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, "{\n  \"turn\": \"hi\"\n}");
  ASSERT_TRUE(ai->ai(true, Json::object()));
  EXPECT_EQ(stub_.api_requests("POST", "/v1/ai/picture").size(), 1u);

  struct Row {
    Canned answer;
    std::optional<CloudReply> reply;
    const char* text = "";
  };
  const std::vector<Row> rows = {
      {{201, R"({"a":1})"}, CloudReply{200, Json::parse(R"({"a":1})")}},
      {{500, "<html>"}, CloudReply{500, Json()}},
      {{429, R"({"error":"slow"})"}, CloudReply{429, Json::parse(R"({"error":"slow"})")}},
      {{401, R"({"error":{"message":"moderation"}})"},
       CloudReply{401, Json::parse(R"({"error":{"message":"moderation"}})")}},
      {{403, R"({"detail":"who"})"}, std::nullopt, "t:cloud-mac-unknown"},
      // Answers that came but can't be taken are the service's fault, not the connection's.
      {{200, std::string(kSlowAnswerCap + 1, ' ')}, std::nullopt, "t:collect-answer-odd"},
      {{200, "{\"reply\":\"\xff\"}"}, std::nullopt, "t:collect-answer-odd"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.answer.body.substr(0, 80));
    stub_.queue_api("POST", "/v1/ai/look", row.answer);
    auto reply = ai->ai(false, Json::object());
    if (row.reply) {
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_EQ(reply->status, row.reply->status);
      EXPECT_EQ(reply->value, row.reply->value);
    } else {
      EXPECT_EQ(reply.error(), row.text);
    }
  }
}

TEST_F(DoorsTest, ASlowAiAnswerIsTooSlowAndALostServiceUnreachable) {
  hold_token();
  CloudLimits limits = testing_support::short_limits();
  limits.slow = 200ms;
  CloudSide s = door_side();
  s.cloud = make_cloud(limits);
  s.cloud->replace_saved(*cloud_->saved_copy());
  stub_.queue_api("POST", "/v1/ai/look", Canned{.body = "{}", .delay = 800ms});
  EXPECT_EQ(make_ai_cloud(s)->ai(false, Json::object()).error(), "t:cloud-too-slow");

  s.cloud = Cloud::open_for_tests("http://127.0.0.1:1", dir_.path(), limits);
  s.cloud->replace_saved(*cloud_->saved_copy());
  auto lost = make_ai_cloud(s)->ai(false, Json::object());
  ASSERT_FALSE(lost);
  EXPECT_TRUE(lost.error().starts_with("cloud-unreachable(can't reach the server: ")) << lost.error();
}

TEST_F(DoorsTest, VoiceRequestsReplyWithTheStatusAndValue) {
  auto voice = make_voice_cloud(door_side());
  ASSERT_NE(voice, nullptr);
  auto signed_out = voice->request("GET", "/v1/voices/list", std::nullopt);
  ASSERT_TRUE(signed_out);
  EXPECT_EQ(signed_out->status, 401);
  EXPECT_TRUE(signed_out->value.is_null());

  hold_token();
  auto refused = voice->request("GET", "/v1/voices/../looks/x", std::nullopt);
  EXPECT_EQ(refused.error(),
            "cloud-unreachable(unexpected answer from the server: not a voices call: /v1/voices/../looks/x)");
  EXPECT_TRUE(stub_.api.requests().empty());

  auto list = voice->request("GET", "/v1/voices/list", std::nullopt);
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(list->status, 200);
  EXPECT_EQ(list->value, Json::parse(R"({"voices":[]})"));
  auto cancel = voice->request("POST", "/v1/jobs/v-1/cancel", std::nullopt);
  ASSERT_TRUE(cancel) << cancel.error();
  EXPECT_EQ(stub_.api_requests("POST", "/v1/jobs/v-1/cancel").size(), 1u);

  struct Row {
    Canned answer;
    CloudReply reply;
  };
  const std::vector<Row> rows = {
      {{201, R"({"job_id":"j"})"}, {200, Json::parse(R"({"job_id":"j"})")}},
      {{404, R"({"detail":"no sample"})"}, {404, Json::parse(R"({"detail":"no sample"})")}},
      {{500, "broken"}, {500, Json::parse(R"({"detail":"broken"})")}},
      {{403, "{}"}, {401, Json()}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.answer.body.substr(0, 80));
    stub_.queue_api("POST", "/v1/voices/samples", row.answer);
    auto reply = voice->request("POST", "/v1/voices/samples", Json::parse(R"({"brief":"b"})"));
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->status, row.reply.status);
    EXPECT_EQ(reply->value, row.reply.value);
  }
}

TEST_F(DoorsTest, DownloadsCopyTheBodyIntoTheWriter) {
  {
    std::lock_guard lock(stub_.mutex);
    stub_.files["big"] = std::string(20000, 'x') + "end";
    stub_.files["empty"] = "";
  }
  auto voice = make_voice_cloud(door_side());
  std::string got;
  int writes = 0;
  auto keep = [&](std::span<const std::uint8_t> bytes) -> std::expected<void, std::string> {
    ++writes;
    got.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return {};
  };
  ASSERT_TRUE(voice->download(stub_.storage.url("/files/big"), keep));
  EXPECT_EQ(got, std::string(20000, 'x') + "end");
  EXPECT_GE(writes, 3);  // at most 8192 bytes a read

  writes = 0;
  ASSERT_TRUE(voice->download(stub_.storage.url("/files/empty"), keep));
  EXPECT_EQ(writes, 0);

  int tries = 0;
  auto full = [&](std::span<const std::uint8_t>) -> std::expected<void, std::string> {
    ++tries;
    return std::unexpected(std::string("No space left on device"));
  };
  EXPECT_EQ(voice->download(stub_.storage.url("/files/big"), full).error(), "No space left on device");
  EXPECT_EQ(tries, 1);
  EXPECT_EQ(voice->download(stub_.storage.url("/files/none"), keep).error(), "server said 404: no such file");
}

}  // namespace
}  // namespace vz::collect
