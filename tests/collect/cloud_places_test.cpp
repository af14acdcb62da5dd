// Forgetting a place at the service and on the device, reading the still store, and the plain
// store's student model, against the stub service and fixture recordings folders.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "cloud_fixture.h"
#include "vz/collect/cloud/model_store.h"
#include "vz/collect/upload/cloud_places.h"
#include "vz/collect/places/place_views.h"
#include "vz/collect/upload/calltime.h"
#include "vz/core/hash.h"

using namespace vz::collect;
using namespace vz::collect::testing_support;
using vz::test::Canned;
using vz::test::read_text;
using vz::test::write_text;
namespace fs = std::filesystem;

namespace {

std::string today_key() {
  const auto today = local_date(std::chrono::system_clock::now());
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(today.year()),
                static_cast<unsigned>(today.month()), static_cast<unsigned>(today.day()));
  return text;
}

class PlacesTest : public CloudTest {
 protected:
  PlacesTest() { hold_token(); }

  fs::path root() const { return side().recordings; }
  fs::path stills_dir() const { return root() / "stills"; }

  // Each file is written in a form our writers never produce (compact stills and call time,
  // spaced views), so a rewrite shows in its bytes.
  void write_fixture(const std::string& place) {
    for (const char* name : {"a", "b", "c", "e"}) write_text(stills_dir() / (std::string(name) + ".jpg"), name);
    write_text(stills_dir() / "stills.json", R"([{"name":"a","light":"even","place":")" + place +
                                                 R"(","at":1},)"
                                                 R"({"name":"b","light":"even","place":"other","at":2},)"
                                                 R"({"name":"c","light":"even","at":3},)"
                                                 R"({"name":"d","light":"even","place":")" +
                                                 place +
                                                 R"(","at":4},)"
                                                 R"({"name":"e","light":"even","place":")" +
                                                 place + R"(","at":5}])");
    write_text(stills_dir() / "skipped.json", R"(["e"])");
    write_text(root() / "calltime.json",
               R"({"version":1,"days":{")" + today_key() + R"(":[{"place":")" + place +
                   R"(","light":"even","cell":"front","s":2.0},{"place":null,"light":"even","cell":"left","s":1.0}],)"
                   R"("2000-01-01":[]}})");
    write_text(root() / "place_views.json", R"({ "model": "dinov2s-bg-1", "views": [ {"id": ")" + place +
                                                R"(", "fp": [1, 0]}, {"id": "other", "fp": [0, 1]} ] })");
  }
  std::vector<std::string> fixture_files() const {
    return {"stills/stills.json", "stills/skipped.json", "calltime.json", "place_views.json",
            "stills/a.jpg",       "stills/b.jpg",        "stills/c.jpg",  "stills/e.jpg"};
  }
  std::shared_ptr<ModelStore> models_ = look_models_dir(false, cloud_, dir_.path() / "data");

  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> bytes;
    for (const std::string& file : fixture_files()) bytes[file] = read_text(root() / file);
    return bytes;
  }
};

TEST_F(PlacesTest, AGonePlaceLeavesTheDeviceWithEverythingElseKept) {
  // 200 and 404 from the service both mean the place is gone there.
  for (int status : {200, 404}) {
    SCOPED_TRACE(status);
    write_fixture("kitchen");
    if (status != 200) stub_.queue_api("DELETE", "/v1/me/places/kitchen", Canned{.status = status, .body = "{}"});
    ASSERT_TRUE(delete_place(side(), "kitchen"));

    EXPECT_FALSE(fs::exists(stills_dir() / "a.jpg"));
    EXPECT_TRUE(fs::exists(stills_dir() / "b.jpg"));
    EXPECT_TRUE(fs::exists(stills_dir() / "e.jpg"));  // skipped: never in the list, never deleted
    // d had no picture and e is skipped: the rewrite leaves them out; the newest comes first.
    EXPECT_EQ(read_text(stills_dir() / "stills.json"),
              "[\n  {\n    \"name\": \"c\",\n    \"cells\": [],\n    \"light\": \"even\",\n    \"at\": 3,\n"
              "    \"framed\": false\n  },\n  {\n    \"name\": \"b\",\n    \"cells\": [],\n    \"light\": \"even\",\n"
              "    \"place\": \"other\",\n    \"at\": 2,\n    \"framed\": false\n  }\n]");

    const CallTime ledger = CallTime::load(root(), local_date(std::chrono::system_clock::now()));
    ASSERT_EQ(ledger.days.size(), 1u);  // the day older than 27 days went with the rewrite
    EXPECT_EQ(ledger.days.at(today_key()), (std::vector<CallTimeEntry>{{std::nullopt, "even", "left", 1.0}}));

    EXPECT_EQ(read_text(root() / "place_views.json"),
              R"({"model":"dinov2s-bg-1","views":[{"id":"other","fp":[0.0,1.0]}]})");
  }
  EXPECT_EQ(stub_.api_requests("DELETE", "/v1/me/places/kitchen").size(), 2u);
  // Each deletion then asked for the coverage without the place.
  EXPECT_EQ(stub_.api_requests("GET", "/v1/coverage").size(), 2u);
}

