#include "vz/test/stub_server.h"

#include <stdexcept>

namespace vz::test {

std::optional<std::string> StubRequest::header(const std::string& name) const {
  const auto found = headers.find(name);   // httplib::Headers compares names without case
  if (found == headers.end()) return std::nullopt;
  return found->second;
}

StubServer::StubServer() {
  // Every method goes through dispatch(), which reads the routes under our own lock, so routes can
  // be added while the server runs (httplib's own tables can't be).
  const auto all = [this](const httplib::Request& request, httplib::Response& response) {
    dispatch(request, response);
  };
  server_.Get(".*", all);
  server_.Post(".*", all);
  server_.Put(".*", all);
  server_.Patch(".*", all);
  server_.Delete(".*", all);
  server_.Options(".*", all);
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("stub server: can't listen on 127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // The socket already accepts connections into its backlog; wait only so that stop() in the
  // destructor can't come before the accept loop has started (it would then never end).
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

StubServer::~StubServer() {
  release();
  server_.stop();
  thread_.join();
}

void StubServer::on(std::string method, std::string path_pattern, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_.push_back({std::move(method), std::regex(path_pattern), std::move(handler)});
}

std::string StubServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<StubRequest> StubServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool StubServer::wait_for_release(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  return released_changed_.wait_for(lock, bound, [this] { return released_; });
}

void StubServer::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  released_changed_.notify_all();
}

void StubServer::dispatch(const httplib::Request& request, httplib::Response& response) {
  std::optional<Route> route;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back({request.method, request.path, request.target, request.headers, request.body});
    // httplib answers HEAD with the GET handler minus the body.
    const std::string method = request.method == "HEAD" ? "GET" : request.method;
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
      if (it->method == method && std::regex_match(request.path, it->pattern)) {
        route = *it;
        break;
      }
    }
  }
  if (!route) {
    response.status = 404;
    response.set_content("no route", "text/plain");
    return;
  }
  // The handler sees the groups of its own pattern.
  httplib::Request matched = request;
  std::regex_match(matched.path, matched.matches, route->pattern);
  route->handler(matched, response);
}

}  // namespace vz::test
