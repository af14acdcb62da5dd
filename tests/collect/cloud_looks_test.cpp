// Look requests, the hair redo and the look models, against the stub service.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "cloud_fixture.h"
#include "vz/collect/cloud/looks.h"
#include "vz/collect/cloud/model_store.h"
#include "vz/test/temp_dir.h"

namespace vz::collect {
namespace {

constexpr const char* kBusy = "Vesmor couldn't do that just now. Try again in a minute.";

using namespace std::chrono_literals;
using test::Canned;
using testing_support::CloudTest;
namespace fs = std::filesystem;

class LooksTest : public CloudTest {
 protected:
  void SetUp() override {
    hold_token();
    picture_ = dir_.path() / "target.png";
    test::write_text(picture_, "png-bytes");
  }

  CloudSide look_side(bool cloud_on = true) {
    CloudSide s = side(cloud_on);
    s.look_models = store_;
    s.hooks.wake_account = [this] { ++wakes_; };
    return s;
  }

  // The bodies of the look requests after the first `skip`.
  std::vector<Json> look_bodies(std::size_t skip = 0) const {
    std::vector<Json> bodies;
    auto sent = stub_.api_requests("POST", "/v1/looks");
    for (std::size_t i = skip; i < sent.size(); ++i) bodies.push_back(Json::parse(sent[i].body));
    return bodies;
  }

