// The chat view and the small chat change the voice rounds share.
#include "vz/app/chat_view.h"

#include <algorithm>
#include <exception>

namespace vz::app {

namespace fs = std::filesystem;
using vz::core::JsonStream;

namespace {

struct ResolvedRound {
  std::optional<TileTree> now;
  std::vector<std::optional<TileTree>> pics;
};

std::optional<TileTree> describe_named(ChatStore& store, const std::string& look,
                                       const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  auto file = store.picture_path(look, *name);
  if (!file) return std::nullopt;
  return store.describe_pictures(*file);
}

// `tree` with the side views of `pair` that resolve.
void attach_sides(ChatStore& store, const std::string& look, TileTree& tree, const PicturePair& pair) {
  if (auto left = describe_named(store, look, pair[0])) {
    tree.left = std::make_shared<const TileTree>(std::move(*left));
  }
  if (auto right = describe_named(store, look, pair[1])) {
    tree.right = std::make_shared<const TileTree>(std::move(*right));
  }
}

ResolvedRound resolve_round(ChatStore& store, const std::string& look, const Round& round) {
  ResolvedRound out;
  out.now = describe_named(store, look, round.crop);
  if (!out.now) return out;
  attach_sides(store, look, *out.now, round.turns);
  out.pics.reserve(round.pics.size());
  for (std::size_t n = 0; n < round.pics.size(); ++n) {
    auto pic = describe_named(store, look, round.pics[n]);
    if (pic && n < round.sides.size()) attach_sides(store, look, *pic, round.sides[n]);
    out.pics.push_back(std::move(pic));
  }
  return out;
}

void write_opt_tree(JsonStream& out, const std::optional<TileTree>& tree) {
  if (tree) {
    write_tile_tree(out, *tree);
  } else {
    out.value(nullptr);
  }
}

void write_trees(JsonStream& out, const std::vector<std::optional<TileTree>>& trees) {
  out.begin_array();
  for (const auto& tree : trees) write_opt_tree(out, tree);
  out.end_array();
}

void write_round_index_object(JsonStream& out, const RoundIndex& at) {
  out.begin_object().key("round").value(at.first).key("i").value(at.second).end_object();
}

}  // namespace

std::optional<std::size_t> find_kept_round(const Chat& chat) {
  if (chat.current.base) {
    for (std::size_t i = 0; i < chat.past.size(); ++i) {
      const Round& r = chat.past[i];
      if (r.round == *chat.current.base && r.has_valid_kept()) return i;
    }
    return std::nullopt;
  }
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < chat.past.size(); ++i) {
    const Round& r = chat.past[i];
    if (!r.has_valid_kept() || r.after > chat.current.after) continue;
    if (!best) {
      best = i;
      continue;
    }
    const Round& b = chat.past[*best];
    if (std::pair(r.after, r.round) >= std::pair(b.after, b.round)) best = i;
  }
  return best;
}

ChatView chat_view(ChatStore& store, const std::string& look) {
  Chat chat = store.copy_chat(look);
  const Round& cur = chat.current;

  ChatView view;
  view.look = look;
  // The messages are read below only through their count; the copy hands them over.
  const std::size_t message_count = chat.messages.size();
  view.messages = std::move(chat.messages);
  view.transforms = chat.transforms;
  ResolvedRound current = resolve_round(store, look, cur);

  std::vector<RoundView> rounds;
  auto add = [&](const Round& r) {
    if (!r.crop) return;
    if (r.round == cur.round) {
      if (!current.now) return;
      rounds.push_back(RoundView{cur.round, cur.after, *current.now, current.pics, cur.kept, cur.back});
      return;
    }
    ResolvedRound resolved = resolve_round(store, look, r);
    if (!resolved.now) return;
    rounds.push_back(RoundView{r.round, r.after, std::move(*resolved.now), std::move(resolved.pics),
                               r.kept, r.back});
  };
  for (const Round& r : chat.past) add(r);
  add(cur);
  std::stable_sort(rounds.begin(), rounds.end(), [](const RoundView& a, const RoundView& b) {
    return std::pair(a.after, a.round) < std::pair(b.after, b.round);
  });
  view.rounds = std::move(rounds);

  if (current.now) view.on = cur.round;
  view.now = std::move(current.now);
  view.pics = std::move(current.pics);
  view.chosen = chat.chosen;
  view.kept = cur.kept;

  if (!chat.making && cur.crop) {
    for (const Round& r : chat.past) {
      if (r.back == cur.round && r.after == message_count && r.crop) {
        view.discarded = r.round;
        break;
      }
    }
  }
  view.undo = (cur.kept && cur.after == message_count && !chat.making) || view.discarded;
  if (cur.crop && !cur.kept) {
    if (auto found = find_kept_round(chat)) view.back_to = chat.past[*found].kept;
  }
  view.stale = chat.stale;
  view.resides = chat.resides;
  for (const Transform& t : chat.transforms) {
    if (t.region == "hair") {
      view.hair = true;
    } else if (std::find(view.regions.begin(), view.regions.end(), t.region) == view.regions.end()) {
      view.regions.push_back(t.region);
    }
  }
  view.making = chat.making;
  for (const VoiceRound& v : chat.voice_rounds) {
    VoiceRoundView rv;
    rv.round = v.round;
    rv.after = v.after;
    rv.name = v.name;
    for (const Sample& s : v.samples) rv.samples.push_back(s.bars);
    rv.wanted = v.samples.empty() && !v.failed && (v.asked || v.job);
    rv.failed = v.failed;
    rv.picked = v.picked;
    rv.voice = v.voice;
    rv.until = v.until;
    rv.refines = v.from.has_value();
    rv.about = v.brief;
    view.voice_rounds.push_back(std::move(rv));
  }
  for (const Filter& f : chat.filters) view.filters.emplace_back(f.round, f.i);
  view.live = chat.live;
  return view;
}

