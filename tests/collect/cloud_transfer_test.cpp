// Percent-encoding, presigned PUTs and their bodies, upload slots and the picture upload.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "cloud_fixture.h"
#include "vz/collect/cloud/transfer.h"

using namespace vz::collect;
using namespace vz::collect::testing_support;
using vz::test::Canned;
using Kind = CloudError::Kind;
using namespace std::chrono_literals;

namespace {

int open_file(const std::filesystem::path& path, off_t at = 0) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) ::lseek(fd, at, SEEK_SET);
  return fd;
}

// A body of `total` bytes handed out `piece` bytes at a time, `pause` after each piece: a slow
// upload line. Counts what it delivered.
class TrickleBody final : public ByteReader {
 public:
  TrickleBody(std::size_t total, std::size_t piece, std::chrono::milliseconds pause)
      : total_(total), piece_(piece), pause_(pause) {}
  std::expected<std::size_t, std::string> read(char* buffer, std::size_t room) override {
    if (delivered_ > 0 && pause_.count() > 0) std::this_thread::sleep_for(pause_);
    const std::size_t n = std::min({room, piece_, total_ - delivered_});
    std::memset(buffer, 'u', n);
    delivered_ += n;
    return n;
  }
  std::size_t delivered() const { return delivered_; }

 private:
  std::size_t total_, piece_;
  std::chrono::milliseconds pause_;
  std::size_t delivered_ = 0;
};

}  // namespace

TEST(CloudEncode, QueryValuesKeepOnlyTheUnreservedBytes) {
  const std::pair<std::string, std::string> rows[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b&c=d/e?f", "a%20b%26c%3Dd%2Fe%3Ff"},
      {"\t", "%09"},
      {"\n+", "%0A%2B"},
      {"é", "%C3%A9"},
      {std::string("\x00\xff", 2), "%00%FF"},
  };
  for (const auto& [value, encoded] : rows) {
    SCOPED_TRACE(encoded);
    EXPECT_EQ(encode_query_value(value), encoded);
  }
}

TEST(CloudExpiryQuery, FindsTheFirstKeyIgnoringCase) {
  struct Row {
    std::string query;
    std::string key;
    std::optional<std::string> value;
  };
  const Row rows[] = {
      {"a=1&x-amz-date=2&X-Amz-Date=3", "X-Amz-Date", "2"},
      {"X-Amz-Date&b=1", "X-Amz-Date", std::nullopt},
      {"k=", "k", ""},
      {"k=a=b", "k", "a=b"},
      {"&&k=%20", "k", "%20"},
      {"kk=1&k=2", "k", "2"},
      {"", "k", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.query);
    EXPECT_EQ(presigned_expiry_query(row.query, row.key), row.value);
  }
}

TEST(CloudUploadSlot, ReaderTable) {
  struct Row {
    std::string text;
    bool ok;
    UploadSlot slot;
  };
  const Row rows[] = {
      {R"({"upload_id":"u","put_url":"https://s/p"})", true, {"u", "https://s/p", {}, {}, 0}},
      {R"({"upload_id":"u","put_url":null,"other":[1]})", true, {"u", std::nullopt, {}, {}, 0}},
      {R"({"upload_id":"u","put_urls":{"b":"2","a":"1"},"put_parts":{"v":["p0","p1"]},"part_bytes":5})",
       true,
       {"u", std::nullopt, {{"a", "1"}, {"b", "2"}}, {{"v", {"p0", "p1"}}}, 5}},
      {R"(["u","p",{},{},7])", true, {"u", "p", {}, {}, 7}},
      {R"({"upload_id":"u","put_urls":null})", false, {}},
      {R"({"upload_id":"u","put_parts":null})", false, {}},
      {R"({"upload_id":"u","part_bytes":null})", false, {}},
      {R"({"upload_id":"u","part_bytes":-1})", false, {}},
      {R"({"upload_id":"u","part_bytes":1.5})", false, {}},
      {R"({"upload_id":"u","put_urls":{"a":5}})", false, {}},
      {R"({"upload_id":"u","put_parts":{"a":"x"}})", false, {}},
      {R"({"put_url":"p"})", false, {}},
      {R"({})", false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto json = vz::core::parse_json(row.text);
    ASSERT_TRUE(json);
    auto slot = read_upload_slot(*json);
    ASSERT_EQ(slot.has_value(), row.ok) << (slot ? "" : slot.error());
    if (row.ok) {
      EXPECT_EQ(*slot, row.slot);
    }
  }
}

TEST(CloudPictureBody, LocalTimeWithNumericOffset) {
  // 2026-03-04 05:06:07 UTC
  const auto moment = std::chrono::system_clock::from_time_t(1772600767);
  struct Row {
    const char* zone;
    std::string started_at;
    std::string name;
  };
  const Row rows[] = {
      {"XXX-1", "2026-03-04T06:06:07+01:00", "20260304-060607_target"},
      {"UTC0", "2026-03-04T05:06:07+00:00", "20260304-050607_target"},
      {"XXX+5:30", "2026-03-03T23:36:07-05:30", "20260303-233607_target"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.zone);
    ZoneScope zone(row.zone);
    const Json body = picture_upload_body(1234, moment + std::chrono::milliseconds(900));
    EXPECT_EQ(vz::core::to_compact_json(body),
              R"({"kind":"target","bytes":1234,"content_type":"image/png","started_at":")" + row.started_at +
                  R"(","duration_s":0.0,"name":")" + row.name + R"(","segments":{}})");
  }
}

