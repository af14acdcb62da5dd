#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "fakes/cmd_fakes.h"
#include "fakes/fake_clouds.h"
#include "vz/app/chat/chat_voice.h"
#include "vz/app/state/language.h"
#include "vz/app/state/voice_jobs.h"
#include "vz/core/base64.h"
#include "vz/app/state/chat_store.h"

namespace vz::app {
namespace {

namespace fs = std::filesystem;
using test::FakeVoiceCloud;
using vz::core::Json;

// A WAV of 44 header bytes and the given 16-bit samples.
std::vector<std::uint8_t> wav(const std::vector<std::int16_t>& samples) {
  std::vector<std::uint8_t> bytes{'R', 'I', 'F', 'F'};
  bytes.resize(44, 0);
  for (std::int16_t s : samples) {
    bytes.push_back(static_cast<std::uint8_t>(s & 0xff));
    bytes.push_back(static_cast<std::uint8_t>((s >> 8) & 0xff));
  }
  return bytes;
}

struct English : ::testing::Test {
  void SetUp() override {
    setenv("LANGUAGE", "en", 1);
    (void)ui_bundles();
  }
};

TEST(WavBars, Table) {
  std::array<std::uint8_t, 36> threes;
  threes.fill(3);
  EXPECT_EQ(wav_bars(wav({})), threes);                                 // header only
  EXPECT_EQ(wav_bars(std::vector<std::uint8_t>(20, 7)), threes);        // shorter than a header
  EXPECT_EQ(wav_bars(wav(std::vector<std::int16_t>(500, 0))), threes);  // silence

  auto ten = wav_bars(wav({1000, -4000, 0, 2000, 4000, 100, -32768, 16384, 8192, 1}));
  const std::uint8_t ten_expected[] = {7, 10, 3, 8, 10, 4, 24, 18, 14, 3};
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(ten[i], ten_expected[i]) << i;
  for (std::size_t i = 10; i < 36; ++i) EXPECT_EQ(ten[i], 3) << i;

  std::array<std::uint8_t, 36> loud;
  loud.fill(24);
  EXPECT_EQ(wav_bars(wav(std::vector<std::int16_t>(36, -500))), loud);

  // 100 samples: chunks of 3, the 34th holding one sample, then two bars of 3.
  std::vector<std::int16_t> hundred(100, 100);
  hundred[99] = 400;
  auto bars = wav_bars(wav(hundred));
  EXPECT_EQ(bars[33], 24);
  EXPECT_EQ(bars[0], 14);  // sqrt(1/4) * 21 + 3 = 13.5, halves up
  EXPECT_EQ(bars[34], 3);
  EXPECT_EQ(bars[35], 3);
  // A trailing odd byte is ignored.
  auto odd = wav({100});
  odd.push_back(0x7f);
  EXPECT_EQ(wav_bars(odd)[0], 24);
  EXPECT_EQ(wav_bars(odd)[1], 3);
}

TEST_F(English, VoicePathsAndIds) {
  const std::string failed = "Vesmor couldn't make that voice. Try again in a little while.";
  EXPECT_EQ(voice_path("v_12-a.b"), "/v1/voices/v_12-a.b");
  EXPECT_EQ(voice_path(std::string(80, 'x')), "/v1/voices/" + std::string(80, 'x'));
  for (std::string bad : {std::string("a/b"), std::string(""), std::string(81, 'x'), std::string(".."),
                          std::string("."), std::string("a b")}) {
    auto path = voice_path(bad);
    ASSERT_FALSE(path) << bad;
    EXPECT_EQ(path.error(), failed);
  }
}

TEST_F(English, JobStatesAndErrors) {
  FakeVoiceCloud cloud;
  struct Case {
    std::uint16_t status;
    const char* body;
    VoiceJobState::Kind kind;
    std::uint64_t eta;
    std::string message;
  };
  const Case cases[] = {
      {404, "{}", VoiceJobState::Kind::kGone, 0, ""},
      {200, R"({"state":"queued","eta_s":40})", VoiceJobState::Kind::kMaking, 40, ""},
      {200, R"({"state":"queued","eta_s":-1})", VoiceJobState::Kind::kMaking, 0, ""},
      {200, R"({"eta_s":12.5})", VoiceJobState::Kind::kMaking, 0, ""},
      {200, R"({"state":"failed"})", VoiceJobState::Kind::kFailed, 0,
       "Vesmor couldn't make that voice. Try again in a little while."},
      {200, R"({"state":"failed","message":"  Too noisy.  "})", VoiceJobState::Kind::kFailed, 0, "Too noisy."},
      {201, R"({"state":"ready","files":1})", VoiceJobState::Kind::kReady, 0, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.body);
    cloud.answer("/v1/voices/j1", k.status, Json::parse(k.body));
    auto state = get_job(cloud, "j1");
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state->kind, k.kind);
    EXPECT_EQ(state->eta_s, k.eta);
    if (k.kind == VoiceJobState::Kind::kFailed) {
      EXPECT_EQ(state->message, k.message);
    }
    if (k.kind == VoiceJobState::Kind::kReady) {
      EXPECT_EQ(state->answer["files"], 1);
    }
  }
  for (auto [status, text] : {std::pair{500, "Vesmor couldn't make that voice. Try again in a little while."},
                              std::pair{401, "Vesmor isn't signed in any more. Sign in again."},
                              std::pair{403, "Vesmor isn't signed in any more. Sign in again."},
                              std::pair{409, "Another voice is still being made. Try again once it's in."}}) {
    cloud.answer("/v1/voices/j1", static_cast<std::uint16_t>(status), Json::object());
    auto state = get_job(cloud, "j1");
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error(), text);
  }
}

