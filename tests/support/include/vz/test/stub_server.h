#pragma once
// A stub HTTP server for tests: on 127.0.0.1, on a port the system picks, answering on its own
// threads from the moment the constructor returns until the destructor. Tests register handlers
// and afterwards read which requests arrived.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vz::test {

// A request as the server received it.
struct StubRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // path and query as sent
  httplib::Headers headers;
  std::string body;

  // The first header with this name (any case), if there was one.
  std::optional<std::string> header(const std::string& name) const;
};

class StubServer {
 public:
  // Runs on one of the server's threads; may block (see wait_for_release).
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  enum class Scheme {
    http,
    https_self_signed,  // TLS with a certificate made for this server, which no one trusts
  };

  explicit StubServer(Scheme scheme = Scheme::http);  // throws std::runtime_error when it can't listen
  ~StubServer();                                      // stop()
  StubServer(const StubServer&) = delete;
  StubServer& operator=(const StubServer&) = delete;

  // Answers `method` requests whose path fully matches `path_pattern` (ECMAScript regex; its
  // groups are in the handler's request.matches). When several routes match, the one registered
  // last answers. Unmatched requests get 404 "no route". Safe while the server runs.
  void on(std::string method, std::string path_pattern, Handler handler);

  // Releases waiting handlers, then stops the server and waits for every handler to return. Once
  // is enough; later calls do nothing.
  void stop();

  int port() const { return port_; }
  // "http://127.0.0.1:<port><path>" (https:// for the TLS server)
  std::string url(std::string_view path) const;

  // The TLS server's certificate as PEM (empty for plain http), for a client that trusts it.
  const std::string& certificate_pem() const { return certificate_pem_; }

  // Every request received so far, in arrival order (recorded before its handler runs).
  std::vector<StubRequest> requests() const;

  // For handlers that must hold their answer back: blocks until release() is called (by the test
  // or the destructor) or `bound` has passed. Returns true when released.
  bool wait_for_release(std::chrono::milliseconds bound = std::chrono::seconds(10));
  void release();

 private:
  struct Route {
    std::string method;
    std::regex pattern;
    Handler handler;
  };
  void dispatch(const httplib::Request& request, httplib::Response& response);

  std::string certificate_pem_;  // before server_, which is made with it
  std::unique_ptr<httplib::Server> server_;
  Scheme scheme_;
  int port_ = 0;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable released_changed_;
  bool released_ = false;
  std::vector<Route> routes_;
  std::vector<StubRequest> requests_;
};

}  // namespace vz::test
