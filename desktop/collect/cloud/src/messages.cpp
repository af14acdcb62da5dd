#include "vz/collect/cloud/messages.h"

#include <atomic>

#include "vz/collect/cloud/text.h"
#include "vz/core/http.h"
#include "vz/core/outside_text.h"
#include "vz/core/json.h"
#include "vz/core/unicode.h"

namespace vz::collect {

namespace {

std::atomic<const TextHook*> installed_hook{nullptr};

}  // namespace

bool install_text_hook(TextHook hook) {
  auto* fresh = new TextHook(std::move(hook));  // lives for the rest of the run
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

bool service_on_this_computer(std::string_view base_url) {
  return !base_url.empty() && core::loopback_origin(std::string(base_url)).has_value();
}

std::string local_service_down_message() {
  return collect_text("collect-local-service-down",
                      "Vesmor's local service isn't running. Start it again with scripts/run, then try again.");
}

std::string sign_in_message(const CloudError& error, std::string_view base_url) {
  using Kind = CloudError::Kind;
  switch (error.kind) {
    case Kind::kUnreachable:
      if (service_on_this_computer(base_url)) return local_service_down_message();
      return collect_text("collect-offline-check",
                          "Vesmor can't reach the internet. Check your connection and try again.");
    case Kind::kSignInInvalid: return collect_text("collect-code-wrong", "That code isn't right.");
    case Kind::kServerSaid: {
      if (error.status == 429) return collect_text("collect-too-many", "Too many tries. Wait a minute and try again.");
      if (error.status == 400 || error.status == 401 || error.status == 403 || error.status == 422) {
        const std::string lower = core::lower_case(error.body);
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
    case Kind::kNotSignedIn:
    case Kind::kUnexpected:
    case Kind::kOther: break;
  }
  return collect_text("collect-sign-in-failed", "Vesmor couldn't sign you in just now. Try again in a minute.");
}

std::optional<std::string> server_detail(const CloudError& error) {
  if (error.kind != CloudError::Kind::kServerSaid) return std::nullopt;
  const auto body = core::parse_json(error.body);
  if (!body || !body->is_object()) return std::nullopt;
  std::string_view said;
  if (const auto message = body->find("message"); message != body->end() && message->is_string()) {
    said = message->get_ref<const std::string&>();
  } else if (const auto detail = body->find("detail"); detail != body->end() && detail->is_string()) {
    said = detail->get_ref<const std::string&>();
  } else {
    return std::nullopt;
  }
  const std::string_view trimmed = vz::core::trim_unicode(said);
  if (trimmed.empty()) return std::nullopt;
  return core::outside_text(trimmed);
}

std::string collect_said(const TextArgs& args, std::string_view fallback) {
  return collect_text("collect-said", fallback, args);
}

namespace {

// A sentence: an upper-case first character (any script) and a full stop last.
bool is_sentence(std::string_view text) {
  if (text.empty() || !text.ends_with('.')) return false;
  const std::u32string chars = core::code_points(text);
  return !chars.empty() && core::is_upper_case(chars.front());
}

}  // namespace

std::optional<std::string> server_sentence(const CloudError& error) {
  std::optional<std::string> detail = server_detail(error);
  if (!detail || !is_sentence(*detail)) return std::nullopt;
  return detail;
}

std::string collect_message(const CloudError& error) {
  using Kind = CloudError::Kind;
  switch (error.kind) {
    case Kind::kNotSignedIn:
    case Kind::kSignInInvalid:
      return collect_text("collect-signed-out", "Vesmor isn't signed in any more. Sign in again with your email.");
    case Kind::kServerSaid: {
      const std::string detail = server_detail(error).value_or("");
      if (error.status == 413) return collect_text("collect-too-long", "That recording is too long to send.");
      if (error.status == 422 && is_sentence(detail)) return collect_said({{"said", detail}}, detail);
      if (error.status == 429) {
        if (detail.find("storage is full") != std::string::npos) {
          return collect_text("collect-full", "Vesmor is full for now. Try again later.");
        }
        return collect_text("collect-month-used",
                            "This month's recordings are used up. Recording works again next month.");
      }
      return collect_text("collect-not-taken", "Vesmor didn't take that recording.");
    }
    case Kind::kUnreachable:
      return collect_text("collect-offline", "Vesmor can't reach the internet. It tries again by itself.");
    case Kind::kUnexpected:
    case Kind::kOther: break;
  }
  return error.display();
}

}  // namespace vz::collect