class CloudTransferTest : public CloudTest {
 protected:
  std::shared_ptr<Uploader> uploader_ = std::make_shared<Uploader>(cloud_);
};

TEST_F(CloudTransferTest, PutsSendExactBytesAndLengthsWithoutAccountHeaders) {
  hold_token();  // signed in, yet nothing of the account goes to storage
  const auto file = dir_.path() / "video.mp4";
  const std::string bytes = numbered(1234567);
  vz::test::write_text(file, bytes);

  FileBody whole(uploader_, open_file(file));
  ASSERT_TRUE(put_file_part(*cloud_, stub_.storage.url("/put/whole"), whole, bytes.size(), std::string("video/mp4")));
  MemoryBody empty("");
  ASSERT_TRUE(put_file_part(*cloud_, stub_.storage.url("/put/empty"), empty, 0, std::nullopt));
  FilePartBody part(uploader_, 10, open_file(file, 100));
  ASSERT_TRUE(put_file_part(*cloud_, stub_.storage.url("/put/part"), part, 10, std::nullopt));
  EXPECT_EQ(part.remaining(), 0u);

  EXPECT_TRUE(stub_.stored["whole"] == bytes);
  EXPECT_EQ(stub_.stored["empty"], "");
  EXPECT_EQ(stub_.stored["part"], bytes.substr(100, 10));
  EXPECT_EQ(uploader_->sent_bytes.load(), bytes.size() + 10);

  const auto requests = stub_.storage.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].header("Content-Length"), "1234567");
  EXPECT_EQ(requests[0].header("Content-Type"), "video/mp4");
  EXPECT_EQ(requests[1].header("Content-Length"), "0");
  EXPECT_EQ(requests[2].header("Content-Length"), "10");
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "PUT");
    EXPECT_FALSE(request.header("Authorization"));
    EXPECT_FALSE(request.header("Accept-Language"));
    EXPECT_FALSE(request.header("Expect"));
  }
  EXPECT_FALSE(requests[1].header("Content-Type"));
  EXPECT_FALSE(requests[2].header("Content-Type"));
}

TEST_F(CloudTransferTest, HoldOrStopBeforeTheFirstReadSendsNoByte) {
  const auto file = dir_.path() / "f";
  vz::test::write_text(file, numbered(5000));
  for (std::atomic<bool>* flag : {&uploader_->hold, &uploader_->quit}) {
    flag->store(true);
    FileBody body(uploader_, open_file(file));
    auto result = put_file_part(*cloud_, stub_.storage.url("/put/held"), body, 5000, std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), CloudError::unreachable("upload cancelled"));
    EXPECT_EQ(uploader_->sent_bytes.load(), 0u);
    flag->store(false);
  }
  EXPECT_FALSE(stub_.stored.contains("held"));
}

TEST_F(CloudTransferTest, StorageRefusalsAreTheServersWord) {
  hold_token();
  struct Row {
    int status;
    std::string body;
    bool ok;
    std::string text;
  };
  const Row rows[] = {
      {204, "", true, ""},
      {403, "expired", false, "expired"},
      {401, "no", false, "no"},
      {500, "bad \xff byte", false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status);
    stub_.queue(stub_.storage, "PUT", "/put/x",
                Canned{.status = row.status, .body = row.body, .content_type = "text/plain"});
    MemoryBody body("abc");
    auto result = put_file_part(*cloud_, stub_.storage.url("/put/x"), body, 3, std::nullopt);
    ASSERT_EQ(result.has_value(), row.ok);
    if (!row.ok) {
      EXPECT_EQ(result.error(), CloudError::server_said(static_cast<std::uint16_t>(row.status), row.text));
    }
  }
}

