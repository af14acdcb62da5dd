#include "cloud_stub.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "vz/core/base64.h"
#include "vz/core/hash.h"
#include "vz/localservice/answers.h"

namespace vz::test {

namespace {

using Json = nlohmann::ordered_json;
using vz::localservice::json_answer;

// The file of that name, or none after answering 404.
const std::string* served_file(const std::map<std::string, std::string>& files, const std::string& name,
                               httplib::Response& response) {
  auto it = files.find(name);
  if (it != files.end()) return &it->second;
  response.status = 404;
  response.set_content("no such file", "text/plain");
  return nullptr;
}

}  // namespace

std::string chat_completion(const std::string& content, double cost, const std::string& model) {
  nlohmann::ordered_json body = {{"model", model},
                                 {"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}},
                                 {"usage", {{"cost", cost}}}};
  return body.dump();
}

void serve_canned(StubServer& host, const Canned& canned, httplib::Response& response) {
  if (canned.delay.count() > 0) std::this_thread::sleep_for(canned.delay);
  if (canned.hold_headers) host.wait_for_release(std::chrono::seconds(30));
  response.status = canned.status;
  for (const auto& [name, value] : canned.headers) response.set_header(name, value);
  if (!canned.stall_after && canned.trickle.count() == 0 && !canned.chunked) {
    response.set_content(canned.body, canned.content_type);
    return;
  }
  const std::string body = canned.body;
  const Canned shape = canned;
  response.set_chunked_content_provider(canned.content_type,
                                        [&host, body, shape](size_t offset, httplib::DataSink& sink) {
                                          if (offset < body.size()) {
                                            if (shape.trickle.count() > 0) {
                                              std::this_thread::sleep_for(shape.trickle);
                                              return sink.write(body.data() + offset, 1);
                                            }
                                            return sink.write(body.data() + offset, body.size() - offset);
                                          }
                                          if (shape.stall_after) host.wait_for_release(std::chrono::seconds(30));
                                          sink.done();
                                          return true;
                                        });
}

CloudStub::~CloudStub() {
  api.stop();
  storage.stop();
}

CloudStub::CloudStub() {
  // Lowest priority: anything only queued answers, else 404 "no route".
  for (StubServer* host : {&api, &storage}) {
    for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
      route(*host, method, ".*", [](const httplib::Request&, httplib::Response& response) {
        response.status = 404;
        response.set_content("no route", "text/plain");
      });
    }
  }
  install_api();
  install_storage();
}

void CloudStub::queue(StubServer& host, std::string method, std::string path, Canned answer) {
  std::lock_guard lock(queue_mutex_);
  queued_[&host].push_back({std::move(method), std::move(path), std::move(answer)});
}

bool CloudStub::serve_queued(StubServer& host, const httplib::Request& request, httplib::Response& response) {
  std::optional<Canned> canned;
  {
    std::lock_guard lock(queue_mutex_);
    auto& list = queued_[&host];
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->method == request.method && it->path == request.path) {
        canned = std::move(it->answer);
        list.erase(it);
        break;
      }
    }
  }
  if (!canned) return false;
  serve_canned(host, *canned, response);
  return true;
}

void CloudStub::route(StubServer& host, const std::string& method, const std::string& pattern,
                      StubServer::Handler handler) {
  host.on(method, pattern, [this, &host, handler](const httplib::Request& request, httplib::Response& response) {
    if (!serve_queued(host, request, response)) handler(request, response);
  });
}

bool CloudStub::authorised(const httplib::Request& request) {
  std::lock_guard lock(mutex);
  return request.get_header_value("Authorization") == "Bearer " + token;
}

std::vector<StubRequest> CloudStub::api_requests(const std::string& method, const std::string& path) const {
  std::vector<StubRequest> found;
  for (StubRequest& request : api.requests()) {
    if (request.method == method && request.path == path) found.push_back(std::move(request));
  }
  return found;
}

