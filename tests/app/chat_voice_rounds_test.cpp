#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fakes/cmd_fakes.h"
#include "fakes/fake_clouds.h"
#include "vz/app/chat/chat_voice.h"
#include "vz/app/chat/chat_voice_making.h"
#include "vz/app/chat/chat_voice_rounds.h"
#include "vz/app/state/language.h"
#include "vz/test/error_text.h"

namespace vz::app {
namespace {

namespace fs = std::filesystem;
using test::FakeVoiceCloud;
using vz::core::Json;
using vz::test::error_text;
using Bytes = std::vector<std::uint8_t>;
using CloudReply = vz::collect::CloudReply;

Bytes wav(std::vector<std::int16_t> samples) {
  Bytes bytes{'R', 'I', 'F', 'F'};
  bytes.resize(44, 0);
  for (std::int16_t s : samples) {
    bytes.push_back(static_cast<std::uint8_t>(s & 0xff));
    bytes.push_back(static_cast<std::uint8_t>((s >> 8) & 0xff));
  }
  return bytes;
}

Bytes read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

constexpr std::int64_t kNow = 1'700'000'000;
const std::string kDidntCome = "These didn't come. Try again.";
const std::string kNotYet = "New voices aren't ready yet.";

FakeVoiceCloud::Reply reply(std::uint16_t status, const char* json) { return CloudReply{status, Json::parse(json)}; }

// The voice rounds' bodies on a chat store, a scripted cloud and clocks that move only when the
// rounds sleep.
struct VoiceRounds : test::CmdFixture {
  fs::path folder = dir.path() / "chats" / "l1";
  std::shared_ptr<FakeVoiceCloud> cloud = std::make_shared<FakeVoiceCloud>();
  std::chrono::steady_clock::time_point mono{};
  std::size_t sleeps = 0;
  std::function<void()> on_sleep;
  VoiceClock clock{[] { return kNow; }, [this] { return mono; },
                   [this](std::chrono::milliseconds wait) {
                     EXPECT_EQ(wait, std::chrono::milliseconds(2000));
                     mono += wait;
                     ++sleeps;
                     if (on_sleep) on_sleep();
                   }};