TEST_F(English, CancellingJobs) {
  FakeVoiceCloud cloud;
  post_job_cancel(&cloud, std::nullopt);
  post_job_cancel(&cloud, std::string(""));
  post_job_cancel(&cloud, std::string("standin-123"));
  post_job_cancel(&cloud, std::string(".."));  // refused before anything is sent
  cloud.signed_on = false;
  post_job_cancel(&cloud, std::string("j1"));
  EXPECT_TRUE(cloud.requests().empty());
  cloud.signed_on = true;
  cloud.answer("/v1/jobs/j1/cancel", 500, Json::object());
  testing::internal::CaptureStderr();
  post_job_cancel(&cloud, std::string("j1"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Vesmor: cancel voice job j1: 500 {}\n");
  EXPECT_EQ(cloud.requests(), std::vector<std::string>{"POST /v1/jobs/j1/cancel"});

  // The spawned cancel: nothing for no job, a local one or a signed-out cloud; otherwise one
  // request on a thread of its own, which the caller does not wait for.
  auto shared = std::make_shared<FakeVoiceCloud>();
  spawn_voice_cancel(std::nullopt, shared);
  spawn_voice_cancel(std::string("standin-9"), shared);
  spawn_voice_cancel(std::string("j2"), nullptr);
  shared->signed_on = false;
  spawn_voice_cancel(std::string("j2"), shared);
  shared->signed_on = true;
  shared->hold = true;
  shared->answer("/v1/jobs/j2/cancel", 200, Json::object());
  spawn_voice_cancel(std::string("j2"), shared);  // returns while the request is held
  ASSERT_TRUE(shared->wait_for_requests(1));
  EXPECT_EQ(shared->requests(), std::vector<std::string>{"POST /v1/jobs/j2/cancel"});
  shared->release();
}

TEST_F(English, ReadyVoiceListAndSamples) {
  FakeVoiceCloud cloud;
  cloud.answer("/v1/voices/list?q=warm%20low%20voice&about=", 200,
               Json::parse(R"({"voices":[{"id":"a","name":"A","x":[1]}]})"));
  auto list = voice_list("warm low voice", std::nullopt, &cloud);
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(*list, Json::parse(R"([{"id":"a","name":"A","x":[1]}])"));

  const std::string long_q = "é" + std::string(249, 'q');
  const std::string sent = "/v1/voices/list?q=%C3%A9" + std::string(199, 'q') + "&about=deep%20%26";
  cloud.answer(sent, 200, Json::parse(R"({"voices":"no"})"));
  list = voice_list(long_q, std::string("deep &"), &cloud);
  ASSERT_TRUE(list) << list.error() << " " << cloud.requests().back();
  EXPECT_EQ(*list, Json::array());

  cloud.signed_on = false;
  EXPECT_EQ(voice_list("x", std::nullopt, &cloud).error(), "Vesmor isn't signed in any more. Sign in again.");
  EXPECT_EQ(voice_list("x", std::nullopt, nullptr).error(), "Vesmor isn't signed in any more. Sign in again.");
  cloud.signed_on = true;

  // Samples: bad ids send nothing; an MP3 is refused and not kept; a WAV is kept for good.
  const std::size_t before = cloud.requests().size();
  for (std::string bad :
       {std::string("a/b"), std::string("a b"), std::string(""), std::string(81, 'x'), std::string("..")}) {
    EXPECT_EQ(voice_list_sample(bad, &cloud).error(), "Vesmor couldn't make that voice. Try again in a little while.")
        << bad;
  }
  EXPECT_EQ(cloud.requests().size(), before);
  cloud.answer("/v1/voices/list/v_12-a.b/sample", 200, Json::parse(R"({"url":"https://files.test/s"})"));
  cloud.downloads["https://files.test/s"] = std::vector<std::uint8_t>{'I', 'D', '3', 4, 5};
  EXPECT_EQ(voice_list_sample("v_12-a.b", &cloud).error(),
            "Vesmor couldn't make that voice. Try again in a little while.");
  // A download that fails, in the transport or for its size, says the sample didn't come.
  using Download = decltype(cloud.downloads)::mapped_type;
  for (const Download& failing : {Download(std::unexpected(std::string("server said 404: no such file"))),
                                  Download(std::vector<std::uint8_t>((std::size_t{32} << 20) + 1, 'R'))}) {
    cloud.downloads["https://files.test/s"] = failing;
    testing::internal::CaptureStderr();
    EXPECT_EQ(voice_list_sample("v_12-a.b", &cloud).error(),
              "Vesmor couldn't make that voice. Try again in a little while.");
    EXPECT_TRUE(testing::internal::GetCapturedStderr().starts_with("Vesmor: voice sample v_12-a.b: "));
  }
  cloud.downloads["https://files.test/s"] = wav({1, 2});
  auto sample = voice_list_sample("v_12-a.b", &cloud);
  ASSERT_TRUE(sample) << sample.error();
  EXPECT_EQ(*sample, wav({1, 2}));
  EXPECT_EQ(cloud.requests().size(), before + 8);  // the MP3 and the failed downloads were asked for again
  cloud.signed_on = false;
  EXPECT_EQ(voice_list_sample("v_12-a.b", &cloud).value(), wav({1, 2}));
  EXPECT_EQ(voice_list_sample("v_12-a.b", nullptr).value(), wav({1, 2}));
  EXPECT_EQ(cloud.requests().size(), before + 8);
  // An answer without a url.
  cloud.signed_on = true;
  cloud.answer("/v1/voices/list/nourl/sample", 200, Json::object());
  EXPECT_EQ(voice_list_sample("nourl", &cloud).error(),
            "Vesmor couldn't make that voice. Try again in a little while.");
  cloud.answer("/v1/voices/list/gone/sample", 404, Json::object());
  EXPECT_EQ(voice_list_sample("gone", &cloud).error(), "That one is gone.");
}

// ---- the voice round commands ------------------------------------------------------------

struct VoiceCommands : test::CmdFixture {
  fs::path folder = dir.path() / "chats" / "l1";
  void SetUp() override {
    setenv("LANGUAGE", "en", 1);
    (void)ui_bundles();
    CmdFixture::SetUp();
  }
  Chat now() { return handle->app->chats->copy_chat("l1"); }
  Answer cmd(std::string_view name, const char* args) { return run(name, Json::parse(args)); }
};

TEST_F(VoiceCommands, SampleAndPick) {
  vz::test::write_text(folder / "chat.json",
                       R"({"voice_rounds":[{"round":1,"samples":[{"file":"v1-0.wav"},{"file":"../x.wav"}]},)"
                       R"({"round":2,"samples":[{"file":"v2-0.wav"}],"voice":"v9"}]})");
  const std::string bytes("RIFF\0\x01\x02\xff", 8);
  vz::test::write_text(folder / "v1-0.wav", bytes);
  vz::test::write_text(dir.path() / "chats" / "x.wav", "outside");
  Answer a = cmd("chat_voice_sample", R"({"look":"l1","round":1,"i":0})");
  ASSERT_TRUE(a.ok) << a.body;
  auto text = Json::parse(a.body).get<std::string>();
  EXPECT_EQ(text, vz::core::base64_encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
  for (const char* args : {R"({"look":"l1","round":1,"i":1})", R"({"look":"l1","round":1,"i":2})",
                           R"({"look":"l1","round":3,"i":0})", R"({"look":"l1","round":2,"i":0})"}) {
    a = cmd("chat_voice_sample", args);
    EXPECT_FALSE(a.ok) << args;
    EXPECT_EQ(a.body, "That one is gone.") << args;
  }

  a = cmd("chat_voice_pick", R"({"look":"l1","round":1,"i":1})");
  ASSERT_TRUE(a.ok) << a.body;
  EXPECT_EQ(Json::parse(a.body)["voiceRounds"][0]["picked"], 1);
  EXPECT_EQ(cmd("chat_voice_pick", R"({"look":"l1","round":1,"i":2})").body, "That one is gone.");
  EXPECT_EQ(cmd("chat_voice_pick", R"({"look":"l1","round":7,"i":0})").body, "That one is gone.");
  EXPECT_EQ(cmd("chat_voice_pick", R"({"look":"l1","round":2,"i":0})").body, "A voice was made from these already.");
  ASSERT_TRUE(cmd("chat_voice_pick", R"({"look":"l1","round":1,"i":null})").ok);
  EXPECT_FALSE(now().voice_rounds[0].picked);
}

TEST_F(VoiceCommands, CancelOutcomes) {
  edit([](AppState& s) {
    Voice making;
    making.id = "vm";
    making.status = VoiceStatus::kMaking;
    making.job = "standin-1";
    Voice ready;
    ready.id = "vr";
    s.voices.list.push_back(making);
    s.voices.list.push_back(ready);
    s.voices.chosen = "vm";
  });
  vz::test::write_text(folder / "chat.json",
                       R"({"voice_rounds":[{"round":1,"asked":true,"job":"standin-7","failed":"x","until":9,"asks":1},)"
                       R"({"round":2,"samples":[{"file":"a"}]},{"round":3,"voice":"vm"},{"round":4,"voice":"vr"}]})");
  EXPECT_EQ(cmd("chat_voice_cancel", R"({"look":"l1","round":9})").body, "That one is gone.");

  ASSERT_TRUE(cmd("chat_voice_cancel", R"({"look":"l1","round":1})").ok);
  VoiceRound r1 = now().voice_rounds[0];
  EXPECT_EQ(r1.asks, 2u);
  EXPECT_FALSE(r1.asked);
  EXPECT_FALSE(r1.job);
  EXPECT_FALSE(r1.failed);
  EXPECT_EQ(r1.until, 0u);

  const Chat before = now();
  ASSERT_TRUE(cmd("chat_voice_cancel", R"({"look":"l1","round":2})").ok);  // samples there: nothing
  ASSERT_TRUE(cmd("chat_voice_cancel", R"({"look":"l1","round":4})").ok);  // a ready voice stays
  EXPECT_EQ(now(), before);

  const std::size_t events_before = events();
  ASSERT_TRUE(cmd("chat_voice_cancel", R"({"look":"l1","round":3})").ok);
  EXPECT_FALSE(now().voice_rounds[2].voice);
  AppState s = state();
  EXPECT_EQ(s.voices.chosen, "own");
  for (const Voice& v : s.voices.list) EXPECT_NE(v.id, "vm");
  EXPECT_GT(events(), events_before);  // the state event
}

}  // namespace
}  // namespace vz::app
