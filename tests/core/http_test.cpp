#include "vz/core/http.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "vz/core/hash.h"
#include "vz/test/stub_server.h"
#include "vz/test/temp_dir.h"

using namespace vz::core;
using namespace std::chrono_literals;
using vz::test::StubServer;
using vz::test::TempDir;

namespace {

using Kind = HttpError::Kind;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

HttpRequest get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

// Answers with the body and headers of the request it got, so a test sees what arrived.
void echo(const httplib::Request& request, httplib::Response& response) {
  response.set_header("X-Method", request.method);
  response.set_content(request.body, "text/plain");
}

// A port on 127.0.0.1 that is bound but not listening: connecting to it is refused, and no other
// test can take it while the socket lives.
class ClosedPort {
 public:
  ClosedPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("can't bind a loopback socket");
    }
    port_ = ntohs(address.sin_port);
  }
  ~ClosedPort() { ::close(fd_); }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace

class HttpTest : public testing::Test {
 protected:
  StubServer server_;
};

TEST_F(HttpTest, StatusesAreAnswersNotErrors) {
  server_.on("GET", "/status/(\\d+)", [](const httplib::Request& request, httplib::Response& response) {
    response.status = std::stoi(request.matches[1]);
    response.set_content("body of " + std::string(request.matches[1]), "text/plain");
  });
  for (int status : {200, 201, 404, 500, 503}) {
    SCOPED_TRACE(status);
    const auto answer = http_request(get(server_.url("/status/" + std::to_string(status))));
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->status, status);
    EXPECT_EQ(answer->body, "body of " + std::to_string(status));
  }
}

TEST(HttpReasonPhrase, StandardPhrasesAndUnknownStatuses) {
  const std::vector<std::pair<long, std::string_view>> rows = {
      {200, "OK"},
      {404, "Not Found"},
      {425, "Too Early"},
      {503, "Service Unavailable"},
      {0, "<unknown status code>"},
      {299, "<unknown status code>"},
      {999, "<unknown status code>"},
  };
  for (const auto& [status, phrase] : rows) EXPECT_EQ(http_reason_phrase(status), phrase) << status;
}

TEST_F(HttpTest, MethodsHeadersAndBodiesRoundTrip) {
  for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"}) server_.on(method, "/echo", echo);
  server_.on("GET", "/reply-headers", [](const httplib::Request&, httplib::Response& response) {
    response.set_header("X-Reply", "first");
    response.set_header("X-Reply", "second");
    response.set_content("", "text/plain");
  });

  struct Case {
    const char* method;
    std::string body;
    std::optional<std::string> content_length;
  };
  const Case cases[] =
      {
          {"GET", "", std::nullopt},   {"DELETE", "", std::nullopt},
          {"POST", "", "0"},  // a POST always carries a length, even when empty
          {"POST", "{\"a\": 1}", "8"}, {"PUT", std::string("a\0b", 3), "3"},
          {"PATCH", "patch", "5"},     {"OPTIONS", "", "0"},
      };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.body);
    HttpRequest request = get(server_.url("/echo"));
    request.method = c.method;
    request.body = c.body;
    request.headers = {{"X-One", "1"}, {"X-Two", "two words"}};
    const size_t before = server_.requests().size();
    const auto answer = http_request(request);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, c.body);
    EXPECT_EQ(answer->header("x-method"), c.method);  // header names compare without case

    const auto seen = server_.requests();
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back().method, c.method);
    EXPECT_EQ(seen.back().body, c.body);
    EXPECT_EQ(seen.back().header("X-One"), "1");
    EXPECT_EQ(seen.back().header("X-Two"), "two words");
    EXPECT_EQ(seen.back().header("Content-Length"), c.content_length);
    EXPECT_EQ(seen.back().header("Content-Type"), std::nullopt);  // none unless the caller gives one
    EXPECT_EQ(seen.back().header("Expect"), std::nullopt);
  }

  const auto answer = http_request(get(server_.url("/reply-headers")));
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->header("X-REPLY"), "first");
  EXPECT_EQ(answer->header("X-Missing"), std::nullopt);
}

