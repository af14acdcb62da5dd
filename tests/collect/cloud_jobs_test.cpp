// Job records, the job operations and the wait for the hair job.
#include <gtest/gtest.h>

#include "cloud_fixture.h"
#include "vz/collect/cloud/jobs.h"

using namespace vz::collect;
using namespace vz::collect::testing_support;
using vz::test::Canned;
using Kind = CloudError::Kind;

namespace {

// Time moves only when hair_current sleeps; `on_sleep` runs after each sleep.
class FakeClock final : public JobClock {
 public:
  std::chrono::steady_clock::time_point now() override { return at; }
  void sleep(std::chrono::milliseconds duration) override {
    at += duration;
    if (++sleeps > 100000) throw std::runtime_error("the wait never ended");
    if (on_sleep) on_sleep(sleeps);
  }
  std::chrono::steady_clock::time_point at{};
  int sleeps = 0;
  std::function<void(int)> on_sleep;
};

}  // namespace

TEST(CloudJobReader, Table) {
  struct Row {
    std::string text;
    std::optional<std::string> error_part;  // none: reads
  };
  const Row rows[] = {
      {R"({"job_id":"j","state":"queued"})", std::nullopt},
      {R"({"job_id":"j","state":"Queued"})", "unknown job state Queued"},
      {R"({"job_id":"j","state":"paused"})", "unknown job state paused"},
      {R"({"job_id":"j","state":"instruction"})", "unknown job state instruction"},
      {R"({"job_id":"j","state":"ready","eta_s":null,"message":null})", std::nullopt},
      {R"({"job_id":"j","state":"ready","references":null})", "references"},
      {R"({"job_id":"j","state":"ready","progress":null})", "progress"},
      {R"({"job_id":"j","state":"ready","can_more":null})", "can_more"},
      {R"({"job_id":"j","state":"ready","round":4294967295})", std::nullopt},
      {R"({"job_id":"j","state":"ready","round":4294967296})", "round"},
      {R"({"job_id":"j","state":"ready","round":-1})", "round"},
      {R"({"job_id":"j","state":"ready","round":1.5})", "round"},
      {R"({"job_id":"j","state":"ready","round":null})", "round"},
      {R"({"job_id":"j","state":"failed","progress":1,"eta_s":3.5,"message":"m","references":["a","b"],"can_more":true,"x":{}})",
       std::nullopt},
      {R"(["j","teacher",0.5])", std::nullopt},
      {R"({"state":"queued"})", "job_id"},
      {R"({})", "job_id"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto json = vz::core::parse_json(row.text);
    ASSERT_TRUE(json);
    auto job = read_job(*json);
    if (!row.error_part) {
      EXPECT_TRUE(job) << job.error();
    } else {
      ASSERT_FALSE(job);
      EXPECT_TRUE(contains(job.error(), *row.error_part)) << job.error();
    }
  }
  auto minimal = read_job(*vz::core::parse_json(R"({"job_id":"j","state":"queued"})"));
  EXPECT_EQ(job_status(*minimal), (JobStatus{"j", "queued", {}, std::nullopt, std::nullopt, 0.0f, 0, false}));
  auto full = read_job(*vz::core::parse_json(rows[13].text));
  EXPECT_EQ(job_status(*full), (JobStatus{"j", "failed", {"a", "b"}, "m", 3.5f, 1.0f, 0, true}));
  EXPECT_EQ(read_job(*vz::core::parse_json(rows[8].text))->round, 4294967295u);
}

class CloudJobsTest : public CloudTest {
 protected:
  void add_job(const std::string& id, const std::string& state = "training") {
    std::lock_guard lock(stub_.mutex);
    stub_.jobs[id] = {{"job_id", id}, {"state", state}, {"references", {"r1"}}, {"round", 3}, {"can_more", true}};
  }
};

TEST_F(CloudJobsTest, CurrentAndSingleJobs) {
  EXPECT_EQ(current_job(side(false)), std::nullopt);  // cloud off: nothing, nothing sent
  EXPECT_EQ(job(side(false), "j"), std::nullopt);
  EXPECT_TRUE(stub_.api.requests().empty());
  EXPECT_EQ(current_job(side()).error(), "Vesmor isn't signed in any more. Sign in again with your email.");

  hold_token();
  EXPECT_EQ(current_job(side()), std::nullopt);  // 404
  add_job("hair");
  stub_.current_job = "hair";
  auto hair = current_job(side());
  ASSERT_TRUE(hair && *hair);
  EXPECT_EQ((*hair)->references, std::vector<std::string>{"r1"});
  EXPECT_EQ((*hair)->round, 3u);

  add_job("a look/1 x");
  auto look = job(side(), "a look/1 x");
  ASSERT_TRUE(look && *look);
  EXPECT_TRUE((*look)->references.empty());  // look operations drop these
  EXPECT_EQ((*look)->round, 0u);
  EXPECT_FALSE((*look)->can_more);
  EXPECT_EQ(stub_.api.requests().back().target, "/v1/jobs/a%20look%2F1%20x");

  // 404: the current look job, but only with the same id.
  add_job("look-2");
  stub_.current_look_job = "look-2";
  {
    std::lock_guard lock(stub_.mutex);
    stub_.jobs.erase("a look/1 x");
  }
  EXPECT_EQ(job(side(), "a look/1 x"), std::nullopt);
  stub_.queue_api("GET", "/v1/jobs/look-2", Canned{.status = 404, .body = "{}"});
  auto same = job(side(), "look-2");
  ASSERT_TRUE(same && *same);
  EXPECT_EQ((*same)->job_id, "look-2");
  EXPECT_EQ(stub_.api.requests().back().target, "/v1/jobs/current?kind=look");

  stub_.queue_api("GET", "/v1/jobs/current", Canned{.body = ""});
  ::testing::internal::CaptureStderr();
  auto blank = current_job(side());
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "What came back from Vesmor didn't look right.");
  EXPECT_TRUE(contains(log, "GET /v1/jobs/current: ")) << log;
  EXPECT_TRUE(contains(log, "job_id")) << log;
  stub_.queue_api("GET", "/v1/jobs/current", Canned{.status = 403, .body = ""});
  EXPECT_EQ(current_job(side()).error(), "Vesmor isn't signed in any more. Sign in again with your email.");
  stub_.queue_api("GET", "/v1/jobs/current", Canned{.status = 502, .body = "gateway"});
  EXPECT_EQ(current_job(side()).error(), "Vesmor couldn't do that just now. Try again in a minute.");
}

