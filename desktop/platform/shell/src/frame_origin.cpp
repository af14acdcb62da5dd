#include "frame_origin.h"

#include <libsoup/soup.h>

#include "frame_request_state.h"
#include "vz/core/log.h"
#include "vz/core/random.h"

namespace vz::shell {
namespace {

constexpr const char* kGoneKey = "vz-frame-gone";

void answer_now(SoupServerMessage* message, guint status) { soup_server_message_set_status(message, status, nullptr); }

}  // namespace

bool take_secret_prefix(std::string_view path, std::string_view secret, std::string& rest) {
  if (path.size() < secret.size() + 2 || path[0] != '/' || path[secret.size() + 1] != '/') return false;
  unsigned char differ = 0;
  for (std::size_t i = 0; i < secret.size(); ++i) differ |= static_cast<unsigned char>(path[i + 1] ^ secret[i]);
  if (differ != 0) return false;
  rest.assign(path.substr(secret.size() + 1));
  return true;
}

std::unique_ptr<LoopbackFrameOrigin> LoopbackFrameOrigin::start(GlibMainQueue& queue, FrameHandler frames) {
  std::unique_ptr<LoopbackFrameOrigin> origin(new LoopbackFrameOrigin());
  origin->queue_ = &queue;
  origin->frames_ = std::move(frames);
  origin->secret_ = vz::core::random_hex(32);
  origin->server_ = soup_server_new("server-header", nullptr, nullptr);
  GError* error = nullptr;
  if (!soup_server_listen_local(origin->server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    vz::core::log_line(vz::core::kAppLog,
                       std::string("vzframe: no loopback origin: ") + (error ? error->message : "unknown"));
    if (error) g_error_free(error);
    return nullptr;
  }
  GSList* uris = soup_server_get_uris(origin->server_);
  const int port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : -1;
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  if (port <= 0) {
    vz::core::log_line(vz::core::kAppLog, "vzframe: no loopback origin: the port is unknown");
    return nullptr;
  }
  origin->origin_ = "http://127.0.0.1:" + std::to_string(port);
  origin->base_ = origin->origin_ + "/" + origin->secret_ + "/";
  soup_server_add_handler(origin->server_, nullptr,
                          reinterpret_cast<SoupServerCallback>(&LoopbackFrameOrigin::on_request), origin.get(),
                          nullptr);
  return origin;
}

LoopbackFrameOrigin::~LoopbackFrameOrigin() {
  if (!server_) return;
  soup_server_remove_handler(server_, nullptr);
  soup_server_disconnect(server_);
  g_object_unref(server_);
}

void LoopbackFrameOrigin::on_request(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, void* data) {
  auto* self = static_cast<LoopbackFrameOrigin*>(data);
  GUri* uri = soup_server_message_get_uri(message);
  const char* path = uri ? g_uri_get_path(uri) : nullptr;
  std::string rest;
  // Anything without the secret learns nothing, not even that the origin is ours.
  if (!path || !take_secret_prefix(path, self->secret_, rest)) return answer_now(message, SOUP_STATUS_NOT_FOUND);
  const char* method = soup_server_message_get_method(message);
  if (method != SOUP_METHOD_GET) return answer_now(message, SOUP_STATUS_METHOD_NOT_ALLOWED);

  auto state = std::make_shared<FrameRequest::State>();
  state->queue = self->queue_;
  state->message = SOUP_SERVER_MESSAGE(g_object_ref(message));
  state->path = std::move(rest);
  if (const char* query = g_uri_get_query(uri)) state->query = query;
  // The page may go away during a long poll: the answer then has nowhere to go.
  g_signal_connect(message, "disconnected", G_CALLBACK(+[](SoupServerMessage* gone, gpointer) {
                     g_object_set_data(G_OBJECT(gone), kGoneKey, GINT_TO_POINTER(1));
                   }),
                   nullptr);
  soup_server_message_pause(message);
  try {
    self->frames_(FrameRequest(std::move(state)));
  } catch (...) {
    vz::core::log_line(vz::core::kAppLog, "vzframe: " + vz::core::describe_exception(std::current_exception()));
  }
}

void answer_loopback(SoupServerMessage* message, int status, const std::string& content_type,
                     std::vector<std::uint8_t> body, const std::vector<std::pair<std::string, std::string>>& headers,
                     bool failed) {
  if (g_object_get_data(G_OBJECT(message), kGoneKey)) return;
  if (failed) {
    soup_server_message_set_status(message, SOUP_STATUS_INTERNAL_SERVER_ERROR, nullptr);
  } else {
    soup_server_message_set_status(message, static_cast<guint>(status), nullptr);
    SoupMessageHeaders* out = soup_server_message_get_response_headers(message);
    if (!content_type.empty()) soup_message_headers_replace(out, "Content-Type", content_type.c_str());
    for (const auto& [name, value] : headers) soup_message_headers_append(out, name.c_str(), value.c_str());
    if (status != SOUP_STATUS_NO_CONTENT)
      soup_message_headers_set_content_length(out, static_cast<goffset>(body.size()));
    if (!body.empty()) {
      auto* owned = new std::vector<std::uint8_t>(std::move(body));
      GBytes* bytes = g_bytes_new_with_free_func(
          owned->data(), owned->size(), [](gpointer kept) { delete static_cast<std::vector<std::uint8_t>*>(kept); },
          owned);
      soup_message_body_append_bytes(soup_server_message_get_response_body(message), bytes);
      g_bytes_unref(bytes);
    }
  }
  soup_server_message_unpause(message);
}

}  // namespace vz::shell
