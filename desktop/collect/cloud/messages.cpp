#include "vz/collect/cloud_messages.h"

#include <atomic>

#include "vz/collect/cloud_text.h"

namespace vz::collect {

namespace {

std::atomic<const TextHook*> installed_hook{nullptr};

}  // namespace

bool install_text_hook(TextHook hook) {
  auto* fresh = new TextHook(std::move(hook));   // lives for the rest of the run
  const TextHook* expected = nullptr;
  if (installed_hook.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return true;
  delete fresh;
  return false;
}

std::string collect_text(std::string_view id, std::string_view fallback, const TextArgs& args) {
  if (const TextHook* hook = installed_hook.load(std::memory_order_acquire); hook && *hook) {
    if (auto text = (*hook)(id, args)) return std::move(*text);
  }
  return std::string(fallback);
}

std::string sign_in_message(const CloudError& error) {
  using Kind = CloudError::Kind;
  switch (error.kind) {
    case Kind::Unreachable:
      return collect_text("collect-offline-check",
                          "Vesmor can't reach the internet. Check your connection and try again.");
    case Kind::SignInInvalid:
      return collect_text("collect-code-wrong", "That code isn't right.");
    case Kind::ServerSaid: {
      if (error.status == 429) return collect_text("collect-too-many", "Too many tries. Wait a minute and try again.");
      if (error.status == 400 || error.status == 401 || error.status == 403 || error.status == 422) {
        const std::string lower = ascii_lower(error.body);
        if (error.body.find("TOO_MANY") != std::string::npos || lower.find("too many") != std::string::npos) {
          return collect_text("collect-code-tries", "Too many tries with that code. Ask for a new one.");
        }
        if (lower.find("expired") != std::string::npos) {
          return collect_text("collect-code-expired", "That code has run out. Ask for a new one.");
        }
        return collect_text("collect-code-wrong", "That code isn't right.");
      }
      break;
    }
    case Kind::NotSignedIn:
    case Kind::Unexpected:
    case Kind::Other:
      break;
  }
  return collect_text("collect-sign-in-failed", "Vesmor couldn't sign you in just now. Try again in a minute.");
}

}  // namespace vz::collect
