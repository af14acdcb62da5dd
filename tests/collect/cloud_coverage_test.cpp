// The coverage from the service and its cache file: what each answer does to coverage.json.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "cloud_fixture.h"
#include "vz/collect/cloud/coverage.h"
#include "vz/core/atomic_write.h"
#include "vz/test/temp_dir.h"

using namespace vz::collect;
using namespace vz::collect::testing_support;
using vz::test::Canned;
using Kind = CloudError::Kind;

namespace {

const std::string kOldFile = R"({"updated_at":"old","bins":{},"thin":["kept"]})";

class CoverageTest : public CloudTest {
 protected:
  const std::filesystem::path& file() const { return cloud_->coverage_file; }
  void write_file(std::string_view text) const { vz::test::write_text(file(), text); }
  std::string file_bytes() const { return vz::test::read_text(file()); }
  std::size_t requests() const { return stub_.api_requests("GET", "/v1/coverage").size(); }
  void answer(int status, std::string body) { stub_.queue_api("GET", "/v1/coverage", Canned{status, std::move(body)}); }
};

}  // namespace

TEST_F(CoverageTest, ABlankAnswerIsTheEmptyDocumentAndIsSavedCompactWithMode0644) {
  hold_token();
  answer(200, " \n");
  auto coverage = Coverage::refresh(*cloud_);
  ASSERT_TRUE(coverage);
  ASSERT_TRUE(coverage->has_value());
  EXPECT_EQ(**coverage, Coverage{});
  EXPECT_EQ(file_bytes(), R"({"updated_at":"","bins":{},"thin":[]})");
  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  ASSERT_EQ(requests(), 1u);
  EXPECT_EQ(stub_.api_requests("GET", "/v1/coverage")[0].header("Authorization"), "Bearer " + stub_.token);
}

TEST_F(CoverageTest, FailuresAndA404LeaveTheFileAsItWas) {
  struct Row {
    std::string name;
    int status;
    std::string body;
    std::optional<Kind> error;  // none: refresh gives no document
  };
  const Row rows[] = {
      {"404", 404, R"({"detail":"none"})", std::nullopt},
      {"401", 401, "{}", Kind::kSignInInvalid},
      {"500", 500, "boom", Kind::kServerSaid},
      {"not a coverage", 200, R"({"cell_day_max":1.5})", Kind::kUnexpected},
      {"trailing text", 200, "{} {}", Kind::kUnexpected},
  };
  hold_token();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    write_file(kOldFile);
    answer(row.status, row.body);
    auto coverage = Coverage::refresh(*cloud_);
    if (row.error) {
      ASSERT_FALSE(coverage);
      EXPECT_EQ(coverage.error().kind, *row.error);
    } else {
      ASSERT_TRUE(coverage);
      EXPECT_FALSE(coverage->has_value());
    }
    EXPECT_EQ(file_bytes(), kOldFile);
  }
  answer(200, R"({"bins":{"a":{"have_s":1}}})");
  auto unexpected = Coverage::fetch(*cloud_);
  ASSERT_FALSE(unexpected);
  EXPECT_TRUE(contains(unexpected.error().text, "GET /v1/coverage: missing field `want_s` at line 1 column 25"))
      << unexpected.error().text;
}

TEST_F(CoverageTest, SignedOutNothingIsSentAndGetReadsTheCache) {
  write_file(kOldFile);
  auto refreshed = Coverage::refresh(*cloud_);
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error().kind, Kind::kNotSignedIn);
  auto cached = Coverage::get(*cloud_);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->thin, std::vector<std::string>{"kept"});
  EXPECT_EQ(requests(), 0u);
}

TEST_F(CoverageTest, GetFallsBackToTheCacheOnAFailureButNotAfterA404) {
  hold_token();
  write_file(kOldFile);
  answer(500, "down");
  ::testing::internal::CaptureStderr();
  auto after_failure = Coverage::get(*cloud_);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(after_failure);
  EXPECT_EQ(after_failure->updated_at, "old");
  EXPECT_EQ(log, "vz-collect: coverage: server said 500: down; selecting with the last one\n");

  answer(404, "{}");
  EXPECT_FALSE(Coverage::get(*cloud_));

  answer(200, R"({"updated_at":"new"})");
  auto fresh = Coverage::get(*cloud_);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->updated_at, "new");
  EXPECT_EQ(requests(), 3u);
}

TEST_F(CoverageTest, AFailedWriteStillGivesTheDocument) {
  hold_token();
  std::filesystem::create_directories(file());  // a folder where the file should go
  answer(200, R"({"thin":["a"]})");
  auto coverage = Coverage::refresh(*cloud_);
  ASSERT_TRUE(coverage);
  ASSERT_TRUE(coverage->has_value());
  EXPECT_EQ((*coverage)->thin, std::vector<std::string>{"a"});
  EXPECT_TRUE(std::filesystem::is_directory(file()));
}

TEST_F(CoverageTest, TheCacheReadsAsNoneWhenAnythingIsWrongWithIt) {
  const std::string rows[] = {
      "",
      " \n\t",
      "{} x",
      R"({"thin":[],"thin":[]})",
      R"({"cell_day_max":1.5})",
      R"({"cell_day_max":-1})",
      "{\"updated_at\":\"\xc3\x28\"}",
      "not json",
  };
  for (const std::string& text : rows) {
    SCOPED_TRACE(text);
    write_file(text);
    EXPECT_FALSE(Coverage::read_cached(file()));
  }
  EXPECT_FALSE(Coverage::read_cached(dir_.path() / "missing.json"));
  write_file(" \n{\"thin\":[\"a\"]}\n");
  EXPECT_TRUE(Coverage::read_cached(file()));
}

TEST_F(CoverageTest, RefreshesAtOnceLeaveOneWholeDocument) {
  hold_token();
  constexpr int kThreads = 8;
  for (int i = 0; i < kThreads; ++i) {
    answer(200, R"({"updated_at":")" + std::to_string(i) + R"(","thin":[")" + std::string(20000, 'x') + R"("]})");
  }
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) threads.emplace_back([&] { (void)Coverage::refresh(*cloud_); });
  }
  auto cached = Coverage::read_cached(file());
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->thin.at(0).size(), 20000u);
  EXPECT_EQ(requests(), static_cast<std::size_t>(kThreads));
  EXPECT_FALSE(std::filesystem::exists(vz::core::atomic_temp_path(file())));
}
