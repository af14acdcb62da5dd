// The chat view and the small chat change the voice rounds share.
#include "vz/app/chat/chat_view.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <span>

namespace vz::app {

namespace fs = std::filesystem;
using vz::core::JsonStream;

// The rounds whose pictures the view shows, as read from a chat: their numbers, and where their
// picture names start in the list of paths. A round's names are its crop, its two turns, then
// each variation followed by its two sides (null where it has none).
struct ChatPictures {
  struct RoundPlan {
    std::uint32_t round = 0;
    std::uint64_t after = 0;
    std::optional<std::uint64_t> kept;
    std::optional<std::uint32_t> back;
    std::size_t first = 0;
    std::size_t pics = 0;
    std::size_t sides = 0;
  };
  std::vector<RoundPlan> plans;    // the current round first, then the past rounds resolved
  std::vector<std::size_t> order;  // the rounds list before sorting, as indices into `plans`
  std::vector<const fs::path*> paths;
  std::shared_ptr<const void> paths_held;
};

namespace {

using RoundPlan = ChatPictures::RoundPlan;

constexpr std::size_t kCropAndTurns = 3;
constexpr std::size_t kPerPicture = 3;

std::size_t name_count(const Round& round) { return kCropAndTurns + kPerPicture * round.pics.size(); }

RoundPlan plan_round(const Round& round, std::vector<const std::string*>& names) {
  RoundPlan plan{round.round,
                 round.after,
                 round.kept,
                 round.back,
                 names.size(),
                 round.pics.size(),
                 std::min(round.sides.size(), round.pics.size())};
  auto add = [&](const std::optional<std::string>& name) { names.push_back(name ? &*name : nullptr); };
  add(round.crop);
  add(round.turns[0]);
  add(round.turns[1]);
  for (std::size_t n = 0; n < round.pics.size(); ++n) {
    add(round.pics[n]);
    if (n < round.sides.size()) {
      add(round.sides[n][0]);
      add(round.sides[n][1]);
    } else {
      names.push_back(nullptr);
      names.push_back(nullptr);
    }
  }
  return plan;
}

// The current round, then every past round with a crop: one numbered as the current round shows
// the current one.
std::shared_ptr<const ChatPictures> plan_pictures(ChatStore& store, const std::string& look, const Chat& chat) {
  const Round& cur = chat.current;
  auto out = std::make_shared<ChatPictures>();
  std::size_t rounds = 1, names_needed = name_count(cur);
  for (const Round& r : chat.past) {
    if (r.crop && r.round != cur.round) {
      ++rounds;
      names_needed += name_count(r);
    }
  }
  out->plans.reserve(rounds);
  out->order.reserve(chat.past.size() + 1);
  std::vector<const std::string*> names;
  names.reserve(names_needed);
  out->plans.push_back(plan_round(cur, names));
  for (const Round& r : chat.past) {
    if (!r.crop) continue;
    if (r.round == cur.round) {
      out->order.push_back(0);
      continue;
    }
    out->order.push_back(out->plans.size());
    out->plans.push_back(plan_round(r, names));
  }
  if (cur.crop) out->order.push_back(0);
  out->paths.resize(names.size());
  out->paths_held = store.picture_paths(look, names, out->paths);
  return out;
}

struct ResolvedRound {
  std::optional<TileTree> now;
  std::vector<std::optional<TileTree>> pics;
};

// The describer is asked in the order the names stand, the crop first: a round whose crop doesn't
// resolve asks nothing more, a variation that doesn't resolve asks nothing of its sides.
class Resolver {
 public:
  Resolver(const ChatStore& store, std::span<const fs::path* const> paths) : store_(store), paths_(paths) {}

  ResolvedRound resolve(const RoundPlan& plan) const {
    ResolvedRound out;
    out.now = describe(plan.first);
    if (!out.now) return out;
    attach_sides(*out.now, plan.first + 1);
    out.pics.reserve(plan.pics);
    for (std::size_t n = 0; n < plan.pics; ++n) {
      const std::size_t at = plan.first + kCropAndTurns + n * kPerPicture;
      auto pic = describe(at);
      if (pic && n < plan.sides) attach_sides(*pic, at + 1);
      out.pics.push_back(std::move(pic));
    }
    return out;
  }

 private:
  std::optional<TileTree> describe(std::size_t at) const {
    const fs::path* path = paths_[at];
    if (!path) return std::nullopt;
    return store_.describe_pictures(*path);
  }
  // `tree` with the side views at `at` and `at + 1` that resolve.
  void attach_sides(TileTree& tree, std::size_t at) const {
    if (auto left = describe(at)) tree.left = std::make_shared<const TileTree>(std::move(*left));
    if (auto right = describe(at + 1)) tree.right = std::make_shared<const TileTree>(std::move(*right));
  }

  const ChatStore& store_;
  std::span<const fs::path* const> paths_;
};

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

// Everything but the pictures is read under the chats lock from the cached chat, which is not
// copied: only the messages and transforms the view hands out are. Which pictures to ask for, and
// their paths, are worked out once per change of the chat; the describer is asked after the lock
// is let go.
ChatView chat_view(ChatStore& store, const std::string& look) {
  ChatView view;
  view.look = look;
  std::shared_ptr<const ChatPictures> pictures;
  store.read_chat_with_pictures(
      look, [&](const Chat& chat) { return plan_pictures(store, look, chat); },
      [&](const Chat& chat, const std::shared_ptr<const ChatPictures>& plan) {
        pictures = plan;
        const Round& cur = chat.current;
        const std::size_t message_count = chat.messages.size();
        view.messages = chat.messages;
        view.transforms = chat.transforms;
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
        view.voice_rounds.reserve(chat.voice_rounds.size());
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
        view.filters.reserve(chat.filters.size());
        for (const Filter& f : chat.filters) view.filters.emplace_back(f.round, f.i);
        view.live = chat.live;
      });

  // The current round is resolved first, then the past ones as the list reaches them (the list
  // holds them in their order).
  const std::vector<RoundPlan>& plans = pictures->plans;
  const Resolver resolver(store, pictures->paths);
  ResolvedRound current = resolver.resolve(plans[0]);
  std::vector<RoundView> rounds;
  rounds.reserve(pictures->order.size());
  for (const std::size_t i : pictures->order) {
    const RoundPlan& plan = plans[i];
    if (i == 0) {
      if (current.now) rounds.emplace_back(plan.round, plan.after, *current.now, current.pics, plan.kept, plan.back);
      continue;
    }
    ResolvedRound past = resolver.resolve(plan);
    if (!past.now) continue;
    rounds.emplace_back(plan.round, plan.after, std::move(*past.now), std::move(past.pics), plan.kept, plan.back);
  }
  auto earlier = [](const RoundView& a, const RoundView& b) {
    return std::pair(a.after, a.round) < std::pair(b.after, b.round);
  };
  if (!std::is_sorted(rounds.begin(), rounds.end(), earlier)) std::stable_sort(rounds.begin(), rounds.end(), earlier);
  view.rounds = std::move(rounds);

  if (current.now) view.on = plans[0].round;
  view.now = std::move(current.now);
  view.pics = std::move(current.pics);
  return view;
}

std::string chat_view_json(const ChatView& v) {
  JsonStream out(JsonStream::Form::kCompact);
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

void update_chat(ChatStore& store, const std::string& look, std::uint32_t round, const std::string& voice) {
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