TEST_F(HttpTest, HeadGetsHeadersWithoutABody) {
  server_.on("GET", "/file", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("twelve bytes", "text/plain");
  });
  HttpRequest request = get(server_.url("/file"));
  request.method = "HEAD";
  const auto answer = http_request(request);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->header("Content-Length"), "12");
  EXPECT_EQ(answer->body, "");
}

TEST_F(HttpTest, BearerTokenIsSentOnlyWhenSet) {
  server_.on("GET", "/me", echo);
  HttpRequest request = get(server_.url("/me"));
  ASSERT_TRUE(http_request(request));
  request.bearer_token = "tok-123";
  ASSERT_TRUE(http_request(request));

  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer tok-123");
}

TEST_F(HttpTest, RefusesHeaderFieldsThatWouldSplitTheRequest) {
  server_.on("GET", "/x", echo);
  HttpRequest bad_value = get(server_.url("/x"));
  bad_value.headers = {{"X-Note", "a\r\nX-Evil: 1"}};
  HttpRequest bad_name = get(server_.url("/x"));
  bad_name.headers = {{"X Note", "a"}};
  HttpRequest bad_token = get(server_.url("/x"));
  bad_token.bearer_token = "tok\nX-Evil: 1";
  HttpRequest bad_method = get(server_.url("/x"));
  bad_method.method = "GET /y HTTP/1.1\r\n";
  for (const HttpRequest* request : {&bad_value, &bad_name, &bad_token, &bad_method}) {
    const auto answer = http_request(*request);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, Kind::kOther);
    EXPECT_FALSE(contains(answer.error().message, "Evil")) << answer.error().message;
  }
  EXPECT_TRUE(server_.requests().empty());
}

// Each limit ends a request that stops moving; the text starts "timeout: " and names the limit.
TEST(HttpTimeouts, EachLimitEndsAStalledRequestWithATimeoutText) {
  enum class Stall { before_headers, mid_body };
  struct Case {
    const char* name;
    Stall stall;
    void (*limit)(HttpRequest&);
    const char* text;
  };
  const Case cases[] = {
      {"headers", Stall::before_headers, [](HttpRequest& r) { r.headers_timeout = 300ms; },
       "timeout: no answer headers within 0.3 s"},
      {"idle before headers", Stall::before_headers, [](HttpRequest& r) { r.idle_timeout = 300ms; },
       "timeout: no data for 0.3 s"},
      {"idle mid-body", Stall::mid_body, [](HttpRequest& r) { r.idle_timeout = 300ms; }, "timeout: no data for 0.3 s"},
      {"total", Stall::mid_body, [](HttpRequest& r) { r.total_timeout = 500ms; },
       "timeout: no complete answer within 0.5 s"},
      {"total before headers", Stall::before_headers, [](HttpRequest& r) { r.total_timeout = 1s; },
       "timeout: no complete answer within 1 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StubServer server;  // one per row: its release is once and for all
    server.on("GET", "/stall", [&server, stall = c.stall](const httplib::Request&, httplib::Response& response) {
      if (stall == Stall::before_headers) {
        server.wait_for_release();
        response.set_content("late", "text/plain");
        return;
      }
      response.set_chunked_content_provider("text/plain", [&server](size_t offset, httplib::DataSink& sink) {
        if (offset == 0) return sink.write("partial", 7);
        server.wait_for_release();
        return false;
      });
    });
    HttpRequest request = get(server.url("/stall"));
    request.bearer_token = "secret-token";
    c.limit(request);
    const auto answer = http_request(request);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, Kind::kTimeout);
    EXPECT_EQ(answer.error().message, c.text);
  }
}

