#pragma once
// The collection code's sentences for the user: each has a message id of the collect-* group and
// an English fallback here; the application's text hook gives the text in the user's language.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vz/collect/cloud/cloud.h"

namespace vz::collect {

using TextArgs = std::vector<std::pair<std::string, std::string>>;
// A message id and its arguments in, the text in the user's language or nothing out.
using TextHook = std::function<std::optional<std::string>(std::string_view id, const TextArgs& args)>;

// Installs the hook once for the whole run; false (and nothing changes) when one is installed.
bool install_text_hook(TextHook hook);

// The hook's text for `id`, or `fallback` when no hook is installed or it has no text.
std::string collect_text(std::string_view id, std::string_view fallback, const TextArgs& args = {});

// Whether `base_url` is a service on this computer (the local service): when it can't be reached,
// it isn't running, and the internet has nothing to do with it.
bool service_on_this_computer(std::string_view base_url);

// "Vesmor's local service isn't running…", with how to start it.
std::string local_service_down_message();

// Why sending the sign-in code or signing in with it (at the service `base_url`) failed, for the
// user.
std::string sign_in_message(const CloudError& error, std::string_view base_url = {});

// The service's own explanation of a refusal: the trimmed "message" (else "detail") string of a
// JSON body; none for other errors, other bodies or a blank text.
std::optional<std::string> server_detail(const CloudError& error);

// server_detail when it is a sentence the user can be shown (a capital first, a full stop last).
std::optional<std::string> server_sentence(const CloudError& error);

// The hook's text for "collect-said" with these arguments ("said"), else `fallback`.
std::string collect_said(const TextArgs& args, std::string_view fallback);

// Why the service didn't take an upload, for the user (stored in the collection log). A 422 that
// explains itself in a sentence (a capital first, a full stop last) shows that sentence.
std::string collect_message(const CloudError& error);

}  // namespace vz::collect
