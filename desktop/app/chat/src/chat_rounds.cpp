// Round operations on a chat, and a made filter's model on a look.
#include "vz/app/chat/chat_rounds.h"

#include <algorithm>
#include <cassert>

#include "vz/app/state/chat_catalogue.h"
#include "vz/app/state/model_jobs.h"
#include "vz/app/state/push.h"

namespace vz::app {

void push_chat_round(Chat& chat) {
  if (chat.current.crop) chat.past.push_back(std::move(chat.current));
  chat.current = Round{};
}

void restore_round_edits(Chat& chat) {
  const Round& r = chat.current;
  if (r.kept == 0u) {
    chat.transforms.clear();
    chat.picture.clear();
    chat.other.clear();
    return;
  }
  if (r.list.empty()) return;
  chat.transforms = clone_transforms(r.list);
  chat.picture = r.desc[0];
  chat.other = r.desc[1];
}

void reopen_chat_round(Chat& chat, std::size_t index) {
  assert(index < chat.past.size());
  Round reopened = std::move(chat.past[index]);
  chat.past.erase(chat.past.begin() + static_cast<std::ptrdiff_t>(index));
  push_chat_round(chat);
  chat.current = std::move(reopened);
  restore_round_edits(chat);
  chat.stale = false;
}

std::expected<void, std::string> apply_filter_model(const std::shared_ptr<App>& app, const std::string& look,
                                                    const std::string& model) {
  return push_state(app, [&](AppState& s) -> std::expected<void, std::string> {
    set_look_model_values(s, look, model);
    return {};
  });
}

}  // namespace vz::app