TEST_F(HttpTest, ASlowButMovingAnswerOutlivesTheIdleAndHeaderLimits) {
  // Ten pieces 50 ms apart after prompt headers: the whole answer takes longer than either
  // limit, no gap is as long as the idle one, and the header limit stops counting once they are in.
  server_.on("GET", "/trickle", [](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
      if (offset >= 10) {
        sink.done();
        return true;
      }
      std::this_thread::sleep_for(50ms);
      return sink.write("x", 1);
    });
  });
  HttpRequest request = get(server_.url("/trickle"));
  request.idle_timeout = 400ms;
  request.headers_timeout = 200ms;
  const auto answer = http_request(request);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->body, "xxxxxxxxxx");
}

TEST_F(HttpTest, AnswerPastTheCapIsCutOffWithAnError) {
  server_.on("GET", "/thousand", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string(1000, 'a'), "text/plain");
  });
  // An endless answer: only the cap ends it.
  server_.on("GET", "/endless", [](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
      const std::string block(64 * 1024, 'b');
      return sink.write(block.data(), block.size());
    });
  });
  struct Case {
    const char* path;
    std::uint64_t cap;
    bool fits;
  };
  const Case cases[] = {
      {"/thousand", 1000, true},
      {"/thousand", 999, false},
      {"/thousand", 0, false},
      {"/endless", 1 << 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " cap " + std::to_string(c.cap));
    HttpRequest request = get(server_.url(c.path));
    request.max_body_bytes = c.cap;
    const auto answer = http_request(request);
    if (c.fits) {
      ASSERT_TRUE(answer) << answer.error().message;
      EXPECT_EQ(answer->body.size(), 1000u);
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().kind, Kind::kTooLarge);
      EXPECT_EQ(answer.error().message, "answer larger than " + std::to_string(c.cap) + " bytes");
    }
  }
}

TEST_F(HttpTest, RefusedUrlsSendNothing) {
  server_.on("GET", ".*", echo);
  const std::string port = std::to_string(server_.port());
  struct Case {
    std::string url;
    bool https_only;
    std::vector<std::string> hosts;
    const char* text;
  };
  const Case cases[] = {
      {"ftp://127.0.0.1:" + port + "/x", false, {}, "refused URL: only http and https are allowed, not ftp"},
      {"file:///etc/passwd", false, {}, "refused URL: only http and https are allowed, not file"},
      {"http://127.0.0.1:" + port + "/x", true, {}, "refused URL: https is required, not http://127.0.0.1"},
      {"127.0.0.1:" + port + "/x", false, {}, "refused URL: not a valid URL"},
      {"", false, {}, "refused URL: not a valid URL"},
      {"http://127.0.0.1:" + port + "/x",
       false,
       {"service.example", "LOCALHOST"},
       "refused URL: host 127.0.0.1 is not allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    HttpRequest request = get(c.url);
    request.https_only = c.https_only;
    request.allowed_hosts = c.hosts;
    const auto answer = http_request(request);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, Kind::kRefusedUrl);
    EXPECT_EQ(answer.error().message, c.text);
  }
  EXPECT_TRUE(server_.requests().empty());

  HttpRequest allowed = get(server_.url("/x"));
  allowed.allowed_hosts = {"service.example", "127.0.0.1"};
  const auto answer = http_request(allowed);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->status, 200);
}

TEST(HttpConnect, ClosedPortIsAConnectError) {
  ClosedPort closed;
  HttpRequest request = get(closed.url("/x"));
  request.bearer_token = "secret-token";
  const auto answer = http_request(request);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, Kind::kConnect) << answer.error().message;
  EXPECT_FALSE(answer.error().message.empty());
}

// The peer is always verified: an untrusted certificate ends the request before it is sent.
TEST(HttpTls, UntrustedOrMissingTlsIsATlsError) {
  StubServer plain;
  StubServer self_signed(StubServer::Scheme::https_self_signed);
  for (StubServer* server : {&plain, &self_signed}) {
    server->on("GET", "/x", echo);
    // The plain server is asked for TLS; the TLS server has a certificate no one vouches for.
    std::string url = server->url("/x");
    if (url.starts_with("http:")) url.insert(4, "s");
    SCOPED_TRACE(url);
    HttpRequest request = get(url);
    request.https_only = true;
    const auto answer = http_request(request);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, Kind::kTls) << answer.error().message;
    EXPECT_TRUE(server->requests().empty());
  }
}

