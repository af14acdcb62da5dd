#pragma once
// The loopback origin of the vzframe scheme: the same requests over http://127.0.0.1:<port>.
// WebKitGTK hands a custom scheme's body to the page 8 KiB per main-loop turn, which caps the
// preview far below camera rate; an HTTP body reaches the page in far larger pieces. Only our page
// knows the per-run secret that starts every path, so no other program or page can read frames.
// Main thread only.
#include <memory>
#include <string>

#include "vz/shell/glib_main_queue.h"
#include "vz/shell/web_shell.h"

typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;
typedef struct _GHashTable GHashTable;

namespace vz::shell {

class LoopbackFrameOrigin {
 public:
  // Listens on an ephemeral loopback port and hands each request with the right secret to
  // `frames`. None when the port can't be opened (the reason is logged); the page then uses the
  // vzframe scheme itself.
  static std::unique_ptr<LoopbackFrameOrigin> start(GlibMainQueue& queue, FrameHandler frames);
  ~LoopbackFrameOrigin();
  LoopbackFrameOrigin(const LoopbackFrameOrigin&) = delete;
  LoopbackFrameOrigin& operator=(const LoopbackFrameOrigin&) = delete;

  // "http://127.0.0.1:<port>", for the page's security policy.
  const std::string& origin() const { return origin_; }
  // origin() + "/<secret>/": the page's frame addresses start with it.
  const std::string& base() const { return base_; }

 private:
  LoopbackFrameOrigin() = default;
  static void on_request(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query, void* data);

  GlibMainQueue* queue_ = nullptr;
  FrameHandler frames_;
  SoupServer* server_ = nullptr;
  std::string secret_;
  std::string origin_;
  std::string base_;
};

// True when `path` is "/" + secret + "/" + rest; `rest` then receives "/" + rest. The comparison of
// the secret takes the same time wherever the first difference is.
bool take_secret_prefix(std::string_view path, std::string_view secret, std::string& rest);

}  // namespace vz::shell