  void SetUp() override {
    setenv("LANGUAGE", "en", 1);
    (void)ui_bundles();
    CmdFixture::SetUp();
  }
  ChatStore& store() { return *handle->app->chats; }
  void chat(const std::string& json) { vz::test::write_text(folder / "chat.json", json); }
  Chat now() { return store().copy_chat("l1"); }
  VoiceRound round_at(std::size_t i) { return now().voice_rounds.at(i); }
  std::expected<void, std::string> samples(std::optional<std::uint32_t> round) {
    return make_voice_samples(store(), "l1", round, cloud, clock);
  }
  void ready_with_two(const std::string& job) {
    cloud->replies["/v1/voices/" + job] = {reply(200, R"({"state":"ready","samples":[)"
                                                      R"({"id":"s1","url":"https://f.test/1"},)"
                                                      R"({"id":"s2","url":"https://f.test/2"}]})")};
    cloud->downloads["https://f.test/1"] = wav({100, -200});
    cloud->downloads["https://f.test/2"] = wav({300});
  }
};

TEST_F(VoiceRounds, RoundsThatAreNotTaken) {
  chat(R"({"voice_rounds":[{"round":1,"samples":[{"file":"v1-0.wav"}]},{"round":2,"voice":"v9"},)"
       R"({"round":3,"failed":"x"},{"round":4}]})");
  const Chat before = now();
  for (std::optional<std::uint32_t> round : {std::optional<std::uint32_t>(9), std::optional<std::uint32_t>(1),
                                             std::optional<std::uint32_t>(2), std::optional<std::uint32_t>()}) {
    ASSERT_TRUE(samples(round));  // null: nothing waits (3 failed, 4 never asked)
  }
  EXPECT_EQ(now(), before);
  EXPECT_TRUE(cloud->requests().empty());
}

TEST_F(VoiceRounds, AFailedRoundResumesItsJobAndKeepsTheSamples) {
  chat(R"({"voice_rounds":[{"round":7,"brief":"deep","failed":"x","job":"j1","asks":1,"until":5}]})");
  cloud->replies["/v1/voices/j1"] = {reply(200, R"({"state":"running","eta_s":120})")};
  on_sleep = [&] { ready_with_two("j1"); };
  ASSERT_TRUE(samples(7));
  EXPECT_EQ(cloud->requests(), (std::vector<std::string>{"GET /v1/voices/j1", "GET /v1/voices/j1",
                                                         "DOWNLOAD https://f.test/1", "DOWNLOAD https://f.test/2"}));
  const VoiceRound r = round_at(0);
  EXPECT_EQ(r.asks, 2u);
  EXPECT_TRUE(r.asked);
  EXPECT_FALSE(r.failed);
  EXPECT_FALSE(r.job);
  EXPECT_EQ(r.until, static_cast<std::uint64_t>(kNow + 120));
  ASSERT_EQ(r.samples.size(), 2u);
  EXPECT_EQ(r.samples[0].file, "v7-0.wav");
  EXPECT_EQ(r.samples[1].file, "v7-1.wav");
  EXPECT_EQ(r.samples[0].recipe, Json::parse(R"({"sample":"s1"})"));
  const auto bars = wav_bars(wav({100, -200}));
  EXPECT_EQ(r.samples[0].bars, Bytes(bars.begin(), bars.end()));
  EXPECT_EQ(read_bytes(folder / "v7-0.wav"), wav({100, -200}));
  EXPECT_EQ(read_bytes(folder / "v7-1.wav"), wav({300}));
  // Kept in chat.json too.
  EXPECT_NE(vz::test::read_text(folder / "chat.json").find(R"("file":"v7-1.wav")"), std::string::npos);
}

TEST_F(VoiceRounds, NullTakesTheLatestWaitingRoundAndPostsItsJob) {
  chat(
      R"({"voice_rounds":[{"round":1,"asked":true,"asks":1},{"round":2,"brief":"warm","asked":true,"asks":4,)"
      R"("from":[3,1],"until":1700000600},{"round":3,"samples":[{"file":"a"},{"file":"b","recipe":{"sample":"s9"}}]}]})");
  cloud->replies["/v1/voices/samples"] = {reply(200, R"({"job_id":"j5"})")};
  ready_with_two("j5");
  ASSERT_TRUE(samples(std::nullopt));
  EXPECT_EQ(cloud->requests().at(0), R"(POST /v1/voices/samples {"brief":"warm","from":"s9"})");
  EXPECT_EQ(round_at(0).asks, 1u);  // the earlier waiting round is left alone
  const VoiceRound r = round_at(1);
  EXPECT_EQ(r.asks, 5u);
  EXPECT_EQ(r.until, 1'700'000'600u);  // already in the future: kept
  EXPECT_EQ(r.samples.size(), 2u);

  // A base sample without a cloud id is not sent; an "until" in the past becomes now + 480.
  chat(R"({"voice_rounds":[{"round":1,"samples":[{"file":"a","recipe":{"voice.pitch":3}}]},)"
       R"({"round":2,"brief":"b","from":[1,0]}]})");
  ChatStore fresh(dir.path());
  cloud->replies["/v1/voices/samples"] = {reply(404, R"({"detail":"not offered"})")};
  EXPECT_EQ(make_voice_samples(fresh, "l1", 2, cloud, clock).error(), kNotYet);
  EXPECT_EQ(cloud->requests().back(), R"(POST /v1/voices/samples {"brief":"b"})");
  const VoiceRound failed = fresh.copy_chat("l1").voice_rounds.at(1);
  EXPECT_EQ(failed.failed, kNotYet);
  EXPECT_EQ(failed.until, static_cast<std::uint64_t>(kNow + 480));
}

TEST_F(VoiceRounds, Failures) {
  struct Case {
    const char* name;
    std::function<void()> script;
    std::string failure;
    bool logged;
    bool keeps_job = false;  // a fault in a ready answer leaves the job for a later attempt
  };
  const Case cases[] = {
      {"a 404 about the sample",
       [&] { cloud->replies["/v1/voices/samples"] = {reply(404, R"({"detail":"no sample x"})")}; }, "That one is gone.",
       false},
      {"no job id", [&] { cloud->replies["/v1/voices/samples"] = {reply(200, R"({"job":"j"})")}; },
       "Vesmor couldn't make that voice. Try again in a little while.", false},
      {"busy", [&] { cloud->replies["/v1/voices/samples"] = {reply(409, "{}")}; },
       "Another voice is still being made. Try again once it's in.", false},
      {"unreachable", [&] { cloud->replies["/v1/voices/samples"] = {std::unexpected(std::string("no network"))}; },
       "no network", false},
      {"the job failed",
       [&] { cloud->replies["/v1/voices/j1"] = {reply(200, R"({"state":"failed","message":" Too noisy. "})")}; },
       "Too noisy.", false},
      {"ready with none", [&] { cloud->replies["/v1/voices/j1"] = {reply(200, R"({"state":"ready","samples":[]})")}; },
       kDidntCome, false, true},
      {"a sample without a url",
       [&] { cloud->replies["/v1/voices/j1"] = {reply(200, R"({"state":"ready","samples":[{"id":"s"}]})")}; },
       kDidntCome, false, true},
      {"an MP3",
       [&] {
         cloud->replies["/v1/voices/j1"] = {
             reply(200, R"({"state":"ready","samples":[{"id":"s","url":"https://f.test/m"}]})")};
         cloud->downloads["https://f.test/m"] = Bytes{'I', 'D', '3', 4};
       },
       kDidntCome, false, true},
      {"a download that fails",
       [&] {
         cloud->replies["/v1/voices/j1"] = {
             reply(200, R"({"state":"ready","samples":[{"id":"s","url":"https://f.test/x"}]})")};
         cloud->downloads["https://f.test/x"] = std::unexpected(std::string("reset"));
       },
       kDidntCome, true, true},
      {"lost twice",
       [&] {
         cloud->replies["/v1/voices/j1"] = {reply(404, "{}")};
         cloud->replies["/v1/voices/j2"] = {reply(404, "{}")};
         cloud->replies["/v1/voices/samples"] = {reply(200, R"({"job_id":"j1"})"), reply(200, R"({"job_id":"j2"})")};
       },
       kDidntCome, false},
  };
  for (const Case& c : cases) {
    cloud->replies.clear();
    cloud->downloads.clear();
    cloud->replies["/v1/voices/samples"] = {reply(200, R"({"job_id":"j1"})")};
    c.script();
    chat(R"({"voice_rounds":[{"round":1,"brief":"b"}]})");
    ChatStore fresh(dir.path());
    testing::internal::CaptureStderr();
    auto made = make_voice_samples(fresh, "l1", 1, cloud, clock);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(made) << c.name;
    EXPECT_EQ(made.error(), c.failure) << c.name;
    EXPECT_EQ(fresh.copy_chat("l1").voice_rounds.at(0).failed, c.failure) << c.name;
    EXPECT_EQ(!log.empty(), c.logged) << c.name << ": " << log;
    EXPECT_EQ(fresh.copy_chat("l1").voice_rounds.at(0).job,
              c.keeps_job ? std::optional<std::string>("j1") : std::nullopt)
        << c.name;
  }
  // The lost job was replaced once: POST, GET j1, POST, GET j2.
  const auto sent = cloud->requests();
  EXPECT_EQ(std::vector<std::string>(sent.end() - 4, sent.end()),
            (std::vector<std::string>{R"(POST /v1/voices/samples {"brief":"b"})", "GET /v1/voices/j1",
                                      R"(POST /v1/voices/samples {"brief":"b"})", "GET /v1/voices/j2"}));
}

TEST_F(VoiceRounds, OneLooksVoiceWorkWaitsForItsVoiceLockOnly) {
  chat(R"({"voice_rounds":[{"round":1}]})");
  cloud->signed_on = false;
  auto voice_lock = store().look_lock(voice_lock_key("l1"));
  ASSERT_EQ(voice_lock_key("l1"), std::string("l1\0voice", 8));
  std::unique_lock held(*voice_lock);
  std::lock_guard look_held(*store().look_lock("l1"));  // picture work of the look doesn't matter
  auto done = std::async(std::launch::async, [&] { return samples(1); });
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_EQ(round_at(0).asks, 0u);
  held.unlock();
  EXPECT_EQ(done.get().error(), kNotYet);
  EXPECT_EQ(round_at(0).asks, 1u);
}

TEST_F(VoiceRounds, NotSignedInFailsAtOnce) {
  chat(R"({"voice_rounds":[{"round":1}]})");
  cloud->signed_on = false;
  EXPECT_EQ(samples(1).error(), kNotYet);
  EXPECT_EQ(make_voice_samples(store(), "l1", 1, nullptr, clock).error(), kNotYet);
  EXPECT_EQ(round_at(0).failed, kNotYet);
  EXPECT_EQ(round_at(0).asks, 2u);
  EXPECT_TRUE(cloud->requests().empty());
}

TEST_F(VoiceRounds, PollingLogsTransportFailuresAndStopsAfterTwentyMinutes) {
  chat(R"({"voice_rounds":[{"round":1,"job":"j1","asked":true}]})");
  cloud->replies["/v1/voices/j1"] = {std::unexpected(std::string("timed out")), reply(200, R"({"state":"queued"})")};
  testing::internal::CaptureStderr();
  EXPECT_EQ(samples(1).error(), kDidntCome);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Vesmor: voice samples j1: timed out\n");
  // Polls at 0, 2, ..., 1200 s: the one at 1200 s is the last.
  EXPECT_EQ(cloud->requests().size(), 601u);
  EXPECT_EQ(sleeps, 600u);
  EXPECT_EQ(round_at(0).job, "j1");  // kept for a later attempt
}

TEST_F(VoiceRounds, ACancelWhilePollingEndsTheAttemptWithinOnePoll) {
  chat(R"({"voice_rounds":[{"round":1,"brief":"b"}]})");
  cloud->replies["/v1/voices/samples"] = {reply(200, R"({"job_id":"j1"})")};
  cloud->replies["/v1/voices/j1"] = {reply(200, R"({"state":"running"})")};
  cloud->replies["/v1/jobs/j1/cancel"] = {reply(200, "{}")};
  on_sleep = [&] {
    Answer a = run("chat_voice_cancel", Json::parse(R"({"look":"l1","round":1})"));
    EXPECT_TRUE(a.ok) << a.body;
    on_sleep = nullptr;
  };
  ASSERT_TRUE(samples(1));
  EXPECT_EQ(sleeps, 1u);
  const VoiceRound r = round_at(0);
  EXPECT_FALSE(r.asked);
  EXPECT_FALSE(r.failed);
  EXPECT_FALSE(r.job);
  EXPECT_EQ(r.asks, 2u);
  EXPECT_TRUE(r.samples.empty());
  // The attempt cancels the job it posted (the command's own cancel runs on a thread of its own,
  // with the process's cloud, which isn't this one).
  EXPECT_EQ(cloud->requests().back(), "POST /v1/jobs/j1/cancel");
  EXPECT_EQ(cloud->requests().size(), 4u);
}

TEST_F(VoiceRounds, StoringSamples) {
  chat(R"({"voice_rounds":[{"round":2,"asks":3,"samples":[{"file":"old"}]}]})");
  const Chat before = now();
  SampleBatch batch = std::vector<NewSample>{NewSample{wav({1}), {5, 6}, Json{{"sample", "a"}}}};
  EXPECT_TRUE(store_voice_samples(store(), "l1", 2, 2, batch).has_value());  // asks moved on
  EXPECT_TRUE(store_voice_samples(store(), "l1", 9, 3, batch).has_value());  // no such round
  EXPECT_EQ(now(), before);
  EXPECT_FALSE(fs::exists(folder / "v2-0.wav"));

  // A folder where a sample goes: the round fails and keeps its samples.
  fs::create_directories(folder / "v2-0.wav");
  EXPECT_EQ(error_text(store_voice_samples(store(), "l1", 2, 3, batch)), kDidntCome);
  EXPECT_EQ(round_at(0).samples.size(), 1u);
  EXPECT_EQ(round_at(0).failed, kDidntCome);
  fs::remove(folder / "v2-0.wav");
  EXPECT_TRUE(store_voice_samples(store(), "l1", 2, 3, batch).has_value());
  EXPECT_EQ(round_at(0).samples, (std::vector<Sample>{Sample{"v2-0.wav", {5, 6}, Json{{"sample", "a"}}}}));

  // A look id without a file-safe character has no folder: nothing lands in chats/ itself.
  store().edit_chat("//", [](Chat& c) {
    c.voice_rounds.emplace_back();
    c.voice_rounds.back().round = 1;
  });
  EXPECT_EQ(error_text(store_voice_samples(store(), "//", 1, 0, batch)), kDidntCome);
  EXPECT_FALSE(fs::exists(dir.path() / "chats" / "v1-0.wav"));
}

// ---- making voices ---------------------------------------------------------------------------

TEST(VoiceMaking, MakeSecondsFromTheEnvironment) {
  const std::pair<const char*, std::uint64_t> cases[] = {{nullptr, 2700},
                                                         {"", 2700},
                                                         {"soon", 2700},
                                                         {"-5", 2700},
                                                         {"+90", 90},
                                                         {"90", 90},
                                                         {"+", 2700},
                                                         {"18446744073709551615", 18446744073709551615u},
                                                         {"18446744073709551616", 2700},
                                                         {"9 ", 2700},
                                                         {"++9", 2700}};
  for (const auto& [value, seconds] : cases) {
    if (value) {
      setenv("VZ_VOICE_MAKE_S", value, 1);
    } else {
      unsetenv("VZ_VOICE_MAKE_S");
    }
    EXPECT_EQ(voice_make_seconds(), seconds) << (value ? value : "unset");
  }
  unsetenv("VZ_VOICE_MAKE_S");
}

TEST(VoiceMaking, NewEntriesAndTheirNames) {
  Voices voices;
  const std::string a = add_chat_voice(voices, "Warm", "b", Json::object(), "j", 60, 1'734'296'123'456);
  const std::string b = add_chat_voice(voices, "Warm", "b", Json::object(), "j", 60, 1'734'296'123'456);
  const std::string c =
      add_chat_voice(voices, "Warm", "b", Json{{"voice.air", 10}}, "standin-1", 60, 1'734'296'123'456);
  EXPECT_TRUE(a.starts_with("v193cc1ab840")) << a;
  const auto counter = [](const std::string& id) { return std::stoul(id.substr(12), nullptr, 16); };
  EXPECT_EQ(counter(b), counter(a) + 1);
  ASSERT_EQ(voices.list.size(), 3u);
  EXPECT_EQ(voices.list[0].name, "Warm");
  EXPECT_EQ(voices.list[1].name, "Warm 2");
  EXPECT_EQ(voices.list[2].name, "Warm 3");
  const Voice& v = voices.list[2];
  EXPECT_EQ(v.id, c);
  EXPECT_EQ(v.status, VoiceStatus::kMaking);
  EXPECT_EQ(v.brief, "b");
  EXPECT_EQ(v.job, "standin-1");
  EXPECT_EQ(v.started, 1'734'296'123u);
  EXPECT_EQ(v.eta_s, 60u);
  EXPECT_EQ(v.values, (Sliders{{"voice.air", 10}}));
  EXPECT_FALSE(v.failed);
}

struct MakingVoices : VoiceRounds {
  std::vector<std::pair<std::string, std::uint64_t>> watched;
  WatchVoiceJob watch = [this](const std::shared_ptr<App>&, const std::string& id, std::uint64_t seconds) {
    watched.emplace_back(id, seconds);
  };
  void SetUp() override {
    VoiceRounds::SetUp();
    setenv("VZ_VOICE_MAKE_S", "+90", 1);
  }
  void TearDown() override { unsetenv("VZ_VOICE_MAKE_S"); }
  std::expected<ChatView, std::string> create(std::uint32_t round, const std::string& name = "New voice") {
    return make_chat_voice(handle->app, "l1", round, name, cloud, watch);
  }
  std::expected<ChatView, std::string> ready(std::uint32_t round, const std::string& id,
                                             const std::string& name = "Lark") {
    return chat_voice_ready(handle->app, "l1", round, id, name, cloud, watch);
  }
  std::optional<Voice> voice(const std::string& id) {
    for (const Voice& v : state().voices.list) {
      if (v.id == id) return v;
    }
    return std::nullopt;
  }
};

TEST_F(MakingVoices, FromAControlRecipeOnTheDevice) {
  chat(R"({"voice_rounds":[{"round":1,"brief":"lower","name":"","picked":0,)"
       R"("samples":[{"file":"a","recipe":{"voice.pitch":-18,"voice.air":10}}]}]})");
  auto view = create(1);
  ASSERT_TRUE(view) << view.error();
  EXPECT_TRUE(cloud->requests().empty());
  const std::string id = round_at(0).voice.value();
  ASSERT_EQ(view->voice_rounds.at(0).voice, id);
  std::optional<Voice> v = voice(id);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->name, "New voice");
  EXPECT_EQ(v->brief, "lower");
  EXPECT_TRUE(v->job->starts_with("standin-"));
  EXPECT_EQ(v->eta_s, 90u);
  EXPECT_EQ(v->values, (Sliders{{"voice.pitch", -18}, {"voice.air", 10}}));
  EXPECT_EQ(watched, (std::vector<std::pair<std::string, std::uint64_t>>{{id, 90}}));
  // While that voice exists the round can't make another.
  EXPECT_EQ(create(1).error(), "A voice was made from these already.");
}

TEST_F(MakingVoices, FromACloudSample) {
  chat(R"({"voice_rounds":[{"round":1,"brief":"b","name":"  Deep one  ","picked":1,)"
       R"("samples":[{"file":"a"},{"file":"b","recipe":{"sample":"s1"}}]},)"
       R"({"round":2,"name":")" +
       std::string(60, 'n') + R"(","picked":0,"samples":[{"file":"c","recipe":{"sample":"s2"}}]}]})");
  edit([](AppState& s) {
    Voice taken;
    taken.id = "vx";
    taken.name = "Deep one";
    Voice failed;
    failed.id = "vf";
    failed.name = "Deep one 2";
    failed.failed = "no";
    s.voices.list.push_back(taken);
    s.voices.list.push_back(failed);
  });
  cloud->replies["/v1/voices"] = {reply(200, R"({"job_id":"j9"})")};
  cloud->replies["/v1/voices/j9"] = {reply(200, R"({"state":"running","eta_s":600})")};
  auto view = create(1);
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(cloud->requests(), (std::vector<std::string>{R"(POST /v1/voices {"sample":"s1"})", "GET /v1/voices/j9"}));
  std::optional<Voice> v = voice(round_at(0).voice.value());
  ASSERT_TRUE(v);
  EXPECT_EQ(v->name, "Deep one 2");  // the failed voice went first
  EXPECT_EQ(v->job, "j9");
  EXPECT_EQ(v->eta_s, 600u);
  EXPECT_TRUE(v->values.empty());
  EXPECT_FALSE(voice("vf"));

  // No estimate: 2700 s; a long round name is cut to 40 characters.
  cloud->replies["/v1/voices/j9"] = {reply(200, R"({"state":"queued"})")};
  ASSERT_TRUE(create(2));
  std::optional<Voice> second = voice(round_at(1).voice.value());
  EXPECT_EQ(second->name, std::string(40, 'n'));
  EXPECT_EQ(second->eta_s, 2700u);
}

TEST_F(MakingVoices, CreateFailures) {
  chat(
      R"({"voice_rounds":[{"round":1,"picked":2,"samples":[{"file":"a"},{"file":"b"}]},)"
      R"({"round":2,"samples":[{"file":"a"}]},{"round":3,"picked":0,"samples":[{"file":"a","recipe":{"sample":"s"}}]}]})");
  EXPECT_EQ(create(9).error(), "That one is gone.");
  EXPECT_EQ(create(1).error(), "Pick one first.");
  EXPECT_EQ(create(2).error(), "Pick one first.");
  cloud->replies["/v1/voices"] = {reply(404, R"({"detail":"not here"})")};
  EXPECT_EQ(create(3).error(), kNotYet);
  cloud->replies["/v1/voices"] = {reply(404, R"({"detail":"sample expired"})")};
  EXPECT_EQ(create(3).error(), "That one is gone.");
  cloud->signed_on = false;
  EXPECT_EQ(create(3).error(), kNotYet);
  EXPECT_EQ(make_chat_voice(handle->app, "l1", 3, "x", nullptr, watch).error(), kNotYet);
  EXPECT_TRUE(watched.empty());
  for (const VoiceRound& r : now().voice_rounds) EXPECT_FALSE(r.voice);
}

TEST_F(MakingVoices, ReadyVoices) {
  chat(R"({"voice_rounds":[{"round":1,"brief":"calm"},{"round":2,"voice":"gone-voice"},{"round":3}]})");
  edit([](AppState& s) {
    Voice lark;
    lark.id = "vl";
    lark.name = "Lark";
    s.voices.list.push_back(lark);
  });
  const std::string failed = "Vesmor couldn't make that voice. Try again in a little while.";
  for (std::string bad :
       {std::string("a-b"), std::string("a b"), std::string("a.b"), std::string(""), std::string(41, 'x')}) {
    EXPECT_EQ(ready(1, bad).error(), failed) << bad;
  }
  EXPECT_TRUE(cloud->requests().empty());

  cloud->replies["/v1/voices/ready"] = {reply(200, R"({"job_id":"j1"})")};
  cloud->replies["/v1/voices/j1"] = {reply(200, R"({"state":"running","eta_s":600})")};
  auto view = ready(1, std::string(39, 'x') + "_", "  Lark ");
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(cloud->requests().at(0), R"(POST /v1/voices/ready {"id":")" + std::string(39, 'x') + R"(_"})");
  std::optional<Voice> v = voice(round_at(0).voice.value());
  EXPECT_EQ(v->name, "Lark 2");
  EXPECT_EQ(v->brief, "calm");
  EXPECT_EQ(v->eta_s, 600u);
  EXPECT_TRUE(v->values.empty());

  // No estimate: 90 s.
  cloud->replies["/v1/voices/j1"] = {reply(200, R"({"state":"queued"})")};
  ASSERT_TRUE(ready(3, "v2"));
  EXPECT_EQ(voice(round_at(2).voice.value())->eta_s, 90u);

  // A round that has a voice, even one that is gone: refused after the cloud step, which isn't undone.
  const std::size_t sent = cloud->requests().size();
  EXPECT_EQ(ready(2, "v3").error(), "A voice was made from these already.");
  EXPECT_EQ(cloud->requests().size(), sent + 2);
  EXPECT_EQ(ready(9, "v3").error(), "That one is gone.");

  cloud->signed_on = false;
  EXPECT_EQ(ready(9, "v3").error(), kNotYet);  // before the round is looked at
}

// ---- the commands, with the process's voice door -------------------------------------------

TEST_F(VoiceRounds, TheCommandsRunThroughTheProcessVoiceDoor) {
  static const auto door = std::make_shared<FakeVoiceCloud>();
  vz::collect::set_voice_cloud(door);
  ASSERT_EQ(vz::collect::voice_cloud(), door);
  door->replies.clear();
  door->replies["/v1/voices/samples"] = {reply(200, R"({"job_id":"jc"})")};
  door->replies["/v1/voices/jc"] = {
      reply(200, R"({"state":"ready","samples":[{"id":"s1","url":"https://f.test/c"}]})")};
  door->downloads["https://f.test/c"] = wav({7});
  chat(R"({"voice_rounds":[{"round":4,"brief":"b"}]})");

  Answer a = run("chat_voice_samples", Json::parse(R"({"look":"l1","round":null})"));
  ASSERT_TRUE(a.ok) << a.body;  // round 4 was never asked: nothing to resume
  EXPECT_TRUE(Json::parse(a.body)["voiceRounds"][0]["samples"].empty());
  a = run("chat_voice_samples", Json::parse(R"({"look":"l1","round":4})"));
  ASSERT_TRUE(a.ok) << a.body;
  EXPECT_EQ(Json::parse(a.body)["voiceRounds"][0]["samples"].size(), 1u);
  EXPECT_EQ(read_bytes(folder / "v4-0.wav"), wav({7}));

  ASSERT_TRUE(run("chat_voice_pick", Json::parse(R"({"look":"l1","round":4,"i":0})")).ok);
  door->replies["/v1/voices"] = {reply(200, R"({"job_id":"jv"})")};
  door->replies["/v1/voices/jv"] = {reply(200, R"({"state":"running","eta_s":30})")};
  a = run("chat_voice_create", Json::parse(R"({"look":"l1","round":4,"name":"New voice"})"));
  ASSERT_TRUE(a.ok) << a.body;
  const std::string made = Json::parse(a.body)["voiceRounds"][0]["voice"].get<std::string>();
  bool listed = false;
  for (const Voice& v : state().voices.list) listed = listed || (v.id == made && v.job == "jv");
  EXPECT_TRUE(listed);

  a = run("chat_voice_ready", Json::parse(R"({"look":"l1","round":4,"id":"a-b","name":"x"})"));
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.body, "Vesmor couldn't make that voice. Try again in a little while.");
  a = run("chat_voice_create", Json::parse(R"({"look":"l1","round":"4","name":"x"})"));
  EXPECT_FALSE(a.ok);  // the command layer's argument error
}

}  // namespace
}  // namespace vz::app