TEST_F(PlacesTest, TheServiceRefusingChangesNoFile) {
  struct Row {
    Canned answer;
    std::string message;
    std::string logged;  // empty: no log line
  };
  const Row rows[] = {
      {{.status = 409, .body = R"({"detail":"busy"})"}, "place-delete-busy", ""},
      {{.status = 500, .body = "boom"}, "place-delete-failed", "Vesmor: delete place kitchen: server said 500: boom"},
      {{.status = 200, .body = "not json"}, "place-delete-failed", "Vesmor: delete place kitchen: unexpected answer"},
      {{.status = 401, .body = "{}"}, "place-delete-failed", "Vesmor: delete place kitchen: the invite"},
  };
  write_fixture("kitchen");
  const auto before = snapshot();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message + " " + std::to_string(row.answer.status));
    stub_.queue_api("DELETE", "/v1/me/places/kitchen", row.answer);
    testing::internal::CaptureStderr();
    const auto result = delete_place(side(), "kitchen");
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), row.message);
    if (row.logged.empty()) {
      EXPECT_EQ(log, "");
    } else {
      EXPECT_TRUE(contains(log, row.logged)) << log;
    }
    EXPECT_EQ(snapshot(), before);
  }
  EXPECT_TRUE(stub_.api_requests("GET", "/v1/coverage").empty());
}

TEST_F(PlacesTest, NoRequestWithoutTheCloudOrAToken) {
  write_fixture("kitchen");
  const auto before = snapshot();
  EXPECT_EQ(delete_place(side(false), "kitchen").error(), "The cloud is off (VZ_LOCAL=1).");
  cloud_->take_saved();
  testing::internal::CaptureStderr();
  EXPECT_EQ(delete_place(side(), "kitchen").error(), "place-delete-failed");
  EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(), "Vesmor: delete place kitchen: not signed in"));
  EXPECT_TRUE(stub_.api.requests().empty());
  EXPECT_EQ(snapshot(), before);
}

TEST_F(PlacesTest, AnUnreachableServiceGivesTheOfflineMessage) {
  write_fixture("kitchen");
  const auto before = snapshot();
  CloudSide offline = side();
  offline.cloud = Cloud::open_for_tests("http://127.0.0.1:9", dir_.path() / "other", short_limits());
  offline.cloud->replace_saved(Saved{offline.cloud->base_url, "u", "t", std::nullopt});
  offline.uploader = std::make_shared<Uploader>(offline.cloud);
  EXPECT_EQ(delete_place(offline, "kitchen").error(), "collect-offline-check");
  EXPECT_EQ(snapshot(), before);
}

TEST_F(PlacesTest, IdsAreEncodedInThePathAndComparedAsTheyAre) {
  for (const std::string id : {"the den", "a/b"}) {
    SCOPED_TRACE(id);
    write_fixture(id);
    ASSERT_TRUE(delete_place(side(), id));
    EXPECT_FALSE(fs::exists(stills_dir() / "a.jpg"));
    EXPECT_EQ(Views::load(root() / "place_views.json").views.size(), 1u);
  }
  std::vector<vz::test::StubRequest> requests;
  for (auto& request : stub_.api.requests()) {
    if (request.method == "DELETE") requests.push_back(std::move(request));
  }
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/v1/me/places/the%20den");
  EXPECT_EQ(requests[1].target, "/v1/me/places/a%2Fb");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + stub_.token);
}

