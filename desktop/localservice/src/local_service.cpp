#include "vz/localservice/local_service.h"

#include <atomic>
#include <charconv>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include <httplib.h>

#include "accounts.h"
#include "presign.h"
#include "service_log.h"
#include "uploads.h"
#include "vz/core/atomic_write.h"
#include "vz/core/part_file.h"
#include "vz/core/random.h"
#include "vz/core/thread.h"
#include "vz/localservice/answers.h"

namespace vz::localservice {
namespace {

using httplib::Request;
using httplib::Response;
using vz::core::Json;
namespace fs = std::filesystem;

// JSON bodies larger than this are refused before they are read.
constexpr std::uint64_t kMaxJsonBytes = 1 << 20;
constexpr std::size_t kMaxEmailBytes = 254;
constexpr std::string_view kUnavailable = "not available on the local service";

std::time_t now() { return std::time(nullptr); }

// The secret that signs storage links: made on the first start, kept in the state folder.
std::expected<std::string, std::string> link_secret(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string secret;
  if (in && std::getline(in, secret) && secret.size() == 64) return secret;
  secret = vz::core::random_hex(32);
  auto written = vz::core::write_atomic(file, secret, 0600, true);
  if (!written) return std::unexpected("can't write " + file.string() + ": " + written.error().message());
  return secret;
}

Json body_of(const Request& request) { return Json::parse(request.body, nullptr, false); }

std::string text_member(const Json& body, const char* key) {
  auto found = body.is_object() ? body.find(key) : body.end();
  return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// An address fit to be an account's name and a log line's part: an "@" between something, no
// control characters, not over-long.
bool is_email(const std::string& email) {
  const auto at = email.find('@');
  if (email.size() > kMaxEmailBytes || at == std::string::npos || at == 0 || at + 1 == email.size()) return false;
  return std::none_of(email.begin(), email.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

std::optional<std::uint64_t> content_length(const Request& request) {
  if (!request.has_header("Content-Length")) return std::nullopt;
  const std::string text = request.get_header_value("Content-Length");
  std::uint64_t value = 0;
  const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (fault != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

struct LocalService::State {
  explicit State(const LocalServiceOptions& options)
      : log(options.state_dir / "service.log"),
        accounts(options.state_dir / "accounts.json", log),
        uploads(options.state_dir / "uploads", log) {}

  ServiceLog log;
  AccountBook accounts;
  UploadStore uploads;
  std::optional<Presigner> presigner;
  httplib::Server api;
  httplib::Server storage;
  int api_port = 0;
  int storage_port = 0;
  std::jthread api_thread;
  std::jthread storage_thread;
  std::atomic<bool> stopped{false};

  std::optional<Account> caller(const Request& request) {
    const std::string header = request.get_header_value("Authorization");
    constexpr std::string_view kBearer = "Bearer ";
    if (!header.starts_with(kBearer)) return std::nullopt;
    return accounts.by_token(header.substr(kBearer.size()));
  }

  // The signed-in caller, or none after answering 401.
  std::optional<Account> signed_in(const Request& request, Response& response) {
    auto account = caller(request);
    if (!account) json_answer(response, {{"detail", "not signed in"}}, 401);
    return account;
  }

  void install_logging(httplib::Server& server) {
    server.set_logger([this](const Request& request, const Response& response) {
      log.line(request.method + " " + request.path + " " + std::to_string(response.status));
    });
    // JSON bodies are small: a large one is refused before it is read. Only storage PUTs stream.
    server.set_pre_routing_handler([](const Request& request, Response& response) {
      if (request.method == "PUT") return httplib::Server::HandlerResponse::Unhandled;
      const auto length = content_length(request);
      if (length && *length > kMaxJsonBytes) {
        json_answer(response, {{"detail", "request too large"}}, 413);
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });
  }

  void install_sign_in();
  void install_account();
  void install_minimal();
  void install_uploads();
  void install_unavailable();
  void install_storage();
};

void LocalService::State::install_sign_in() {
  api.Post("/api/auth/email-otp/send-verification-otp", [this](const Request& request, Response& response) {
    const std::string email = AccountBook::key_of(text_member(body_of(request), "email"));
    if (!is_email(email)) return json_answer(response, {{"code", "INVALID_EMAIL"}, {"message", "Invalid email"}}, 400);
    const std::string code = accounts.new_code(email, now());
    log.shown_line("code for " + email + ": " + code);
    json_answer(response, {{"success", true}});
  });
  api.Post("/api/auth/sign-in/email-otp", [this](const Request& request, Response& response) {
    const Json body = body_of(request);
    auto signed_in = accounts.sign_in(text_member(body, "email"), text_member(body, "otp"), now());
    if (signed_in) return json_answer(response, sign_in_answer(signed_in->token, signed_in->user_id, signed_in->email));
    switch (signed_in.error()) {
      case CodeFault::kWrong: return json_answer(response, {{"code", "INVALID_OTP"}, {"message", "Invalid OTP"}}, 400);
      case CodeFault::kExpired:
        return json_answer(response, {{"code", "OTP_EXPIRED"}, {"message", "OTP expired"}}, 400);
      case CodeFault::kTooManyTries:
        return json_answer(response, {{"code", "TOO_MANY_ATTEMPTS"}, {"message", "Too many attempts"}}, 403);
      case CodeFault::kNotSaved: return json_answer(response, {{"detail", "can't save the account"}}, 500);
    }
  });
  api.Post("/api/auth/sign-out", [this](const Request& request, Response& response) {
    const std::string header = request.get_header_value("Authorization");
    if (header.starts_with("Bearer ")) accounts.sign_out(header.substr(7));
    json_answer(response, {{"success", true}});
  });
}

void LocalService::State::install_account() {
  api.Get("/v1/account", [this](const Request& request, Response& response) {
    auto account = signed_in(request, response);
    if (!account) return;
    json_answer(response, {{"email", account->email}, {"born", account->born}, {"required", account->born.is_null()}});
  });
  api.Post("/v1/account/born", [this](const Request& request, Response& response) {
    auto account = signed_in(request, response);
    if (!account) return;
    const std::string born = text_member(body_of(request), "born");
    if (!is_birth_date(born, now())) {
      response.status = 422;
      response.set_content("not a date", "text/plain");
      return;
    }
    if (!accounts.set_born(account->user_id, born))
      return json_answer(response, {{"detail", "can't save the date"}}, 500);
    json_answer(response, {{"ok", true}});
  });
}

void LocalService::State::install_minimal() {
  // Nothing recorded reaches a service that makes nothing of it: coverage and moments are empty,
  // nothing more is needed, calls and deletions of places and looks are taken as done.
  auto answer = [this](const Json& body) {
    return [this, body](const Request& request, Response& response) {
      if (signed_in(request, response)) json_answer(response, body);
    };
  };
  api.Get("/v1/coverage", answer(Json::object()));
  api.Get("/v1/needs", answer({{"ready", true}, {"short", Json::array()}}));
  api.Get("/v1/moments", answer({{"moments", Json::array()}}));
  api.Get("/v1/voices/list", answer({{"voices", Json::array()}}));
  api.Post("/v1/calls", answer({{"ok", true}}));
  api.Delete("/v1/me/places/(.+)", answer({{"ok", true}}));
  api.Delete("/v1/me/looks/(.+)", answer({{"ok", true}}));
  // No job and no model is ever made here.
  auto none = [this](const char* detail) {
    return [this, detail](const Request& request, Response& response) {
      if (signed_in(request, response)) json_answer(response, {{"detail", detail}}, 404);
    };
  };
  api.Get("/v1/jobs/current", none("no job"));
  api.Get("/v1/jobs/(.+)", none("no such job"));
  api.Post("/v1/jobs/(.+)/(cancel|reference)", none("no such job"));
  api.Get("/v1/models/latest", none("no model"));
  api.Get("/app/(.+)", [](const Request&, Response& response) {
    json_answer(response, {{"detail", "no such file"}}, 404);
  });
}

void LocalService::State::install_uploads() {
  api.Post("/v1/uploads", [this](const Request& request, Response& response) {
    auto account = signed_in(request, response);
    if (!account) return;
    const Json body = body_of(request);
    if (!body.is_object()) return json_answer(response, {{"detail", "the request is no JSON object"}}, 422);
    auto link = [this](const std::string& id, std::size_t index) {
      const std::string path = "/put/" + id + "/" + std::to_string(index);
      return "http://127.0.0.1:" + std::to_string(storage_port) + path + "?" + presigner->query(path, now());
    };
    auto slot = uploads.open(account->user_id, body, link);
    if (!slot) return json_answer(response, {{"detail", "can't save the upload"}}, 500);
    json_answer(response, *slot);
  });
  api.Post("/v1/uploads/([^/]+)/done", [this](const Request& request, Response& response) {
    auto account = signed_in(request, response);
    if (!account) return;
    switch (uploads.close(account->user_id, request.matches[1])) {
      case UploadStore::Closed::kClosed: return json_answer(response, {{"ok", true}});
      case UploadStore::Closed::kNoSuchUpload: return json_answer(response, {{"detail", "no such upload"}}, 404);
      case UploadStore::Closed::kNotSaved: return json_answer(response, {{"detail", "can't save the upload"}}, 500);
    }
  });
  api.Delete("/v1/me/recordings", [this](const Request& request, Response& response) {
    auto account = signed_in(request, response);
    if (!account) return;
    if (!uploads.remove_all(account->user_id)) return json_answer(response, {{"detail", "can't remove them all"}}, 500);
    json_answer(response, {{"ok", true}});
  });
}

void LocalService::State::install_unavailable() {
  auto unavailable = [this](const Request& request, Response& response) {
    if (signed_in(request, response)) json_answer(response, {{"detail", kUnavailable}}, 503);
  };
  // The coach and the pictures are switched off here for good: the service's word "off" says so in
  // the form the app reads as a refusal that stays (it shows "Describing isn't available on this service."
  // and asks no more); the reason goes with it.
  auto switched_off = [this](const Request& request, Response& response) {
    if (signed_in(request, response)) json_answer(response, {{"error", "off"}, {"detail", kUnavailable}}, 503);
  };
  api.Post("/v1/looks", unavailable);
  api.Post("/v1/onboard", unavailable);
  api.Post("/v1/ai/look", switched_off);
  api.Post("/v1/ai/picture", switched_off);
  api.Get("/v1/voices/.+", unavailable);
  api.Post("/v1/voices.*", unavailable);
  api.Delete("/v1/voices/.+", unavailable);
}

void LocalService::State::install_storage() {
  storage.Put("/put/([^/]+)/([0-9]{1,6})",
              [this](const Request& request, Response& response, const httplib::ContentReader& read) {
                const std::string path = request.path;
                const bool signed_link = presigner->admits(path, request.get_param_value("X-Amz-Date"),
                                                           request.get_param_value("X-Amz-Expires"),
                                                           request.get_param_value("X-Amz-Signature"), now());
                if (!signed_link) return json_answer(response, {{"detail", "the link isn't valid (any more)"}}, 403);
                auto target = uploads.target(request.matches[1], std::stoul(request.matches[2]));
                if (!target) return json_answer(response, {{"detail", "no such upload"}}, 404);
                const auto length = content_length(request);
                if (length && *length > target->max_bytes) return json_answer(response, {{"detail", "too large"}}, 413);
                vz::core::PartFile part(target->file);
                if (!part.is_open()) return json_answer(response, {{"detail", "can't store it"}}, 500);
                std::uint64_t received = 0;
                std::expected<void, vz::core::Error> wrote;
                const bool whole = read([&](const char* data, std::size_t size) {
                  received += size;
                  if (received > target->max_bytes) return false;
                  wrote = part.write_all(std::string_view(data, size));
                  return wrote.has_value();
                });
                if (received > target->max_bytes) return json_answer(response, {{"detail", "too large"}}, 413);
                if (!wrote) log.line("storage: " + wrote.error().message);
                if (!wrote || !whole) return json_answer(response, {{"detail", "can't store it"}}, 500);
                if (auto kept = part.keep_as(target->file); !kept) {
                  log.line("storage: " + kept.error().message);
                  return json_answer(response, {{"detail", "can't store it"}}, 500);
                }
                response.status = 200;
              });
}

std::expected<std::unique_ptr<LocalService>, std::string> LocalService::start(const LocalServiceOptions& options) {
  std::error_code error;
  fs::create_directories(options.state_dir / "uploads", error);
  if (error) return std::unexpected("can't make " + (options.state_dir / "uploads").string() + ": " + error.message());
  auto secret = link_secret(options.state_dir / "link-secret");
  if (!secret) return std::unexpected(secret.error());
  auto state = std::make_unique<State>(options);
  state->presigner.emplace(*secret);
  state->install_logging(state->api);
  state->install_logging(state->storage);
  state->install_sign_in();
  state->install_account();
  state->install_uploads();
  // The first route that matches answers: the voice list before the other voice routes.
  state->install_minimal();
  state->install_unavailable();
  state->install_storage();
  auto bind = [](httplib::Server& server, int port) {
    if (port == 0) return server.bind_to_any_port("127.0.0.1");
    return server.bind_to_port("127.0.0.1", port) ? port : -1;
  };
  state->api_port = bind(state->api, options.api_port);
  if (state->api_port <= 0) return std::unexpected("can't listen on 127.0.0.1:" + std::to_string(options.api_port));
  state->storage_port = bind(state->storage, options.storage_port);
  if (state->storage_port <= 0) {
    return std::unexpected("can't listen on 127.0.0.1:" + std::to_string(options.storage_port));
  }
  State* running = state.get();
  state->api_thread =
      vz::core::start_named_thread("vz-local-api", [running](std::stop_token) { running->api.listen_after_bind(); });
  state->storage_thread = vz::core::start_named_thread(
      "vz-local-store", [running](std::stop_token) { running->storage.listen_after_bind(); });
  return std::unique_ptr<LocalService>(new LocalService(std::move(state)));
}

LocalService::LocalService(std::unique_ptr<State> state) : state_(std::move(state)) {}

LocalService::~LocalService() { stop(); }

void LocalService::stop() {
  if (state_->stopped.exchange(true)) return;
  // stop() before the loop has begun would be missed: wait until both accept.
  for (httplib::Server* server : {&state_->api, &state_->storage}) {
    while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server->stop();
  }
  if (state_->api_thread.joinable()) state_->api_thread.join();
  if (state_->storage_thread.joinable()) state_->storage_thread.join();
}

std::string LocalService::api_origin() const { return "http://127.0.0.1:" + std::to_string(state_->api_port); }
std::string LocalService::storage_origin() const { return "http://127.0.0.1:" + std::to_string(state_->storage_port); }

}  // namespace vz::localservice