  fs::path picture_;
  std::shared_ptr<ModelStore> store_ = look_models_dir(true, cloud_, dir_.path());
  std::atomic<int> wakes_{0};
};

TEST_F(LooksTest, TheLookBodyCarriesOnlyWhatTheRequestHolds) {
  test::write_text(dir_.path() / "approved.png", "approved");
  struct Row {
    const char* name;
    LookRequest request;
    const char* body;
  };
  const std::vector<Row> rows = {
      {"nothing but words", {.words = "soft"}, R"({"target_upload_id":"up-0","words":"soft","regions":[]})"},
      {"every field",
       {.words = "w",
        .regions = {"eyes", "lips"},
        .transforms = {{"jaw", -3}, {"brow", 7}},
        .approved = {{dir_.path() / "approved.png", {"front"}, "w1", std::nullopt}},
        .crop = Json::parse(R"({"x":1})")},
       R"({"target_upload_id":"up-0","words":"w","regions":["eyes","lips"],"crop":{"x":1},)"
       R"("transforms":[{"id":"jaw","amount":-3},{"id":"brow","amount":7}],)"
       R"("approved":[{"upload_id":"up-1","window":"w1","cells":["front"],"light":null}]})"},
      {"approved files that are gone",
       {.words = "",
        .approved = {{dir_.path() / "gone.png", {}, std::nullopt, std::nullopt},
                     {dir_.path() / "gone2.png", {}, std::nullopt, "warm"}}},
       R"({"target_upload_id":"up-0","words":"","regions":[]})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::size_t before = look_bodies().size();
    {
      std::lock_guard lock(stub_.mutex);
      stub_.next_upload = 1;
    }
    auto asked = request_look(look_side(), row.request, "up-0");
    ASSERT_TRUE(asked) << asked.error();
    EXPECT_EQ(asked->target_upload_id, "up-0");
    auto bodies = look_bodies(before);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(core::to_compact_json(bodies[0]), row.body);
  }
  EXPECT_EQ(wakes_.load(), 3);
}

TEST_F(LooksTest, LookAnswersBecomeJobsMoreRecordingOrTexts) {
  const std::string needs_body = R"({"need":"recording","short":["front"],"why":"few_clips","clips":2,"clips_want":5})";
  struct Row {
    const char* name;
    std::optional<Canned> answer;
    bool given_target;
    std::variant<JobAnswer, std::string> outcome;
  };
  const std::vector<Row> rows = {
      {"a job", std::nullopt, true, Made{"look-job-1"}},
      {"few clips", Canned{409, needs_body}, true, MoreRecording{{"front"}, {{2u, 5u}}}},
      {"variety as needs",
       Canned{409, R"({"need":"recording","short":["front"],"why":"variety","clips":2,"clips_want":5})"}, true,
       MoreRecording{{"front"}, std::nullopt}},
      {"used already, no target", Canned{409, R"({"detail":"picture used already"})"}, false,
       std::string("cloud-picture-used")},
      {"used already wins over variety", Canned{409, "used already; variety"}, false,
       std::string("cloud-picture-used")},
      {"being made", Canned{409, "already being made"}, true, std::string("cloud-look-busy")},
      {"variety", Canned{409, "more variety"}, true, std::string("cloud-more-clips")},
      {"other conflict", Canned{409, "no"}, true, std::string(kBusy)},
      {"month", Canned{429, "{}"}, true, std::string("cloud-looks-month")},
      {"empty answer", Canned{200, "{}"}, true, std::string("What came back from Vesmor didn't look right.")},
      {"numeric job id", Canned{200, R"({"job_id":5})"}, true,
       std::string("What came back from Vesmor didn't look right.")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::size_t before = look_bodies().size();
    if (row.answer) stub_.queue_api("POST", "/v1/looks", *row.answer);
    auto asked = request_look(look_side(), LookRequest{.picture = picture_},
                              row.given_target ? std::optional<std::string>("up-0") : std::nullopt);
    if (const auto* text = std::get_if<std::string>(&row.outcome)) {
      ASSERT_FALSE(asked);
      EXPECT_EQ(asked.error(), *text);
    } else {
      ASSERT_TRUE(asked) << asked.error();
      EXPECT_EQ(asked->answer, std::get<JobAnswer>(row.outcome));
    }
    EXPECT_EQ(look_bodies(before).size(), 1u);
  }
}

TEST_F(LooksTest, AUsedTargetIsUploadedAgainOnlyWhenItWasGiven) {
  stub_.queue_api("POST", "/v1/looks", Canned{409, "target used already"});
  auto asked = ask_look(look_side(), LookRequest{.picture = picture_}, "up-old");
  ASSERT_TRUE(asked) << asked.error();
  EXPECT_EQ(asked->target_upload_id, "up-1");
  EXPECT_EQ(asked->answer, JobAnswer(Made{"look-job-1"}));
  auto bodies = look_bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0]["target_upload_id"], "up-old");
  EXPECT_EQ(bodies[1]["target_upload_id"], "up-1");
  {
    std::lock_guard lock(stub_.mutex);
    EXPECT_EQ(stub_.stored.at("up-1/main"), "png-bytes");
  }

  stub_.queue_api("POST", "/v1/looks", Canned{409, "target used already"});
  auto fresh = ask_look(look_side(), LookRequest{.picture = picture_}, std::nullopt);
  EXPECT_EQ(fresh.error(), "cloud-picture-used");
  EXPECT_EQ(look_bodies(2).size(), 1u);
}

TEST_F(LooksTest, RequestsThatCantGoFailBeforeAnyLookIsAsked) {
  CloudSide texts = look_side();
  texts.hooks.t_args_opt = [](std::string_view id, const TextArgs& args) -> std::optional<std::string> {
    return std::string(id) + "(" + args.at(0).second + ")";
  };
  EXPECT_EQ(request_look(look_side(false), LookRequest{.picture = picture_}, "up-0").error(), kCloudOff);
  EXPECT_EQ(request_look(look_side(), LookRequest{}, std::nullopt).error(), "cloud-no-picture");
  EXPECT_EQ(request_look(texts, LookRequest{.picture = dir_.path() / "none.png"}, std::nullopt).error(),
            "cloud-picture-gone(No such file or directory)");
  EXPECT_EQ(request_look(look_side(), LookRequest{.picture = dir_.path() / "none.png"}, std::nullopt).error(),
            "cloud-picture-gone");
  stub_.queue_api("POST", "/v1/uploads", Canned{500, "full"});
  EXPECT_EQ(request_look(look_side(), LookRequest{.picture = picture_}, std::nullopt).error(), kBusy);
  EXPECT_TRUE(look_bodies().empty());
  EXPECT_EQ(wakes_.load(), 0);
}

TEST_F(LooksTest, HairRedoAnswersWithoutWakingTheAccount) {
  struct Row {
    const char* name;
    std::optional<Canned> answer;
    std::variant<JobAnswer, std::string> outcome;
  };
  const std::vector<Row> rows = {
      {"a job", std::nullopt, Made{"hair-job-1"}},
      {"needs", Canned{409, R"({"need":"recording","short":["left"]})"}, MoreRecording{{"left"}, std::nullopt}},
      {"already", Canned{409, "already made; variety"}, std::string("cloud-hair-busy")},
      {"variety", Canned{409, "variety"}, std::string("cloud-more-clips")},
      {"other conflict", Canned{409, "no"}, std::string(kBusy)},
      {"month", Canned{429, ""}, std::string("cloud-no-looks-month")},
      {"empty answer", Canned{200, "{}"}, std::string("What came back from Vesmor didn't look right.")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.answer) stub_.queue_api("POST", "/v1/onboard", *row.answer);
    auto answer = redo_hair(look_side());
    if (const auto* text = std::get_if<std::string>(&row.outcome)) {
      EXPECT_EQ(answer.error(), *text);
    } else {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(*answer, std::get<JobAnswer>(row.outcome));
    }
  }
  auto sent = stub_.api_requests("POST", "/v1/onboard");
  ASSERT_EQ(sent.size(), rows.size());
  EXPECT_EQ(sent[0].body, R"({"redo":true})");
  EXPECT_EQ(wakes_.load(), 0);
  EXPECT_EQ(redo_hair(look_side(false)).error(), kCloudOff);
}

class LookModelsTest : public LooksTest {
 protected:
  // Installs version `version` as the job's model and makes it current.
  fs::path install(const std::string& version) {
    {
      std::lock_guard lock(stub_.mutex);
      stub_.files["m" + version] = "onnx " + version;
      stub_.job_models["job-" + version] = {version, "m" + version};
    }
    auto path = look_model(look_side(), "job-" + version);
    EXPECT_TRUE(path && *path) << (path ? "none" : path.error());
    return path && *path ? **path : fs::path();
  }
  fs::path root() const { return store_->root; }
};

TEST_F(LookModelsTest, AJobsModelIsInstalledUnderTheStoreLock) {
  {
    std::lock_guard lock(stub_.mutex);
    stub_.files["m1"] = "onnx 1";
    stub_.job_models["job 1"] = {"1", "m1"};
  }
  std::unique_lock held(store_->lock);
  auto fetched = std::async(std::launch::async, [&] { return look_model(look_side(), "job 1"); });
  EXPECT_EQ(fetched.wait_for(200ms), std::future_status::timeout);
  EXPECT_TRUE(stub_.api_requests("GET", "/v1/models/latest").empty());
  held.unlock();
  auto path = fetched.get();
  ASSERT_TRUE(path && *path);
  EXPECT_EQ(**path, root() / "1" / "student.onnx");
  EXPECT_EQ(look_student_path(look_side()), root() / "1" / "student.onnx");
  auto sent = stub_.api_requests("GET", "/v1/models/latest");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/v1/models/latest?kind=look&job_id=job%201");

  EXPECT_EQ(look_model(look_side(), "unknown"), std::nullopt);  // 404
  EXPECT_EQ(look_model(look_side(false), "job 1"), std::nullopt);
  EXPECT_EQ(check_look_student(look_side(false)), std::nullopt);
  EXPECT_EQ(stub_.api_requests("GET", "/v1/models/latest").size(), 2u);
}

TEST_F(LookModelsTest, RemovingAModelTakesOnlyItsFolderAndCurrentJsonWhenItIsCurrent) {
  install("5");
  install("6");  // current
  testing::internal::CaptureStderr();
  delete_look_model(look_side(), "5");
  EXPECT_FALSE(fs::exists(root() / "5"));
  EXPECT_TRUE(fs::exists(root() / "6" / "student.onnx"));
  EXPECT_EQ(read_current_model(root()), "6");

  delete_look_model(look_side(), "7");  // not there: nothing to do
  delete_look_model(look_side(), "6");
  EXPECT_FALSE(fs::exists(root() / "current.json"));
  EXPECT_FALSE(fs::exists(root() / "6"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(LookModelsTest, NamesThatArentOneModelFolderAreRefusedAndLogged) {
  install("5");
  fs::create_directories(root() / ".tmp-x");
  fs::create_directories(root() / "a" / "b");
  for (const char* name : {"", ".", "..", "a/b", ".tmp-x", "../look_models"}) {
    SCOPED_TRACE(name);
    testing::internal::CaptureStderr();
    delete_look_model(look_side(), name);
    EXPECT_EQ(
        testing::internal::GetCapturedStderr().rfind(std::string("Vesmor: removing look model ") + name + ": ", 0), 0u);
  }
  EXPECT_TRUE(fs::exists(root() / "5" / "student.onnx"));
  EXPECT_TRUE(fs::exists(root() / ".tmp-x"));
  EXPECT_TRUE(fs::exists(root() / "a" / "b"));
  EXPECT_EQ(read_current_model(root()), "5");
}

TEST_F(LooksTest, ForgettingALookAndTheSmallOperations) {
  EXPECT_TRUE(delete_look(look_side(), "a/b"));
  ASSERT_EQ(stub_.api.requests().size(), 1u);
  EXPECT_EQ(stub_.api.requests()[0].target, "/v1/me/looks/a%2Fb");
  stub_.queue_api("DELETE", "/v1/me/looks/x", Canned{404, "gone"});
  EXPECT_TRUE(delete_look(look_side(), "x"));
  stub_.queue_api("DELETE", "/v1/me/looks/x", Canned{500, "boom"});
  EXPECT_EQ(delete_look(look_side(), "x").error(), kBusy);
  const std::size_t sent = stub_.api.requests().size();
  EXPECT_TRUE(delete_look(look_side(false), "x"));
  EXPECT_EQ(stub_.api.requests().size(), sent);

  EXPECT_EQ(time_scale(), 1.0);
  EXPECT_EQ(local_recordings(look_side(false)), dir_.path() / "recordings");
  EXPECT_EQ(local_recordings(look_side()), std::nullopt);
}

}  // namespace
}  // namespace vz::collect
