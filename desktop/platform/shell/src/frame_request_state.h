#pragma once
// What a FrameRequest answers: a request of the vzframe scheme, or one that reached the loopback
// frame origin. Private to the shell.
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vz/shell/web_shell.h"

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _SoupServerMessage SoupServerMessage;

namespace vz::shell {

struct FrameRequest::State {
  GlibMainQueue* queue = nullptr;
  // Exactly one of the two is set; each is a reference, released on the main thread.
  WebKitURISchemeRequest* request = nullptr;
  SoupServerMessage* message = nullptr;  // paused until the answer
  std::string path;
  std::string query;
  std::atomic<bool> finished{false};
};

// Answers a request of the loopback origin and lets its connection go on (a request whose page
// went away is left alone). Main thread.
void answer_loopback(SoupServerMessage* message, int status, const std::string& content_type,
                     std::vector<std::uint8_t> body, const std::vector<std::pair<std::string, std::string>>& headers,
                     bool failed);

}  // namespace vz::shell