TEST_F(PlacesTest, FilesHoldingNothingOfThePlaceAreNotRewritten) {
  write_fixture("kitchen");
  const auto before = snapshot();
  ASSERT_TRUE(delete_place(side(), "hall"));
  EXPECT_EQ(snapshot(), before);
}

TEST_F(PlacesTest, ADayWhoseOnlyEntryWasThePlaceStaysEmpty) {
  write_text(root() / "calltime.json", R"({"version":1,"days":{")" + today_key() +
                                           R"(":[{"place":"kitchen","light":"even","cell":"front","s":2.0}]}})");
  ASSERT_TRUE(delete_place(side(), "kitchen"));
  EXPECT_EQ(read_text(root() / "calltime.json"),
            "{\n  \"version\": 1,\n  \"days\": {\n    \"" + today_key() + "\": []\n  }\n}");
}

TEST_F(PlacesTest, StillsAndSkippedNamesAsTheStoreHasThem) {
  write_fixture("kitchen");
  std::vector<std::string> names;
  for (const Still& still : stills(side())) names.push_back(still.name);
  EXPECT_EQ(names, (std::vector<std::string>{"c", "b", "a"}));  // newest first
  EXPECT_EQ(skipped_stills(side()), std::vector<std::string>{"e"});
}

TEST_F(PlacesTest, StillPictureReadsOnlyPlainNamesInTheStillsFolder) {
  write_text(stills_dir() / "x.y.jpg", "dotted");
  write_text(stills_dir() / "a.jpg", "inside");
  write_text(root() / "secret.jpg", "outside");
  write_text(stills_dir() / "..jpg", "two dots");
  fs::create_directories(stills_dir() / "folder.jpg");
  struct Row {
    std::string name;
    std::optional<std::string> bytes;
  };
  const Row rows[] = {
      {"a", "inside"},           {"x.y", "dotted"},        {"../secret", std::nullopt},
      {"..", std::nullopt},      {"a..b", std::nullopt},   {".", "two dots"},
      {"", std::nullopt},        {"sub/a", std::nullopt},  {std::string("a\0b", 3), std::nullopt},
      {"missing", std::nullopt}, {"folder", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto picture = still_picture(side(), row.name);
    if (!row.bytes) {
      EXPECT_EQ(picture, std::nullopt);
    } else {
      ASSERT_TRUE(picture);
      EXPECT_EQ(std::string(picture->begin(), picture->end()), *row.bytes);
    }
  }
}

TEST_F(PlacesTest, TheStudentModelOfThePlainStore) {
  stub_.files["model.onnx"] = "student bytes";
  auto with_store = [&](bool cloud_on) {
    CloudSide s = side(cloud_on);
    s.models = models_;
    return s;
  };

  // The cloud off: nothing asked, nothing new.
  EXPECT_EQ(check_student(with_store(false)).value(), std::nullopt);
  EXPECT_TRUE(stub_.api.requests().empty());
  EXPECT_EQ(student_path(with_store(true)), std::nullopt);

  const auto installed = check_student(with_store(true));
  ASSERT_TRUE(installed && *installed) << installed.error();
  EXPECT_EQ(read_text(**installed), "student bytes");
  EXPECT_EQ(stub_.api.requests().at(0).target, "/v1/models/latest");  // the plain kind: no query
  EXPECT_EQ(student_path(with_store(false)), *installed);
  CloudSide explicit_path = with_store(true);
  explicit_path.student_path = "/explicit/student.onnx";
  EXPECT_EQ(student_path(explicit_path), "/explicit/student.onnx");
  // The same version again installs nothing.
  EXPECT_EQ(check_student(with_store(true)).value(), std::nullopt);

  stub_.queue_api("GET", "/v1/models/latest", Canned{.status = 500, .body = "down"});
  EXPECT_EQ(check_student(with_store(true)).error(), "Vesmor couldn't do that just now. Try again in a minute.");
}

}  // namespace