void write_tile_tree(JsonStream& out, const TileTree& tree) {
  out.begin_object().key("tile").value(tree.tile).key("frame").value(tree.frame);
  if (tree.left) {
    out.key("left");
    write_tile_tree(out, *tree.left);
  }
  if (tree.right) {
    out.key("right");
    write_tile_tree(out, *tree.right);
  }
  out.end_object();
}

std::string chat_view_json(const ChatView& v) {
  JsonStream out(JsonStream::Form::compact);
  out.begin_object();
  out.key("look").value(v.look);
  out.key("messages").begin_array();
  for (const Msg& m : v.messages) write_msg(out, m);
  out.end_array();
  out.key("transforms").begin_array();
  for (const Transform& t : v.transforms) write_transform(out, t);
  out.end_array();
  out.key("now");
  write_opt_tree(out, v.now);
  out.key("pics");
  write_trees(out, v.pics);
  out.key("rounds").begin_array();
  for (const RoundView& r : v.rounds) {
    out.begin_object().key("round").value(r.round).key("after").value(r.after).key("now");
    write_tile_tree(out, r.now);
    out.key("pics");
    write_trees(out, r.pics);
    out.key("kept").value(r.kept).key("back").value(r.back).end_object();
  }
  out.end_array();
  out.key("on").value(v.on).key("chosen").value(v.chosen).key("kept").value(v.kept);
  out.key("undo").value(v.undo).key("discarded").value(v.discarded).key("backTo").value(v.back_to);
  out.key("stale").value(v.stale).key("resides").value(v.resides);
  out.key("regions").begin_array();
  for (const std::string& r : v.regions) out.value(r);
  out.end_array();
  out.key("making").value(v.making).key("hair").value(v.hair);
  out.key("voiceRounds").begin_array();
  for (const VoiceRoundView& r : v.voice_rounds) {
    out.begin_object().key("round").value(r.round).key("after").value(r.after);
    out.key("name").value(r.name).key("samples").begin_array();
    for (const auto& bars : r.samples) {
      out.begin_array();
      for (std::uint8_t bar : bars) out.value(std::uint32_t{bar});
      out.end_array();
    }
    out.end_array();
    out.key("wanted").value(r.wanted).key("failed").value(r.failed).key("picked").value(r.picked);
    out.key("voice").value(r.voice).key("until").value(r.until).key("refines").value(r.refines);
    out.key("about").value(r.about).end_object();
  }
  out.end_array();
  out.key("filters").begin_array();
  for (const RoundIndex& f : v.filters) write_round_index_object(out, f);
  out.end_array();
  out.key("live");
  if (v.live) {
    write_round_index_object(out, *v.live);
  } else {
    out.value(nullptr);
  }
  out.end_object();
  return std::move(out).take();
}

void update_chat(ChatStore& store, const std::string& look, std::uint32_t round,
                 const std::string& voice) {
  store.edit_chat(look, [&](Chat& chat) {
    for (VoiceRound& v : chat.voice_rounds) {
      if (v.round == round) {
        v.voice = voice;
        return;
      }
    }
  });
}

void reply_chat_command(ReplyHandle& reply, const std::expected<ChatView, std::string>& result) {
  if (!result) return reply.err(result.error());
  std::string text;
  try {
    text = chat_view_json(*result);
  } catch (const std::exception& e) {
    return reply.err(e.what());
  }
  reply.ok(std::move(text));
}

}  // namespace vz::app