void CloudStub::install_api() {
  auto unauthorised = [](httplib::Response& response) { json_answer(response, {{"detail", "not signed in"}}, 401); };

  route(api, "POST", "/api/auth/email-otp/send-verification-otp",
        [](const httplib::Request&, httplib::Response& response) {
          json_answer(response, {{"ok", true}});
        });
  route(api, "POST", "/api/auth/sign-in/email-otp",
        [this](const httplib::Request& request, httplib::Response& response) {
          auto body = Json::parse(request.body, nullptr, false);
          std::lock_guard lock(mutex);
          if (!body.is_object() || body.value("otp", "") != code) {
            json_answer(response, {{"code", "INVALID_OTP"}, {"message", "Invalid OTP"}}, 400);
            return;
          }
          json_answer(response, vz::localservice::sign_in_answer(token, user_id, body.value("email", "")));
        });
  route(api, "POST", "/api/auth/sign-out", [](const httplib::Request&, httplib::Response& response) {
    json_answer(response, {{"ok", true}});
  });
  route(api, "GET", "/v1/account", [this, unauthorised](const httplib::Request& request, httplib::Response& response) {
    if (!authorised(request)) return unauthorised(response);
    std::lock_guard lock(mutex);
    json_answer(response, account);
  });
  route(api, "POST", "/v1/account/born",
        [this, unauthorised](const httplib::Request& request, httplib::Response& response) {
          if (!authorised(request)) return unauthorised(response);
          auto body = Json::parse(request.body, nullptr, false);
          std::lock_guard lock(mutex);
          account["born"] = body.is_object() ? body.value("born", Json()) : Json();
          account["required"] = false;
          json_answer(response, {{"ok", true}});
        });
  route(api, "POST", "/v1/calls", [this, unauthorised](const httplib::Request& request, httplib::Response& response) {
    if (!authorised(request)) return unauthorised(response);
    json_answer(response, {{"ok", true}});
  });
  route(api, "POST", "/v1/uploads", [this, unauthorised](const httplib::Request& request, httplib::Response& response) {
    if (!authorised(request)) return unauthorised(response);
    std::lock_guard lock(mutex);
    const std::string id = "up-" + std::to_string(next_upload++);
    // Every listed file gets its link, and so do the pieces of those larger than part_bytes; the
    // video's two fixed piece links come first.
    Json put_parts = {{"video.mp4", {storage.url("/put/" + id + "/p0"), storage.url("/put/" + id + "/p1")}}};
    auto link = [&](const std::string& name, std::uint64_t) { return storage.url("/put/" + id + "/" + name); };
    json_answer(response, vz::localservice::upload_slot_answer(id, Json::parse(request.body, nullptr, false),
                                                               part_bytes, link, std::move(put_parts)));
  });
  route(api, "POST", "/v1/uploads/(.+)/done",
        [this, unauthorised](const httplib::Request& request, httplib::Response& response) {
          if (!authorised(request)) return unauthorised(response);
          json_answer(response, {{"ok", true}});
        });
  route(api, "DELETE", "/v1/me/recordings",
        [this, unauthorised](const httplib::Request& request, httplib::Response& response) {
          if (!authorised(request)) return unauthorised(response);
          json_answer(response, {{"ok", true}});
        });
  route(api, "DELETE", "/v1/me/places/(.+)",
        [this, unauthorised](const httplib::Request& request, httplib::Response& response) {
          if (!authorised(request)) return unauthorised(response);
          json_answer(response, {{"ok", true}});
        });
  route(api, "GET", "/v1/moments", [this, unauthorised](const httplib::Request& request, httplib::Response& response) {
    if (!authorised(request)) return unauthorised(response);
    std::lock_guard lock(mutex);
    json_answer(response, {{"moments", moments}});
  });
  route(api, "GET", "/v1/jobs/(.+)",
        [this, unauthorised](const httplib::Request& request, httplib::Response& response) {
          if (!authorised(request)) return unauthorised(response);
          std::lock_guard lock(mutex);
          auto it = jobs.find(request.matches[1]);
          if (it == jobs.end()) return json_answer(response, {{"detail", "no such job"}}, 404);
          json_answer(response, it->second);
        });
  // Registered after the route above, so that it answers for "current".
  route(api, "GET", "/v1/jobs/current",
        [this, unauthorised](const httplib::Request& request, httplib::Response& response) {
          if (!authorised(request)) return unauthorised(response);
          std::lock_guard lock(mutex);
          const auto& which = request.get_param_value("kind") == "look" ? current_look_job : current_job;
          if (!which || !jobs.contains(*which)) return json_answer(response, {{"detail", "no job"}}, 404);
          json_answer(response, jobs[*which]);
        });
  for (const char* action : {"cancel", "reference"}) {
    route(api, "POST", std::string("/v1/jobs/(.+)/") + action,
          [this, unauthorised](const httplib::Request& request, httplib::Response& response) {
            if (!authorised(request)) return unauthorised(response);
            json_answer(response, {{"ok", true}});
          });
  }
  route(api, "GET", "/v1/models/latest",
        [this, unauthorised](const httplib::Request& request, httplib::Response& response) {
          if (!authorised(request)) return unauthorised(response);
          std::lock_guard lock(mutex);
          const bool look = request.get_param_value("kind") == "look";
          std::optional<Model> described = look ? look_model : model;
          if (request.has_param("job_id")) {
            auto job = job_models.find(request.get_param_value("job_id"));
            described = look && job != job_models.end() ? std::optional<Model>(job->second) : std::nullopt;
          }
          auto it = described ? files.find(described->file) : files.end();
          if (it == files.end()) return json_answer(response, {{"detail", "no model"}}, 404);
          Json body = {{"version", described->version},
                       {"url", storage.url("/files/" + described->file)},
                       {"sha256", vz::core::sha256_hex(it->second)},
                       {"bytes", it->second.size()},
                       {"created_at", "2026-01-02T03:04:05Z"}};
          if (described->look) body["look"] = *described->look;
          json_answer(response, body);
        });
  for (const char* kind : {"look", "hair"}) {
    route(api, "POST", kind == std::string("look") ? "/v1/looks" : "/v1/onboard",
          [this, unauthorised, kind](const httplib::Request& request, httplib::Response& response) {
            if (!authorised(request)) return unauthorised(response);
            std::lock_guard lock(mutex);
            json_answer(response, {{"job_id", std::string(kind) + "-job-" + std::to_string(next_job++)}});
          });
  }
  route(api, "GET", "/v1/needs", [this, unauthorised](const httplib::Request& request, httplib::Response& response) {
    if (!authorised(request)) return unauthorised(response);
    std::lock_guard lock(mutex);
    json_answer(response, needs);
  });
  route(api, "DELETE", "/v1/me/looks/(.+)",
        [this, unauthorised](const httplib::Request& request, httplib::Response& response) {
          if (!authorised(request)) return unauthorised(response);
          json_answer(response, {{"ok", true}});
        });
  for (const char* path : {"/v1/ai/look", "/v1/ai/picture"}) {
    const bool look = std::string_view(path) == "/v1/ai/look";
    route(api, "POST", path, [this, unauthorised, look](const httplib::Request& request, httplib::Response& response) {
      if (!authorised(request)) return unauthorised(response);
      {
        std::lock_guard lock(mutex);
        if (look && coach_content) {
          response.set_content(chat_completion(*coach_content, coach_cost, coach_model), "application/json");
          return;
        }
        if (!look && draw) {
          const Json body = Json::parse(request.body, nullptr, false);
          const std::string kind = body.is_object() ? body.value("kind", "") : "";
          const std::string desc = body.is_object() ? body.value("desc", "") : "";
          if (refused_descs.contains(desc)) {
            json_answer(response, {{"error", {{"message", "no " + desc}}}}, 400);
            return;
          }
          const std::string picture = "picture:" + kind + ":" + desc;
          json_answer(response,
                      {{"data",
                        {{{"b64_json", vz::core::base64_encode(
                                           {reinterpret_cast<const std::uint8_t*>(picture.data()), picture.size()})}}}},
                       {"usage", {{"cost", 0.01}}}});
          return;
        }
      }
      json_answer(response, {{"echo", Json::parse(request.body, nullptr, false)}});
    });
  }
  // Registered before the list route, which then answers for "list".
  route(api, "GET", "/v1/voices/([^/]+)",
        [this, unauthorised](const httplib::Request& request, httplib::Response& response) {
          if (!authorised(request)) return unauthorised(response);
          std::lock_guard lock(mutex);
          auto it = voice_jobs.find(request.matches[1]);
          if (it == voice_jobs.end()) return json_answer(response, {{"detail", "no such voice"}}, 404);
          json_answer(response, it->second);
        });
  // The program's public files: no sign-in.
  route(api, "GET", "/app/(.+)", [this](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex);
    if (const std::string* file = served_file(app_files, request.matches[1], response)) {
      response.set_content(*file, "application/octet-stream");
    }
  });
  route(api, "GET", "/v1/voices/list",
        [this, unauthorised](const httplib::Request& request, httplib::Response& response) {
          if (!authorised(request)) return unauthorised(response);
          std::lock_guard lock(mutex);
          json_answer(response, voices);
        });
  route(api, "POST", "/v1/echo", [this, unauthorised](const httplib::Request& request, httplib::Response& response) {
    if (!authorised(request)) return unauthorised(response);
    response.set_content(request.body, "application/json");
  });
}