TEST_F(HttpTest, ErrorTextsNeverShowTheTokenOrThePathAndQuery) {
  server_.on("GET", "/big", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string(100, 'a'), "text/plain");
  });
  ClosedPort closed;
  const std::string query = "/big?X-Amz-Signature=sig-secret";
  std::vector<HttpRequest> requests = {get(server_.url(query)), get(closed.url(query)), get("ftp://127.0.0.1" + query),
                                       get(server_.url(query))};
  requests[0].max_body_bytes = 10;
  requests[3].https_only = true;
  for (HttpRequest& request : requests) {
    SCOPED_TRACE(request.url);
    request.bearer_token = "token-secret";
    const auto answer = http_request(request);
    ASSERT_FALSE(answer);
    EXPECT_FALSE(contains(answer.error().message, "secret")) << answer.error().message;
    EXPECT_FALSE(contains(answer.error().message, "/big")) << answer.error().message;
  }
}

TEST_F(HttpTest, CancelFlagEndsARequestInFlight) {
  std::latch arrived(1);
  server_.on("GET", "/wait", [&](const httplib::Request&, httplib::Response& response) {
    arrived.count_down();
    server_.wait_for_release();
    response.set_content("late", "text/plain");
  });
  std::atomic<bool> cancel = false;
  HttpRequest request = get(server_.url("/wait"));
  request.cancel = &cancel;
  std::expected<HttpResponse, HttpError> answer;
  std::thread client([&] { answer = http_request(request); });
  arrived.wait();
  cancel = true;
  client.join();
  server_.release();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, Kind::kCancelled);
}

