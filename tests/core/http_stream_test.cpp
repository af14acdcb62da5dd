// Pulled answer bodies, streamed request bodies, the loopback rule and shared connections.
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "vz/core/http.h"
#include "vz/test/stub_server.h"

using namespace vz::core;
using namespace std::chrono_literals;
using vz::test::StubServer;

namespace {

std::string pattern_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return bytes;
}

HttpRequest request_for(std::string url, std::string method = "GET") {
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  return request;
}

}  // namespace

class HttpStreamTest : public testing::Test {
 protected:
  StubServer server_;
};

TEST_F(HttpStreamTest, HeadComesFirstAndTheBodyArrivesWholeThroughSmallReads) {
  const std::string body = pattern_bytes(3 * 1024 * 1024 + 17);
  server_.on("GET", "/file", [&](const httplib::Request&, httplib::Response& response) {
    response.set_header("X-Kind", "model");
    response.set_content(body, "application/octet-stream");
  });
  server_.on("GET", "/missing", [](const httplib::Request&, httplib::Response& response) {
    response.status = 404;
    response.set_content("no such file", "text/plain");
  });

  auto stream = open_http_stream(request_for(server_.url("/file")));
  ASSERT_TRUE(stream) << stream.error().message;
  EXPECT_EQ((*stream)->status(), 200);
  EXPECT_EQ((*stream)->header("x-kind"), "model");
  std::string got;
  for (const std::size_t room : {1u, 7u, 4096u, 65536u, 1048576u}) {
    std::vector<char> buffer(room);
    auto n = (*stream)->read(buffer.data(), room);
    ASSERT_TRUE(n) << n.error().message;
    EXPECT_LE(*n, room);
    got.append(buffer.data(), *n);
  }
  auto rest = (*stream)->read_all(body.size());
  ASSERT_TRUE(rest) << rest.error().message;
  got += *rest;
  EXPECT_EQ(got.size(), body.size());
  EXPECT_TRUE(got == body);
  char byte;
  EXPECT_EQ((*stream)->read(&byte, 1), 0u);  // ended stays ended

  auto missing = open_http_stream(request_for(server_.url("/missing")));
  ASSERT_TRUE(missing);
  EXPECT_EQ((*missing)->status(), 404);
  EXPECT_EQ((*missing)->read_all(1024), "no such file");
  auto capped = open_http_stream(request_for(server_.url("/file")));
  ASSERT_TRUE(capped);
  EXPECT_EQ((*capped)->read_all(1000).error().kind, HttpError::Kind::kTooLarge);
}

TEST_F(HttpStreamTest, RedirectsAreFollowedUnderTheRequestsRules) {
  server_.on("GET", "/old", [](const httplib::Request&, httplib::Response& response) {
    response.status = 302;
    response.set_header("Location", "/new");
  });
  server_.on("GET", "/new", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content(request.has_header("Authorization") ? "token" : "no token", "text/plain");
  });
  HttpRequest request = request_for(server_.url("/old"));
  request.bearer_token = "t";
  auto unfollowed = open_http_stream(request);
  ASSERT_TRUE(unfollowed);
  EXPECT_EQ((*unfollowed)->status(), 302);

  request.max_redirects = 2;
  auto followed = open_http_stream(request);
  ASSERT_TRUE(followed);
  EXPECT_EQ((*followed)->status(), 200);
  EXPECT_EQ((*followed)->read_all(100), "token");  // same origin keeps the token
}

TEST_F(HttpStreamTest, AStalledBodyEndsWithATimeoutWhileAReaderThatPausesIsFine) {
  server_.on("GET", "/stall", [&](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
      if (offset == 0) {
        sink.write("first", 5);
        return true;
      }
      server_.wait_for_release(5s);
      return false;
    });
  });
  HttpRequest request = request_for(server_.url("/stall"));
  request.idle_timeout = 300ms;
  auto stream = open_http_stream(request);
  ASSERT_TRUE(stream) << stream.error().message;
  char buffer[16];
  auto first = (*stream)->read(buffer, sizeof buffer);
  ASSERT_TRUE(first);
  EXPECT_EQ(std::string(buffer, *first), "first");
  auto next = (*stream)->read(buffer, sizeof buffer);
  ASSERT_FALSE(next);
  EXPECT_TRUE(next.error().message.starts_with("timeout: ")) << next.error().message;
  server_.release();
}

TEST_F(HttpStreamTest, StreamedRequestBodiesSendExactlyTheirLength) {
  server_.on("PUT", "/put", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content(request.get_header_value("Content-Length") + " " + std::to_string(request.body.size()),
                         "text/plain");
  });
  const std::string body = pattern_bytes(3'000'000);  // more than one read's worth (1 MiB)
  std::size_t offered = 0;
  int reads = 0;
  HttpRequest request = request_for(server_.url("/put"), "PUT");
  request.upload_stream = UploadStream{[&](char* buffer, std::size_t room) -> std::expected<std::size_t, std::string> {
                                         ++reads;
                                         const std::size_t n = std::min(room, body.size() - offered);
                                         std::memcpy(buffer, body.data() + offered, n);
                                         offered += n;
                                         return n;
                                       },
                                       body.size()};
  auto answer = http_request(request);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->body, "3000000 3000000");
  EXPECT_GT(reads, 2);

  // A reader that fails ends the request with its own text.
  request.upload_stream = UploadStream{
      [](char*, std::size_t) -> std::expected<std::size_t, std::string> { return std::unexpected("upload cancelled"); },
      10};
  auto refused = http_request(request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpError::Kind::kIo);
  EXPECT_EQ(refused.error().message, "upload cancelled");
}

TEST(HttpLoopbackRule, PlainHttpGoesOnlyToThisMachine) {
  StubServer server;
  server.on("GET", "/x",
            [](const httplib::Request&, httplib::Response& response) { response.set_content("ok", "text/plain"); });
  struct Row {
    std::string url;
    bool refused;
  };
  const Row rows[] = {
      {server.url("/x"), false},          {"http://localhost:" + std::to_string(server.port()) + "/x", false},
      {"http://example.invalid/x", true}, {"http://127.example.invalid/x", true},
      {"http://10.0.0.1/x", true},        {"file:///etc/passwd", true},
      {"ftp://127.0.0.1/x", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    HttpRequest request = request_for(row.url);
    request.http_loopback_only = true;
    request.connect_timeout = 2s;
    auto answer = http_request(request);
    if (row.refused) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().kind, HttpError::Kind::kRefusedUrl);
    } else {
      ASSERT_TRUE(answer) << answer.error().message;
      EXPECT_EQ(answer->body, "ok");
    }
  }
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(HttpShareTest, ManyThreadsShareOnePoolAndSendTheUserAgent) {
  StubServer server;
  server.on("GET", "/ua", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content(request.get_header_value("User-Agent"), "text/plain");
  });
  auto share = std::make_shared<HttpShare>();
  constexpr int kThreads = 6;
  std::latch start(kThreads);
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (int j = 0; j < 5; ++j) {
        HttpRequest request = request_for(server.url("/ua"));
        request.share = share;
        request.user_agent = "tester/1";
        if (auto answer = http_request(request); answer && answer->body == "tester/1") ++good;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good.load(), kThreads * 5);
}
