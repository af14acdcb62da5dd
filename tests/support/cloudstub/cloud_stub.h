#pragma once
// A stand-in for the cloud service in tests: an API host and a storage host, both on 127.0.0.1,
// with a small state of their own. Every route can be told to give canned answers first, and
// both hosts log every request. RawResponder answers with bytes no HTTP library would send.
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "vz/test/stub_server.h"

namespace vz::test {

// One canned answer.
struct Canned {
  int status = 200;
  std::string body = {};
  std::string content_type = "application/json";
  httplib::Headers headers = {};
  std::chrono::milliseconds delay{0};    // before the headers go out
  bool hold_headers = false;             // the headers wait for release()
  bool stall_after = false;              // the body goes out, then nothing more until release()
  std::chrono::milliseconds trickle{0};  // the body goes out one byte per this interval
  bool chunked = false;                  // sent chunked: no length, and no Range handling
};

class CloudStub {
 public:
  CloudStub();
  // The servers' handlers read the state below, which goes before the servers would: they stop first.
  ~CloudStub();
  CloudStub(const CloudStub&) = delete;
  CloudStub& operator=(const CloudStub&) = delete;

  StubServer api;
  StubServer storage;

  std::string base_url() const { return api.url(""); }

  // The next request of `method` whose path (without query) is `path` on that host gets `answer`,
  // before any route's own handling.
  void queue(StubServer& host, std::string method, std::string path, Canned answer);
  void queue_api(std::string method, std::string path, Canned answer) {
    queue(api, std::move(method), std::move(path), std::move(answer));
  }

  // The service's state; tests change it freely (under `mutex`).
  std::mutex mutex;
  std::string code = "000000";
  std::string token = "token-1";
  std::string user_id = "user-1";
  nlohmann::ordered_json account = {{"email", "me@example.com"}, {"born", nullptr}, {"required", false}};
  std::map<std::string, nlohmann::ordered_json> jobs;  // by id
  std::optional<std::string> current_job;              // an id in `jobs`
  std::optional<std::string> current_look_job;
  int next_upload = 1;
  // POST /v1/uploads answers links for the request's "files" and, for those larger than this, one
  // link per piece of this size ("<path>.<n>").
  std::uint64_t part_bytes = 1048576;
  std::map<std::string, std::string> stored;                         // storage: PUT bodies by path
  std::map<std::string, std::string> files;                          // storage: served under /files/<name>
  nlohmann::ordered_json moments = nlohmann::ordered_json::array();  // GET /v1/moments answers them all
  // GET /v1/models/latest describes `model`; with "?kind=look" `look_model`; with "?kind=look&job_id=<id>"
  // job_models[id]. The description is made from the true files[file]; 404 when there is none.
  struct Model {
    std::string version;
    std::string file;  // a name in `files`
    std::optional<nlohmann::ordered_json> look = std::nullopt;
  };
  Model model{"7", "model.onnx"};
  Model look_model{"1", "look.onnx", nlohmann::ordered_json{{"id", "look-1"}}};
  std::map<std::string, Model> job_models;
  // A file served unlike its description: one byte longer, one byte shorter, or its last byte changed.
  enum class BodyFault { longer, shorter, wrong_digest };
  std::map<std::string, BodyFault> body_faults;  // by name in `files`

  // Look and hair requests answer new job ids "look-job-N" and "hair-job-N"; GET /v1/needs answers
  // `needs`; DELETE /v1/me/looks/<id> forgets any look; the AI posts answer {"echo": <body>};
  // GET /v1/voices/list answers `voices`.
  int next_job = 1;
  nlohmann::ordered_json needs = {{"ready", true}, {"short", nlohmann::ordered_json::array()}};
  nlohmann::ordered_json voices = {{"voices", nlohmann::ordered_json::array()}};
  // GET /v1/voices/<id> answers voice_jobs[id] (404 when there is none); GET /app/<key> (no
  // sign-in needed) answers app_files[key].
  std::map<std::string, nlohmann::ordered_json> voice_jobs;
  std::map<std::string, std::string> app_files;

  // POST /v1/ai/look answers a chat completion of `coach_content` when it is set (else it echoes).
  std::optional<std::string> coach_content;
  double coach_cost = 0.002;
  std::string coach_model = "stub-model";

  // POST /v1/ai/picture answers the picture "picture:<kind>:<desc>" (its request's members) as
  // Base64 data, or 400 with "no <desc>" for a desc in `refused_descs`, when `draw` is set.
  bool draw = false;
  std::set<std::string> refused_descs;

  // Requests that arrived at the API host with this method and path.
  std::vector<StubRequest> api_requests(const std::string& method, const std::string& path) const;

 private:
  struct Queued {
    std::string method;
    std::string path;
    Canned answer;
  };
  bool serve_queued(StubServer& host, const httplib::Request& request, httplib::Response& response);
  void route(StubServer& host, const std::string& method, const std::string& pattern, StubServer::Handler handler);
  bool authorised(const httplib::Request& request);
  void install_api();
  void install_storage();

  std::mutex queue_mutex_;
  std::map<const StubServer*, std::deque<Queued>> queued_;
};

// The body of a chat completion whose message content is `content`.
std::string chat_completion(const std::string& content, double cost = 0.002, const std::string& model = "stub-model");

// Serves `canned` on a response: status, headers, body, and the delay, hold, stall and trickle.
void serve_canned(StubServer& host, const Canned& canned, httplib::Response& response);

// A listener on 127.0.0.1 that reads each request's head and answers with `reply` exactly as given,
// then closes the connection (or, with `hold`, keeps it open and silent until destroyed).
class RawResponder {
 public:
  RawResponder(std::string reply, bool hold = false);
  ~RawResponder();
  RawResponder(const RawResponder&) = delete;
  RawResponder& operator=(const RawResponder&) = delete;
  std::string url(std::string_view path) const;
  int connections() const { return connections_.load(); }

 private:
  void serve();
  std::string reply_;
  bool hold_;
  int listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace vz::test