TEST_F(CloudTransferTest, PictureUploadOpensPutsAndClosesInOrder) {
  EXPECT_EQ(upload_picture(*cloud_, "png").error().kind, Kind::kNotSignedIn);
  hold_token();
  const std::string png = "\x89PNG fake picture";
  auto id = upload_picture(*cloud_, png);
  ASSERT_TRUE(id) << id.error().display();
  EXPECT_EQ(*id, "up-1");
  EXPECT_EQ(stub_.stored["up-1/main"], png);

  const auto api = stub_.api.requests();
  ASSERT_EQ(api.size(), 2u);
  EXPECT_EQ(api[0].target, "/v1/uploads");
  EXPECT_TRUE(api[0].body.starts_with(R"({"kind":"target","bytes":17,"content_type":"image/png","started_at":")"));
  EXPECT_EQ(api[1].target, "/v1/uploads/up-1/done");
  EXPECT_EQ(api[1].body, "{}");
  EXPECT_EQ(stub_.storage.requests().at(0).header("Content-Type"), "image/png");

  stub_.queue_api("POST", "/v1/uploads", Canned{.body = R"({"upload_id":"u/2","put_url":null})"});
  auto no_url = upload_picture(*cloud_, png);
  ASSERT_FALSE(no_url);
  EXPECT_EQ(no_url.error(), CloudError::unexpected("no put_url for the picture"));
  EXPECT_EQ(stub_.storage.requests().size(), 1u);

  stub_.queue_api("POST", "/v1/uploads", Canned{.body = " "});
  auto blank = create_upload(*cloud_, std::nullopt);
  ASSERT_FALSE(blank);
  EXPECT_TRUE(blank.error().text.starts_with("POST /v1/uploads: ")) << blank.error().text;
  EXPECT_TRUE(blank.error().text.ends_with(": {}")) << blank.error().text;

  ASSERT_TRUE(put_part(*cloud_, "a b/c"));
  EXPECT_EQ(stub_.api.requests().back().target, "/v1/uploads/a%20b%2Fc/done");
}

// The header limit counts from the last body byte; while the body goes out only the idle limit
// applies. Header limit 1 s, idle limit 2 s; each body moves for about 3 s.
TEST_F(CloudTransferTest, LongUploadsAreBoundByTheIdleLimitNotTheHeaderLimit) {
  CloudLimits limits = short_limits();
  limits.headers = 1s;
  limits.idle = 2s;
  cloud_ = make_cloud(limits);

  // Thirty pieces 100 ms apart: three times the header limit, never idle for long.
  TrickleBody moving(30 * 1024, 1024, 100ms);
  auto sent = put_file_part(*cloud_, stub_.storage.url("/put/slow"), moving, 30 * 1024, std::nullopt);
  ASSERT_TRUE(sent) << sent.error().display();
  EXPECT_EQ(stub_.stored["slow"], std::string(30 * 1024, 'u'));

  // A storage server that takes the whole body and never answers: the header limit ends it,
  // counted from the last byte, so the whole body went out first.
  vz::test::RawResponder swallower("", true);
  TrickleBody swallowed(30 * 1024, 1024, 100ms);
  auto unanswered = put_file_part(*cloud_, swallower.url("/put"), swallowed, 30 * 1024, std::nullopt);
  ASSERT_FALSE(unanswered);
  EXPECT_EQ(unanswered.error(), CloudError::unreachable("timeout: no answer headers within 1 s"));
  EXPECT_EQ(swallowed.delivered(), 30u * 1024);

  // A server that stops reading: once the socket's buffers are full nothing moves, and the idle
  // limit ends the upload although its last byte was never sent.
  const std::size_t huge = std::size_t(1) << 31;
  vz::test::RawResponder stalled("", true);
  TrickleBody blocked(huge, 1 << 20, 0ms);
  auto stuck = put_file_part(*cloud_, stalled.url("/put"), blocked, huge, std::nullopt);
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error(), CloudError::unreachable("timeout: no data for 2 s"));
  EXPECT_LT(blocked.delivered(), huge);
}