TEST_F(HttpTest, RedirectsAreFollowedOnlyWhenAskedAndUnderTheSameRules) {
  const std::string port = std::to_string(server_.port());
  server_.on("GET", "/final", echo);
  server_.on("POST", "/final", echo);
  server_.on("GET", "/to-final",
             [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/final", 302); });
  server_.on("GET", "/to-localhost", [port](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("http://localhost:" + port + "/final", 302);
  });
  server_.on("GET", "/via-localhost", [port](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("http://localhost:" + port + "/back", 302);
  });
  server_.on("GET", "/back", [port](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("http://127.0.0.1:" + port + "/final", 302);
  });
  server_.on("GET", "/to-file", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("file:///etc/passwd", 302);
  });
  server_.on("GET", "/loop",
             [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/loop", 302); });
  server_.on("POST", "/see-other",
             [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/final", 303); });
  server_.on("POST", "/temporary",
             [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/final", 307); });

  {
    SCOPED_TRACE("not asked: the 3xx is the answer");
    const auto answer = http_request(get(server_.url("/to-final")));
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->status, 302);
    EXPECT_EQ(answer->header("Location"), "/final");
  }
  {
    SCOPED_TRACE("same origin keeps the token");
    HttpRequest request = get(server_.url("/to-final"));
    request.max_redirects = 1;
    request.bearer_token = "tok";
    const auto answer = http_request(request);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(server_.requests().back().path, "/final");
    EXPECT_EQ(server_.requests().back().header("Authorization"), "Bearer tok");
  }
  for (const char* path : {"/to-localhost", "/via-localhost"}) {
    SCOPED_TRACE(std::string(path) + ": another host, and whatever follows it, goes without the token");
    HttpRequest request = get(server_.url(path));
    request.max_redirects = 2;
    request.bearer_token = "tok";
    const auto answer = http_request(request);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->status, 200);
    const auto seen = server_.requests();
    EXPECT_EQ(seen.back().path, "/final");
    EXPECT_EQ(seen.back().header("Authorization"), std::nullopt);
    EXPECT_EQ(seen.back().header("Host"),
              path == std::string("/to-localhost") ? "localhost:" + port : "127.0.0.1:" + port);
  }
  {
    SCOPED_TRACE("303 after POST is a GET without the body; 307 keeps both");
    HttpRequest request = get(server_.url("/see-other"));
    request.method = "POST";
    request.body = "form";
    request.max_redirects = 1;
    auto answer = http_request(request);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(server_.requests().back().method, "GET");
    EXPECT_EQ(server_.requests().back().body, "");
    request.url = server_.url("/temporary");
    answer = http_request(request);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(server_.requests().back().method, "POST");
    EXPECT_EQ(answer->body, "form");
  }

  const size_t before = server_.requests().size();
  struct Case {
    const char* path;
    int max_redirects;
    std::vector<std::string> hosts;
    Kind kind;
    const char* text;
  };
  const Case refused[] = {
      {"/to-file", 5, {}, Kind::kRefusedUrl, "refused redirect: only http and https are allowed, not file"},
      {"/to-localhost", 5, {"127.0.0.1"}, Kind::kRefusedUrl, "refused redirect: host localhost is not allowed"},
      {"/loop", 3, {}, Kind::kOther, "more than 3 redirects"},
  };
  size_t expected_requests = before;
  for (const Case& c : refused) {
    SCOPED_TRACE(c.path);
    HttpRequest request = get(server_.url(c.path));
    request.max_redirects = c.max_redirects;
    request.allowed_hosts = c.hosts;
    const auto answer = http_request(request);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, c.kind);
    EXPECT_EQ(answer.error().message, c.text);
    expected_requests += c.kind == Kind::kOther ? c.max_redirects + 1 : 1;  // the refused target gets nothing
  }
  EXPECT_EQ(server_.requests().size(), expected_requests);
}

class HttpFileTest : public HttpTest {
 protected:
  // Files in the folder other than the ones a test made: a leftover temporary shows up here.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) found.push_back(entry.path().filename());
    std::sort(found.begin(), found.end());
    return found;
  }

  TempDir dir_;
};

TEST_F(HttpFileTest, UploadsAPartOfAFileWithItsLength) {
  server_.on("PUT", "/put", echo);
  const std::filesystem::path file = dir_.path() / "data.bin";
  std::string big(2 * 1024 * 1024 + 3, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  vz::test::write_text(file, big);

  struct Case {
    std::uint64_t offset, length;
  };
  for (const Case c : {Case{0, big.size()}, Case{3, 5}, Case{big.size(), 0}}) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
    HttpRequest request = get(server_.url("/put"));
    request.method = "PUT";
    request.upload_file = UploadFile{file, c.offset, c.length};
    request.body = "ignored when a file is given";
    const auto answer = http_request(request);
    ASSERT_TRUE(answer) << answer.error().message;
    const auto seen = server_.requests().back();
    EXPECT_EQ(seen.body, big.substr(c.offset, c.length));
    EXPECT_EQ(seen.header("Content-Length"), std::to_string(c.length));
    EXPECT_EQ(seen.header("Expect"), std::nullopt);
    EXPECT_EQ(seen.header("Content-Type"), std::nullopt);
  }

  const size_t before = server_.requests().size();
  struct Bad {
    UploadFile file;
    const char* text;
  };
  const Bad bad[] = {
      {{file, big.size() - 2, 4}, "ended 2 bytes early"},
      {{dir_.path() / "missing.bin", 0, 1}, "missing.bin: No such file or directory"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.text);
    HttpRequest request = get(server_.url("/put"));
    request.method = "PUT";
    request.upload_file = b.file;
    const auto answer = http_request(request);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, Kind::kIo);
    EXPECT_TRUE(contains(answer.error().message, b.text)) << answer.error().message;
  }
  // The short file's request went out (its length was announced) but never completed.
  EXPECT_LE(server_.requests().size(), before + 1);
}

TEST_F(HttpFileTest, DownloadIsSavedOnlyWhenItsDigestMatches) {
  const std::string body(300'000, 'm');
  const std::string digest = sha256_hex(body);
  server_.on("GET", "/model.bin", [&body](const httplib::Request&, httplib::Response& response) {
    response.set_content(body, "application/octet-stream");
  });
  const std::filesystem::path target = dir_.path() / "model.bin";
  vz::test::write_text(target, "old model");

  {
    SCOPED_TRACE("mismatch: the old file stays");
    const std::string wrong(64, 'A');
    const auto result = download_to_file(get(server_.url("/model.bin")), target, wrong);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, Kind::kChecksum);
    EXPECT_EQ(result.error().message, "sha256 " + digest + ", expected " + std::string(64, 'a'));
    EXPECT_EQ(vz::test::read_text(target), "old model");
    EXPECT_EQ(names(), std::vector<std::string>{"model.bin"});
  }
  {
    SCOPED_TRACE("match, given in upper case");
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    std::uint64_t last_received = 0;
    std::optional<std::uint64_t> last_total;
    const auto result = download_to_file(get(server_.url("/model.bin")), target, upper,
                                         [&](std::uint64_t received, std::optional<std::uint64_t> total) {
                                           EXPECT_GT(received, last_received);
                                           last_received = received;
                                           last_total = total;
                                         });
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_TRUE(result->saved);
    EXPECT_EQ(result->bytes, body.size());
    EXPECT_EQ(result->sha256, digest);
    EXPECT_EQ(vz::test::read_text(target), body);
    EXPECT_EQ(last_received, body.size());
    EXPECT_EQ(last_total, body.size());
    EXPECT_EQ(names(), std::vector<std::string>{"model.bin"});
  }
  {
    SCOPED_TRACE("no digest asked for");
    const auto result = download_to_file(get(server_.url("/model.bin")), dir_.path() / "copy.bin");
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->sha256, digest);
    EXPECT_EQ(vz::test::read_text(dir_.path() / "copy.bin"), body);
  }
}

TEST_F(HttpFileTest, FailedDownloadsLeaveTheTargetAndNoTemporaryFile) {
  server_.on("GET", "/model.bin", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string(5000, 'n'), "application/octet-stream");
  });
  server_.on("GET", "/gone", [](const httplib::Request&, httplib::Response& response) {
    response.status = 410;
    response.set_content("gone for good", "text/plain");
  });
  const std::filesystem::path target = dir_.path() / "model.bin";
  vz::test::write_text(target, "old model");

  {
    SCOPED_TRACE("non-2xx answer");
    const auto result = download_to_file(get(server_.url("/gone")), target);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_FALSE(result->saved);
    EXPECT_EQ(result->response.status, 410);
    EXPECT_EQ(result->response.body, "gone for good");
  }
  {
    SCOPED_TRACE("past the cap");
    HttpRequest request = get(server_.url("/model.bin"));
    request.max_body_bytes = 4999;
    const auto result = download_to_file(request, target);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, Kind::kTooLarge);
  }
  {
    SCOPED_TRACE("bad expected digest: refused before asking");
    const size_t before = server_.requests().size();
    const auto result = download_to_file(get(server_.url("/model.bin")), target, "abc");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "expected sha256 is not 64 hex digits");
    EXPECT_EQ(server_.requests().size(), before);
  }
  EXPECT_EQ(vz::test::read_text(target), "old model");
  EXPECT_EQ(names(), std::vector<std::string>{"model.bin"});

  {
    SCOPED_TRACE("a folder where the file should go");
    const std::filesystem::path folder = dir_.path() / "folder.bin";
    std::filesystem::create_directory(folder);
    const auto result = download_to_file(get(server_.url("/model.bin")), folder);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, Kind::kIo);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(names(), (std::vector<std::string>{"folder.bin", "model.bin"}));
  }
  {
    SCOPED_TRACE("missing folder: fails before asking");
    const size_t before = server_.requests().size();
    const auto result = download_to_file(get(server_.url("/model.bin")), dir_.path() / "no" / "model.bin");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, Kind::kIo);
    EXPECT_EQ(server_.requests().size(), before);
  }
}
