// The chat commands: the view, and moving a chat between its picture rounds.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "vz/app/commands/args.h"
#include "vz/app/chat/chat_voice.h"
#include "vz/app/chat/chat_voice_making.h"
#include "vz/app/chat/chat_voice_rounds.h"
#include "vz/app/state/push.h"
#include "vz/core/base64.h"
#include "vz/core/files.h"
#include "vz/app/chat/chat_rounds.h"
#include "vz/app/chat/chat_view.h"
#include "vz/app/chat/chat_lens.h"
#include "vz/app/chat/chat_turn.h"
#include "vz/app/chat/turn_order.h"
#include "vz/app/chat/chat_picture_round.h"
#include "vz/app/chat/chat_sides.h"
#include "vz/app/chat/chat_making.h"
#include "vz/app/commands/blocking_call.h"
#include "vz/app/chat/chat_commands.h"
#include "vz/app/state/look_deletes.h"
#include "vz/core/error.h"
#include "vz/core/fluent.h"
#include "vz/core/log.h"
#include "vz/app/voice/voice_watch.h"

namespace vz::app {
namespace {

namespace fs = std::filesystem;
using vz::core::t;
using Failure = std::expected<void, vz::core::Error>;

const std::shared_ptr<App>& app_of(const CommandCall& c) {
  if (!c.handle || !c.handle->app || !c.handle->app->chats) {
    vz::core::log_line(vz::core::kAppLog, "a chat command ran before the app was set up");
    std::abort();
  }
  return c.handle->app;
}

ChatStore& store_of(const CommandCall& c) { return *app_of(c)->chats; }

// The Default look has no chat to change.
bool refuse_default(CommandCall& c, const std::string& look) {
  if (look != kDefaultLookId) return false;
  c.reply.err(t("chat-default-fixed"));
  return true;
}

void answer_view(CommandCall& c, const std::string& look) { reply_chat_command(c.reply, chat_view(store_of(c), look)); }

// Reads one argument; a failure is answered. Chained with || the arguments are read in order.
template <class T>
bool take(CommandCall& c, const ArgReader& a, std::string_view key, T& out) {
  auto v = a.req<T>(key);
  if (!v) {
    c.reply.err(std::move(v.error()));
    return false;
  }
  out = std::move(*v);
  return true;
}

template <class T>
bool take(CommandCall& c, const ArgReader& a, std::string_view key, std::optional<T>& out) {
  auto v = a.opt<T>(key);
  if (!v) {
    c.reply.err(std::move(v.error()));
    return false;
  }
  out = std::move(*v);
  return true;
}

// The files a round names in the chat folder.
void round_files(const Round& r, std::vector<std::string>& out) {
  auto add = [&](const std::optional<std::string>& name) {
    if (name) out.push_back(*name);
  };
  add(r.crop);
  for (const auto& pic : r.pics) add(pic);
  add(r.turns[0]);
  add(r.turns[1]);
  for (const PicturePair& pair : r.sides) {
    add(pair[0]);
    add(pair[1]);
  }
}

VoiceRound* find_voice_round(Chat& chat, std::uint32_t round) {
  for (VoiceRound& v : chat.voice_rounds) {
    if (v.round == round) return &v;
  }
  return nullptr;
}

}  // namespace

void cmd_chat_get(CommandCall& c) {
  std::string look;
  ArgReader a(c);
  if (!take(c, a, "look", look)) return;
  answer_view(c, look);
}

void cmd_chat_pick(CommandCall& c) {
  std::string look;
  std::uint64_t i = 0;
  std::optional<std::uint32_t> round;
  ArgReader a(c);
  if (!take(c, a, "look", look) || !take(c, a, "i", i) || !take(c, a, "round", round)) return;
  if (refuse_default(c, look)) return;
  std::optional<std::string> model;
  Failure failed = store_of(c).edit_chat(look, [&](Chat& chat) -> Failure {
    const bool older = round && *round != chat.current.round;
    if (older) {
      if (chat.current.crop && !chat.current.kept) return vz::core::fail(t("chat-keep-first"));
      auto it =
          std::find_if(chat.past.begin(), chat.past.end(), [&](const Round& r) { return r.round == *round && r.crop; });
      if (it == chat.past.end()) return vz::core::fail(t("chat-picture-gone"));
      if (i >= 1 && !it->has_picture(i)) return vz::core::fail(t("chat-one-didnt-come"));
      it->kept = i;
      it->back.reset();
      reopen_chat_round(chat, static_cast<std::size_t>(it - chat.past.begin()));
    }
    Round& cur = chat.current;
    if (i >= 1 && !cur.has_picture(i)) return vz::core::fail(t("chat-one-didnt-come"));
    if (older) {
      chat.making = false;
    } else if (cur.kept && *cur.kept != i) {
      cur.kept = i;
      cur.back.reset();
      restore_round_edits(chat);
      chat.stale = false;
      chat.making = false;
    } else if (chat.chosen != i) {
      chat.making = false;
    }
    chat.chosen = i;
    for (const Filter& f : chat.filters) {
      if (f.round == chat.current.round && f.i == i) {
        chat.live = RoundIndex{f.round, i};
        model = f.model;
        break;
      }
    }
    return {};
  });
  if (!failed) return c.reply.err(std::move(failed.error().message));
  if (model) {
    if (auto applied = apply_filter_model(app_of(c), look, *model); !applied) {
      return c.reply.err(applied.error());
    }
  }
  answer_view(c, look);
}

void cmd_chat_keep(CommandCall& c) {
  std::string look;
  std::optional<std::uint64_t> i;
  ArgReader a(c);
  if (!take(c, a, "look", look) || !take(c, a, "i", i)) return;
  if (refuse_default(c, look)) return;
  Failure failed = store_of(c).edit_chat(look, [&](Chat& chat) -> Failure {
    Round& cur = chat.current;
    if (!cur.crop) return vz::core::fail(t("chat-nothing-to-keep"));
    if (i) {
      if (cur.kept == *i) return {};
      if (cur.kept) return vz::core::fail(t("chat-discarded"));
      if (*i >= 1) {
        if (!cur.has_picture(*i)) return vz::core::fail(t("chat-one-didnt-come"));
        cur.kept = *i;
        chat.chosen = *i;
        return {};
      }
      cur.kept = 0;
      chat.chosen = 0;
      if (auto found = find_kept_round(chat)) {
        cur.back = chat.past[*found].round;
        reopen_chat_round(chat, *found);
        chat.chosen = chat.current.kept;
      } else {
        restore_round_edits(chat);
      }
      return {};
    }
    if (!chat.making) {
      auto it = std::find_if(chat.past.begin(), chat.past.end(), [&](const Round& r) {
        return r.back == cur.round && r.after == chat.messages.size() && r.crop;
      });
      if (it != chat.past.end()) {
        Round taken = std::move(*it);
        chat.past.erase(it);
        push_chat_round(chat);
        chat.current = std::move(taken);
        chat.current.kept.reset();
        chat.current.back.reset();
        restore_round_edits(chat);
        chat.chosen = 0;
        chat.stale = false;
        return {};
      }
    }
    if (!cur.kept) return {};
    if (!chat.making && chat.messages.size() == cur.after) {
      cur.kept.reset();
      restore_round_edits(chat);
      return {};
    }
    return vz::core::fail(t("chat-gone-on"));
  });
  if (!failed) return c.reply.err(std::move(failed.error().message));
  answer_view(c, look);
}

void cmd_chat_reset(CommandCall& c) {
  std::string look;
  ArgReader a(c);
  if (!take(c, a, "look", look)) return;
  if (refuse_default(c, look)) return;
  store_of(c).edit_chat(look, [](Chat& chat) {
    if (chat.current.crop && !chat.current.kept) chat.current.kept = 0;
    push_chat_round(chat);
    chat.transforms.clear();
    chat.picture.clear();
    chat.other.clear();
    chat.chosen.reset();
    chat.stale = false;
    chat.resides = false;
    chat.making = false;
  });
  answer_view(c, look);
}

void cmd_chat_take(CommandCall& c) {
  std::string look;
  std::uint64_t at = 0;
  ArgReader a(c);
  if (!take(c, a, "look", look) || !take(c, a, "at", at)) return;
  if (refuse_default(c, look)) return;
  ChatStore& store = store_of(c);
  auto look_mutex = store.look_lock(look);
  std::lock_guard hold(*look_mutex);
  std::vector<std::string> doomed;
  Failure failed = store.edit_chat(look, [&](Chat& chat) -> Failure {
    if (at >= chat.messages.size() || chat.messages[at].who == Msg::Who::kUs)
      return vz::core::fail(t("chat-words-gone"));
    chat.messages.resize(at);
    std::vector<Round> rounds;
    auto gather = [&](Round& r) {
      if (!r.crop) return;
      if (r.after > at) {
        round_files(r, doomed);
      } else {
        rounds.push_back(std::move(r));
      }
    };
    for (Round& r : chat.past) gather(r);
    gather(chat.current);
    std::erase_if(chat.voice_rounds, [&](const VoiceRound& v) { return v.after > at; });
    std::set<std::uint32_t> numbers;
    for (const Round& r : rounds) numbers.insert(r.round);
    std::erase_if(chat.filters, [&](const Filter& f) { return !numbers.contains(f.round); });
    if (chat.live && !numbers.contains(chat.live->first)) chat.live.reset();
    if (chat.making_for && !numbers.contains(chat.making_for->first)) {
      chat.making_for.reset();
      chat.making = false;
    }
    std::stable_sort(rounds.begin(), rounds.end(), [](const Round& a, const Round& b) {
      return std::pair(a.after, a.round) < std::pair(b.after, b.round);
    });
    chat.past.clear();
    if (rounds.empty()) {
      chat.current = Round{};
      chat.transforms.clear();
      chat.picture.clear();
      chat.other.clear();
    } else {
      chat.current = std::move(rounds.back());
      rounds.pop_back();
      chat.past = std::move(rounds);
      restore_round_edits(chat);
    }
    chat.chosen = chat.current.kept;
    chat.stale = false;
    chat.resides = false;
    chat.last_send.clear();
    return {};
  });
  if (!failed) return c.reply.err(std::move(failed.error().message));
  // The files of the removed rounds go after the chat is saved; a name that isn't a plain file
  // of the chat folder is left alone.
  const fs::path dir = store.chat_dir(look);
  for (const std::string& name : doomed) {
    if (auto file = chat_file(dir, name)) {
      std::error_code ignored;
      fs::remove(*file, ignored);
    }
  }
  const bool has_round = store.read_chat_with(look, [](const Chat& chat) { return chat.current.crop.has_value(); });
  if (!has_round) store.drop_photos(look);
  answer_view(c, look);
}

void cmd_chat_make(CommandCall& c) {
  std::string look;
  std::optional<std::vector<std::string>> short_bins;
  ArgReader a(c);
  if (!take(c, a, "look", look) || !take(c, a, "short", short_bins)) return;
  reply_chat_command(c.reply, make_chat_look(app_of(c), look, short_bins));
}

void cmd_chat_copy(CommandCall& c) {
  std::string look;
  std::uint32_t round = 0;
  std::uint64_t i = 0;
  std::optional<std::string> to;
  ArgReader a(c);
  if (!take(c, a, "look", look) || !take(c, a, "round", round) || !take(c, a, "i", i) || !take(c, a, "to", to)) return;
  const std::shared_ptr<App>& app = app_of(c);
  reply_chat_command(c.reply, copy_chat_filter(app, look, round, i, to, pending_look_ids(c.handle->deletes)));
}

void cmd_chat_voice_sample(CommandCall& c) {
  std::string look;
  std::uint32_t round = 0;
  std::uint64_t i = 0;
  ArgReader a(c);
  if (!take(c, a, "look", look) || !take(c, a, "round", round) || !take(c, a, "i", i)) return;
  ChatStore& store = store_of(c);
  const fs::path dir = store.chat_dir(look);
  auto file = store.edit_chat(look, [&](Chat& chat) -> std::optional<fs::path> {
    VoiceRound* v = find_voice_round(chat, round);
    if (!v || i >= v->samples.size()) return std::nullopt;
    return chat_file(dir, v->samples[i].file);
  });
  if (!file) return c.reply.err(t("voice-sample-gone"));
  auto bytes = vz::core::read_file_capped(*file, kMaxSampleBytes);
  if (!bytes) return c.reply.err(t("voice-sample-gone"));
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
  c.reply.ok("\"" + vz::core::base64_encode({data, bytes->size()}) + "\"");
}

void cmd_chat_voice_pick(CommandCall& c) {
  std::string look;
  std::uint32_t round = 0;
  std::optional<std::uint64_t> i;
  ArgReader a(c);
  if (!take(c, a, "look", look) || !take(c, a, "round", round) || !take(c, a, "i", i)) return;
  Failure failed = store_of(c).edit_chat(look, [&](Chat& chat) -> Failure {
    VoiceRound* v = find_voice_round(chat, round);
    if (!v) return vz::core::fail(t("voice-sample-gone"));
    if (v->voice) return vz::core::fail(t("voice-already-made"));
    if (i && *i >= v->samples.size()) return vz::core::fail(t("voice-sample-gone"));
    v->picked = i;
    return {};
  });
  if (!failed) return c.reply.err(std::move(failed.error().message));
  answer_view(c, look);
}

void cmd_chat_voice_cancel(CommandCall& c) {
  std::string look;
  std::uint32_t round = 0;
  ArgReader a(c);
  if (!take(c, a, "look", look) || !take(c, a, "round", round)) return;
  const auto& app = app_of(c);
  ChatStore& store = store_of(c);
  std::vector<std::string> making;
  {
    auto state = app->state.lock();
    if (!state) return c.reply.err(std::string(vz::core::kPoisonedLockText));
    for (const Voice& v : (*state)->voices.list) {
      if (v.status == VoiceStatus::kMaking) making.push_back(v.id);
    }
  }
  enum class Outcome { kNone, kRemove, kCancel };
  Outcome outcome = Outcome::kNone;
  std::string removed;
  std::optional<std::string> job;
  Failure failed = store.edit_chat(look, [&](Chat& chat) -> Failure {
    VoiceRound* v = find_voice_round(chat, round);
    if (!v) return vz::core::fail(t("voice-sample-gone"));
    if (v->voice && std::find(making.begin(), making.end(), *v->voice) != making.end()) {
      removed = std::move(*v->voice);
      v->voice.reset();
      outcome = Outcome::kRemove;
    } else if (!v->voice && v->samples.empty() && (v->asked || v->job || v->failed)) {
      v->asks += 1;
      v->asked = false;
      v->failed.reset();
      v->until = 0;
      job = std::move(v->job);
      v->job.reset();
      outcome = Outcome::kCancel;
    }
    return {};
  });
  if (!failed) return c.reply.err(std::move(failed.error().message));
  if (outcome == Outcome::kCancel) spawn_voice_cancel(std::move(job));
  if (outcome == Outcome::kRemove) {
    bool found = false;
    std::optional<std::string> voice_job;
    auto pushed = push_state(app, [&](AppState& s) -> std::expected<void, std::string> {
      auto& list = s.voices.list;
      auto it = std::find_if(list.begin(), list.end(), [&](const Voice& v) {
        return v.id == removed && v.id != "own" && v.status == VoiceStatus::kMaking;
      });
      if (it == list.end()) return {};
      found = true;
      voice_job = it->job;
      list.erase(it);
      if (s.voices.chosen == removed) s.voices.chosen = "own";
      return {};
    });
    if (!found || !pushed) update_chat(store, look, round, removed);
    if (!pushed) return c.reply.err(pushed.error());
    if (found) spawn_voice_cancel(std::move(voice_job));
  }
  answer_view(c, look);
}

void cmd_chat_voice_create(CommandCall& c) {
  std::string look, name;
  std::uint32_t round = 0;
  ArgReader a(c);
  if (!take(c, a, "look", look) || !take(c, a, "round", round) || !take(c, a, "name", name)) return;
  reply_chat_command(c.reply,
                     make_chat_voice(app_of(c), look, round, name, vz::collect::voice_cloud(), watch_voice_job));
}

void cmd_chat_voice_samples(CommandCall& c) {
  std::string look;
  std::optional<std::uint32_t> round;
  ArgReader a(c);
  if (!take(c, a, "look", look) || !take(c, a, "round", round)) return;
  on_blocking_pool(c, [look = std::move(look), round](CommandCall& call) {
    ChatStore& store = store_of(call);
    auto made = make_voice_samples(store, look, round, vz::collect::voice_cloud());
    if (!made) return call.reply.err(made.error());
    reply_chat_command(call.reply, chat_view(store, look));
  });
}

void cmd_chat_voice_ready(CommandCall& c) {
  std::string look, id, name;
  std::uint32_t round = 0;
  ArgReader a(c);
  if (!take(c, a, "look", look) || !take(c, a, "round", round) || !take(c, a, "id", id) || !take(c, a, "name", name)) {
    return;
  }
  on_blocking_pool(c, [look = std::move(look), round, id = std::move(id), name = std::move(name)](CommandCall& call) {
    reply_chat_command(
        call.reply, chat_voice_ready(app_of(call), look, round, id, name, vz::collect::voice_cloud(), watch_voice_job));
  });
}

// ---- the coach's turns and pictures, on the blocking pool ---------------------------------

namespace {

TurnServices turn_services(const std::shared_ptr<App>& app) {
  return TurnServices{*app->chats, *app->describer, vz::collect::voice_cloud()};
}

// The turn's view as the answer, after the reply's lens went on the look.
void answer_turn(CommandCall& c, const std::shared_ptr<App>& app, const std::string& look, const std::string& previous,
                 std::expected<TurnResult, std::string> result) {
  if (!result) return c.reply.err(std::move(result.error()));
  apply_lens(app, look, previous, result->lens);
  reply_chat_command(c.reply, std::move(result->view));
}

}  // namespace

void cmd_chat_send(CommandCall& c) {
  std::string look, words;
  std::optional<std::string> id, reference;
  std::optional<std::vector<std::string>> traits;
  ArgReader a(c);
  if (!take(c, a, "look", look) || !take(c, a, "words", words) || !take(c, a, "id", id) ||
      !take(c, a, "reference", reference) || !take(c, a, "traits", traits)) {
    return;
  }
  if (refuse_default(c, look)) return;
  auto checked = check_reference(reference);
  if (!checked) return c.reply.err(std::move(checked.error()));
  TurnInput input{std::move(words), id.value_or(""), {}, std::move(*checked), std::move(traits)};
  auto ticket = std::make_shared<TurnTicket>(store_of(c), look);
  on_blocking_pool(c, [look = std::move(look), input = std::move(input), ticket](CommandCall& call) mutable {
    TurnTicket::Turn turn(*ticket);
    const auto& app = app_of(call);
    auto previous = lens_shade_of(app, look);
    if (!previous) return call.reply.err(std::move(previous.error()));
    input.lens = *previous;
    answer_turn(call, app, look, *previous, chat_turn(turn_services(app), look, input));
  });
}

void cmd_chat_retry(CommandCall& c) {
  std::string look;
  std::optional<std::string> id;
  ArgReader a(c);
  if (!take(c, a, "look", look) || !take(c, a, "id", id)) return;
  auto ticket = std::make_shared<TurnTicket>(store_of(c), look);
  on_blocking_pool(c, [look = std::move(look), id = id.value_or(""), ticket](CommandCall& call) {
    TurnTicket::Turn turn(*ticket);
    const auto& app = app_of(call);
    auto previous = lens_shade_of(app, look);
    if (!previous) return call.reply.err(std::move(previous.error()));
    answer_turn(call, app, look, *previous, chat_retry_turn(turn_services(app), look, id, *previous));
  });
}

namespace {

PictureServices picture_services(const std::shared_ptr<App>& app) {
  return PictureServices{*app->chats, *app->describer, product_picture_request(app->cloud)};
}

}  // namespace

void cmd_chat_photo(CommandCall& c) {
  std::string look, angle;
  ArgReader a(c);
  if (!take(c, a, "look", look) || !take(c, a, "angle", angle)) return;
  if (refuse_default(c, look)) return;
  on_blocking_pool(c, [look = std::move(look), angle = std::move(angle)](CommandCall& call) {
    const auto& app = app_of(call);
    auto tiles = chat_photo(picture_services(app), *app->backend, look, angle);
    if (!tiles) return call.reply.err(std::move(tiles.error()));
    if (!*tiles) return call.reply.ok("null");
    vz::core::Json reply = vz::core::Json::object();
    reply["tile"] = (*tiles)->tile;
    reply["frame"] = (*tiles)->frame;
    call.reply.ok(vz::core::to_compact_json(reply));
  });
}

void cmd_chat_pictures(CommandCall& c) {
  std::string look;
  ArgReader a(c);
  if (!take(c, a, "look", look)) return;
  if (refuse_default(c, look)) return;
  on_blocking_pool(c, [look = std::move(look)](CommandCall& call) {
    const auto& app = app_of(call);
    auto drawn = front_photo_for_round(picture_services(app), *app->backend, look);
    if (!drawn) return call.reply.err(std::move(drawn.error()));
    answer_view(call, look);
  });
}

namespace {

// Runs a picture body for the look on the blocking pool and answers with the chat view.
template <class Body>
void run_picture_body(CommandCall& c, bool default_rule, Body body) {
  std::string look;
  ArgReader a(c);
  if (!take(c, a, "look", look)) return;
  if (default_rule && refuse_default(c, look)) return;
  on_blocking_pool(c, [look = std::move(look), body](CommandCall& call) {
    auto done = body(picture_services(app_of(call)), look);
    if (!done) return call.reply.err(std::move(done.error()));
    answer_view(call, look);
  });
}

}  // namespace

void cmd_chat_refill(CommandCall& c) { run_picture_body(c, false, refill_round); }
void cmd_chat_sides(CommandCall& c) { run_picture_body(c, true, draw_sides); }
void cmd_chat_resides(CommandCall& c) { run_picture_body(c, false, redraw_sides); }

void cmd_voice_list(CommandCall& c) {
  std::string q;
  std::optional<std::string> about;
  ArgReader a(c);
  if (!take(c, a, "q", q) || !take(c, a, "about", about)) return;
  on_blocking_pool(c, [q = std::move(q), about = std::move(about)](CommandCall& call) {
    auto list = voice_list(q, about, vz::collect::voice_cloud().get());
    if (!list) return call.reply.err(list.error());
    call.reply.ok(vz::core::to_compact_json(*list));
  });
}

void cmd_voice_list_sample(CommandCall& c) {
  std::string id;
  ArgReader a(c);
  if (!take(c, a, "id", id)) return;
  on_blocking_pool(c, [id = std::move(id)](CommandCall& call) {
    auto sample = voice_list_sample(id, vz::collect::voice_cloud().get());
    if (!sample) return call.reply.err(sample.error());
    call.reply.ok("\"" + vz::core::base64_encode(*sample) + "\"");
  });
}

}  // namespace vz::app