void CloudStub::install_storage() {
  route(storage, "PUT", "/put/(.+)", [this](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex);
    stored[request.matches[1]] = request.body;
    response.status = 200;
  });
  route(storage, "GET", "/files/(.+)", [this](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex);
    const std::string* file = served_file(files, request.matches[1], response);
    if (!file) return;
    std::string body = *file;
    if (auto fault = body_faults.find(request.matches[1]); fault != body_faults.end()) {
      if (fault->second == BodyFault::longer) body += '!';
      if (fault->second == BodyFault::shorter && !body.empty()) body.pop_back();
      if (fault->second == BodyFault::wrong_digest && !body.empty()) body.back() ^= 1;
    }
    response.set_content(body, "application/octet-stream");  // httplib answers Range with 206
  });
  route(storage, "GET", "/redirect", [](const httplib::Request& request, httplib::Response& response) {
    response.status = 302;
    response.set_header("Location", request.get_param_value("to"));
  });
}

RawResponder::RawResponder(std::string reply, bool hold) : reply_(std::move(reply)), hold_(hold) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listen_fd_, 16) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
      ::pipe(wake_fds_) != 0) {
    throw std::runtime_error("can't listen on a loopback socket");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

RawResponder::~RawResponder() {
  const char byte = 'x';
  (void)::write(wake_fds_[1], &byte, 1);
  thread_.join();
  ::close(listen_fd_);
  ::close(wake_fds_[0]);
  ::close(wake_fds_[1]);
}

std::string RawResponder::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void RawResponder::serve() {
  std::vector<int> held;
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) break;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    // Read the request's head (its body, if any, is ignored).
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      pollfd one[2] = {{fd, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
      if (::poll(one, 2, 5000) <= 0 || one[1].revents) break;
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    std::string_view left = reply_;
    while (!left.empty()) {
      const ssize_t n = ::send(fd, left.data(), left.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      left.remove_prefix(static_cast<std::size_t>(n));
    }
    if (hold_) {
      held.push_back(fd);
    } else {
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    }
  }
  for (const int fd : held) ::close(fd);
}

}  // namespace vz::test