TEST_F(CloudJobsTest, CancelWakesTheAccountOnlyOnSuccess) {
  int wakes = 0;
  CloudSide on = side();
  on.hooks.wake_account = [&] { ++wakes; };
  CloudSide off = side(false);
  off.hooks.wake_account = [&] { ++wakes; };

  EXPECT_TRUE(cancel_job(off, "j"));
  EXPECT_EQ(wakes, 0);
  EXPECT_TRUE(stub_.api.requests().empty());
  EXPECT_EQ(cancel_job(on, "j").error(), "not signed in");
  EXPECT_EQ(wakes, 0);

  hold_token();
  stub_.queue_api("POST", "/v1/jobs/j 1/cancel", Canned{.status = 409, .body = "gone"});
  EXPECT_EQ(cancel_job(on, "j 1").error(), "server said 409: gone");
  EXPECT_EQ(wakes, 0);
  ASSERT_TRUE(cancel_job(on, "j 1"));
  EXPECT_EQ(wakes, 1);
  const auto sent = stub_.api.requests().back();
  EXPECT_EQ(sent.target, "/v1/jobs/j%201/cancel");
  EXPECT_EQ(sent.body, "{}");
}

TEST_F(CloudJobsTest, ReferenceChoicesAndMoreLike) {
  hold_token();
  vz::core::Sliders look{{"hair_length", 0.25}, {"shade", "auburn"}};
  struct Row {
    std::function<CloudResult()> call;
    std::string body;
  };
  const Row rows[] = {
      {[&] { return pick_reference(side(false), "j/1", std::nullopt, look); }, R"({"choice":"retry"})"},
      {[&] { return pick_reference(side(), "j/1", 2, look); },
       R"({"choice":2,"look":{"hair_length":0.25,"shade":"auburn"}})"},
      {[&] { return pick_reference(side(), "j/1", 0, {}); }, R"({"choice":0,"look":{}})"},
      {[&] { return more_like(side(), "j/1", 1, "Fuller"); }, R"({"more_like":1})"},
      {[&] { return more_like(side(), "j/1", 1, ""); }, R"({"more_like":1})"},
      {[&] { return more_like(side(), "j/1", 1, std::nullopt); }, R"({"more_like":1})"},
      {[&] { return more_like(side(false), "j/1", 4, "closer_to_mine"); },
       R"({"more_like":4,"direction":"closer_to_mine"})"},
      {[&] { return more_like(side(), "j/1", 4, "lower_hairline"); },
       R"({"more_like":4,"direction":"lower_hairline"})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    ASSERT_TRUE(row.call());
    const auto sent = stub_.api.requests().back();
    EXPECT_EQ(sent.target, "/v1/jobs/j%2F1/reference");
    EXPECT_EQ(sent.body, row.body);
  }
  stub_.queue_api("POST", "/v1/jobs/j/reference", Canned{.status = 400, .body = "no"});
  EXPECT_EQ(more_like(side(), "j", 1, std::nullopt).error(),
            "Vesmor couldn't do that just now. Try again in a minute.");
}

TEST(CloudJobErrors, TheUserReadsTheServicesOwnSentenceAndTheLogTheWholeAnswer) {
  const std::string odd = "What came back from Vesmor didn't look right.";
  const std::string busy = "Vesmor couldn't do that just now. Try again in a minute.";
  struct Row {
    std::string name;
    CloudError error;
    std::string shown;
    std::string logged;  // empty: nothing
    std::string base_url = "https://api.example.org";
  };
  const Row rows[] = {
      // A reason that isn't a sentence is the log's; the user reads ours.
      {"a refusal with its reason", CloudError::server_said(503, R"({"detail":"not available on the local service"})"),
       busy, R"(Vesmor: cloud: server said 503: {"detail":"not available on the local service"})"},
      {"a message before a detail", CloudError::server_said(409, R"({"message":" Busy. ","detail":"x"})"), "Busy.",
       R"(Vesmor: cloud: server said 409: {"message":" Busy. ","detail":"x"})"},
      {"a page of no JSON", CloudError::server_said(502, "<html>bad gateway</html>"), busy,
       "Vesmor: cloud: server said 502: <html>bad gateway</html>"},
      {"a digest that doesn't match",
       CloudError::unexpected("model download: sha256 " + std::string(64, 'a') + ", expected " + std::string(64, 'b')),
       odd, "Vesmor: cloud: unexpected answer from the server: model download: sha256 " + std::string(64, 'a')},
      {"a record that doesn't read",
       CloudError::unexpected(R"(GET /v1/models/latest: invalid type: string "1", expected u64 at `bytes`: {})"), odd,
       R"(Vesmor: cloud: unexpected answer from the server: GET /v1/models/latest: invalid type: string "1")"},
      // Why the service couldn't be reached is the log's too.
      {"no way through", CloudError::unreachable("timed out"),
       "Vesmor can't reach the internet. Check your connection and try again.",
       "Vesmor: cloud: can't reach the server: timed out"},
      {"the local service stopped", CloudError::unreachable("connection refused"),
       "Vesmor's local service isn't running. Start it again with scripts/run, then try again.",
       "Vesmor: cloud: can't reach the server: connection refused", "http://127.0.0.1:4000"},
      {"signed out", CloudError::not_signed_in(), "Vesmor isn't signed in any more. Sign in again with your email.",
       ""},
      {"a sign-in refused", CloudError::sign_in_invalid(),
       "Vesmor isn't signed in any more. Sign in again with your email.", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(job_error_message(row.error, row.base_url), row.shown);
    const std::string log = ::testing::internal::GetCapturedStderr();
    if (row.logged.empty()) {
      EXPECT_EQ(log, "");
    } else {
      EXPECT_TRUE(log.starts_with(row.logged)) << log;
    }
  }
}

class CloudHairTest : public CloudJobsTest {
 protected:
  CloudHairTest() {
    side_ = side();
    side_.clock = clock_;
    side_.hooks.t = [](std::string_view id) { return "t:" + std::string(id); };
    side_.hooks.set_recorder_pause = [this](std::uint8_t reason) { pauses_.push_back(reason); };
    std::filesystem::create_directories(side_.recordings);
  }
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  CloudSide side_;
  std::vector<std::uint8_t> pauses_;
  std::vector<float> fractions_;
  HairProgress progress_ = [this](const std::optional<std::string>&, float fraction) {
    fractions_.push_back(fraction);
  };
};

TEST_F(CloudHairTest, WaitsWithoutLimitWhileOnboardingRecordingsRemain) {
  hold_token();
  const auto waiting = side_.recordings / "2026_onboard";
  std::filesystem::create_directories(waiting);
  vz::test::write_text(side_.recordings / "x_onboard", "a file, not a folder");
  clock_->on_sleep = [&](int sleeps) {
    if (sleeps == 5000) std::filesystem::remove_all(waiting);
  };
  auto result = hair_current(side_, progress_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "t:cloud-no-new-hair");
  EXPECT_EQ(clock_->sleeps, 5000);
  EXPECT_EQ(stub_.api_requests("GET", "/v1/jobs/current").size(), 1u);  // asked only once the folder was gone
  EXPECT_EQ(pauses_, std::vector<std::uint8_t>{255});
}

TEST_F(CloudHairTest, GivesUpOnlyAfterMoreThanAnHourOfMissingJobs) {
  // Signed out: every pass's request fails without being sent, and the passes go on.
  auto result = hair_current(side_, progress_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "t:cloud-no-new-hair");
  EXPECT_EQ(clock_->sleeps, 3601);
  EXPECT_EQ(fractions_.size(), 3601u);

  // A job that shows up is the answer.
  hold_token();
  add_job("hair-9", "queued");
  clock_->sleeps = 0;
  clock_->on_sleep = [&](int sleeps) {
    if (sleeps == 3) stub_.current_job = "hair-9";
  };
  EXPECT_EQ(hair_current(side_, progress_), "hair-9");
  EXPECT_EQ(clock_->sleeps, 3);
}

TEST_F(CloudHairTest, ReportsProgressAndFailedOnboardingUploads) {
  side_.uploader->update_status([](vz::collect::UploaderState& status) {
    status.sending_name = "day_onboard";
    status.total_bytes = 200;
    status.last_error = "can't reach the server: x";
  });
  side_.uploader->sent_bytes = 50;
  std::optional<std::string> seen_error;
  clock_->on_sleep = [&](int sleeps) {
    if (sleeps == 2) {
      side_.uploader->update_status([](vz::collect::UploaderState& status) {
        status.last_refused = vz::collect::Refused{"day_onboard", "That recording is too long to send."};
      });
    }
  };
  auto result = hair_current(side_, [&](const std::optional<std::string>& error, float fraction) {
    seen_error = error;
    fractions_.push_back(fraction);
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "That recording is too long to send.");
  EXPECT_EQ(fractions_, std::vector<float>{0.25f});
  EXPECT_EQ(seen_error, "Sending didn't go through yet. Vesmor tries again by itself.") << "the detail is the log's";

  EXPECT_EQ(hair_current(side(false), progress_).error(), "The cloud is off (VZ_LOCAL=1).");
}

TEST(CloudUploaderStatus, ListsOnlyOnboardingFolders) {
  vz::test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "a_onboard");
  std::filesystem::create_directories(dir.path() / "b_collect");
  std::filesystem::create_directories(dir.path() / "c_onboard" / "inner");
  vz::test::write_text(dir.path() / "d_onboard", "file");
  auto found = uploader_status(dir.path());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::filesystem::path>{dir.path() / "a_onboard", dir.path() / "c_onboard"}));
  EXPECT_TRUE(uploader_status(dir.path() / "missing").empty());
}
