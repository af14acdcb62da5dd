// Round operations on a chat, and a made filter's model on a look.
#include "vz/app/chat_rounds.h"

#include <algorithm>
#include <cassert>

#include "vz/app/chat_catalogue.h"
#include "vz/app/push.h"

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

std::expected<void, std::string> apply_filter_model(const std::shared_ptr<App>& app,
                                                    const std::string& look,
                                                    const std::string& model) {
  return push_state(app, [&](AppState& s) -> std::expected<void, std::string> {
    const vz::core::Json amount = 100;
    const vz::core::Json name = model;
    if (s.look_id == look) {
      const auto* has_amount = s.values.find("face.shape.amount");
      const auto* has_model = s.values.find("face.shape.model");
      if (has_amount && has_model && *has_amount == amount && has_amount->is_number_integer() &&
          *has_model == name) {
        return {};
      }
      push_undo(s.history, s.values);
      s.values.set("face.shape.amount", amount);
      s.values.set("face.shape.model", name);
      return {};
    }
    auto it = std::find_if(s.looks.begin(), s.looks.end(), [&](const Look& l) { return l.id == look; });
    if (it != s.looks.end()) {
      it->values.set("face.shape.amount", amount);
      it->values.set("face.shape.model", name);
    }
    return {};
  });
}

}  // namespace vz::app
