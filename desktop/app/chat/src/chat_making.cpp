#include "vz/app/chat/chat_making.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "vz/app/state/approve_store.h"
#include "vz/app/state/capture.h"
#include "vz/app/chat/chat_requests.h"
#include "vz/app/chat/chat_rounds.h"
#include "vz/core/error.h"
#include "vz/app/state/looks.h"
#include "vz/app/state/jobs.h"
#include "vz/app/state/push.h"
#include "vz/core/files.h"
#include "vz/core/fluent.h"
#include "vz/core/log.h"
#include "vz/app/state/look_names.h"

namespace vz::app {

namespace fs = std::filesystem;
using vz::core::t;
using vz::core::ts;

namespace {

std::string poisoned() { return std::string(vz::core::kPoisonedLockText); }

bool has_look(const AppState& s, const std::string& id) {
  return std::ranges::any_of(s.looks, [&](const Look& l) { return l.id == id; });
}

struct Source {
  Round round;
  std::string model;
  std::vector<Msg> messages;
};

}  // namespace

std::optional<std::string> copy_chat_picture(const fs::path& dir, const std::optional<std::string>& name,
                                             const fs::path& target, const std::string& new_name) {
  if (!name) return std::nullopt;
  auto from = chat_file(dir, *name);
  if (!from) return std::nullopt;
  std::error_code failed;
  fs::copy_file(*from, target / new_name, fs::copy_options::overwrite_existing, failed);
  if (failed) return std::nullopt;
  return new_name;
}

std::expected<ChatView, std::string> copy_chat_filter(const std::shared_ptr<App>& app, const std::string& look,
                                                      std::uint32_t round, std::uint64_t i,
                                                      const std::optional<std::string>& to,
                                                      const std::vector<std::string>& pending) {
  if (look == kDefaultLookId) return std::unexpected(t("chat-default-fixed"));
  std::string target;
  {
    auto state = app->state.lock();
    if (!state) return std::unexpected(poisoned());
    if (!to) {
      // The clock's ids repeat: one that a look already has would send the round into that look.
      target = new_look_id((*state)->looks, pending);
    } else if (*to == kDefaultLookId) {
      return std::unexpected(t("chat-default-fixed"));
    } else if (!has_look(**state, *to)) {
      return std::unexpected(t("chat-picture-gone"));
    } else {
      target = *to;
    }
  }
  if (file_safe_id(look) == file_safe_id(target)) return std::unexpected(t("chat-picture-gone"));

  ChatStore& store = *app->chats;
  auto source = store.edit_chat(look, [&](Chat& chat) -> std::expected<Source, std::string> {
    const Round* found = nullptr;
    for (const Round& r : chat.past) {
      if (r.round == round && r.crop) {
        found = &r;
        break;
      }
    }
    if (!found && chat.current.round == round && chat.current.crop) found = &chat.current;
    if (!found) return std::unexpected(t("chat-picture-gone"));
    auto filter = std::ranges::find_if(chat.filters, [&](const Filter& f) { return f.round == round && f.i == i; });
    if (filter == chat.filters.end()) return std::unexpected(t("chat-picture-gone"));
    Source s{*found, filter->model, {}};
    const std::size_t n = std::min<std::size_t>(found->after, chat.messages.size());
    for (std::size_t at = n >= 2 ? n - 2 : 0; at < n; ++at) s.messages.push_back(chat.messages[at]);
    return s;
  });
  if (!source) return std::unexpected(source.error());

  const fs::path from_dir = store.chat_dir(look);
  const fs::path to_dir = store.chat_dir(target);
  std::expected<void, vz::core::Error> failed;
  {
    auto look_mutex = store.look_lock(target);
    std::lock_guard hold(*look_mutex);
    failed = store.edit_chat(target, [&](Chat& chat) -> std::expected<void, vz::core::Error> {
      std::error_code made;
      fs::create_directories(to_dir, made);
      if (made) return vz::core::fail(ts("chat-couldnt-keep-pictures", {{"e", made.message()}}));
      chat.seq += 1;
      const std::uint32_t s = chat.seq;
      const Round& old = source->round;
      auto crop = copy_chat_picture(from_dir, old.crop, to_dir, fmt::format("crop{}.png", s));
      if (!crop) return vz::core::fail(t("chat-picture-gone"));
      std::vector<std::optional<std::string>> pics;
      for (std::size_t k = 0; k < old.pics.size(); ++k) {
        pics.push_back(copy_chat_picture(from_dir, old.pics[k], to_dir, round_picture_name(s, k + 1)));
      }
      if (i != 0 && (i > pics.size() || !pics[i - 1])) return vz::core::fail(t("chat-picture-gone"));
      PicturePair turns;
      for (std::size_t side = 0; side < 2; ++side) {
        turns[side] = copy_chat_picture(from_dir, old.turns[side], to_dir, side_photo_name(s, kSideLetters[side]));
      }
      std::vector<PicturePair> sides;
      for (std::size_t k = 0; k < old.sides.size(); ++k) {
        PicturePair pair;
        for (std::size_t side = 0; side < 2; ++side) {
          pair[side] =
              copy_chat_picture(from_dir, old.sides[k][side], to_dir, side_picture_name(s, k + 1, kSideLetters[side]));
        }
        sides.push_back(std::move(pair));
      }
      if (chat.current.crop && !chat.current.kept) chat.current.kept = 0;
      push_chat_round(chat);
      chat.messages.insert(chat.messages.end(), source->messages.begin(), source->messages.end());
      Round copied;
      copied.round = s;
      copied.after = chat.messages.size();
      copied.crop = std::move(crop);
      copied.at = old.at;
      copied.pics = std::move(pics);
      copied.turns = std::move(turns);
      copied.sides = std::move(sides);
      copied.list = old.list;
      copied.desc = old.desc;
      copied.kept = i;
      chat.current = std::move(copied);
      restore_round_edits(chat);
      chat.chosen = i;
      chat.stale = false;
      chat.resides = false;
      chat.making = false;
      chat.filters.push_back(Filter{s, i, source->model});
      chat.live = RoundIndex{s, i};
      return {};
    });
  }
  if (!failed) return std::unexpected(std::move(failed.error().message));

  auto pushed = push_state(app, [&](AppState& s) -> std::expected<void, std::string> {
    if (!has_look(s, target)) {
      auto current = std::ranges::find_if(s.looks, [&](const Look& l) { return l.id == s.look_id; });
      const auto at = current == s.looks.end() ? s.looks.end() : current + 1;
      s.looks.insert(at, Look{target, new_look_name(s.looks), hairline_sliders(), std::nullopt});
    }
    if (auto e = select_look(s.looks, s.look_id, s.values, s.history, target); !e)
      return std::unexpected(e.error().message);
    return {};
  });
  if (!pushed) return std::unexpected(pushed.error());
  if (auto applied = apply_filter_model(app, target, source->model); !applied) {
    return std::unexpected(applied.error());
  }
  return chat_view(store, target);
}

std::expected<ChatView, std::string> make_chat_look(const std::shared_ptr<App>& app, const std::string& look,
                                                    const std::optional<std::vector<std::string>>& short_bins) {
  if (look == kDefaultLookId) return std::unexpected(t("chat-default-fixed"));
  ChatStore& store = *app->chats;
  const fs::path folder = store.chat_dir(look);
  const fs::path data = store.data_dir();
  MakingFor making_for;
  auto made = store.edit_chat(look, [&](Chat& chat) -> std::expected<Target, std::string> {
    if (chat.transforms.empty()) return std::unexpected(t("chat-nothing-to-make"));
    const std::optional<std::uint64_t> kept = chat.current.kept;
    if (!kept || *kept == 0) return std::unexpected(t("chat-keep-first"));
    auto material = join_approve_words(chat, folder, *kept);
    if (!material) return std::unexpected(t("chat-picture-gone-again"));
    const fs::path png = data / ("look_target_" + new_job_id() + ".png");
    std::error_code ignored;
    fs::create_directories(data, ignored);
    errno = 0;
    if (!vz::core::write_whole_file(png, material->picture)) {
      const std::string why = errno != 0 ? std::error_code(errno, std::system_category()).message() : "write failed";
      return std::unexpected(ts("chat-couldnt-keep-picture", {{"e", why}}));
    }
    chat.making = true;
    chat.making_for = RoundIndex{chat.current.round, *kept};
    making_for = *chat.making_for;
    Target target;
    target.png_path = png.string();
    target.words = material->words;
    target.regions = material->regions;
    target.crop = chat.current.at;
    for (const Transform& edit : chat.transforms) target.transforms.push_back(LookTransform{edit.id, edit.amount});
    return target;
  });
  if (!made) return std::unexpected(made.error());

  // The approval counts only when it was made for this kept picture.
  if (auto source = approve_source(store, look)) {
    const fs::path dir = approve_dir(store, look);
    const Set set = read_approve(dir);
    if (set.pick == source->pick) {
      for (const Item& item : set.items) {
        if (!item.after) continue;
        // approve.json is a file on disk: a name that leaves the folder is not a picture of it.
        const auto picture = chat_file(dir, *item.after);
        if (!picture) continue;
        Approved approved;
        approved.png_path = picture->string();
        if (item.still) {
          approved.window = item.still->name;
          approved.cells = item.still->cells;
          approved.light = item.still->light;
        }
        made->approved.push_back(std::move(approved));
      }
    }
  }

  const std::vector<std::string> bins = short_bins.value_or(std::vector<std::string>{});
  auto pushed = push_state(app, [&](AppState& s) -> std::expected<void, std::string> {
    std::erase_if(s.shape.jobs, [&](const ShapeJob& job) {
      return job.look == look &&
             (job.step == JobStep::kIdle || job.step == JobStep::kRecording || job.step == JobStep::kFailed);
    });
    ShapeJob job;
    job.id = new_job_id();
    job.look = look;
    job.making_for = making_for;
    job.target = std::move(*made);
    if (!bins.empty()) {
      if (auto e = begin_capture(s, bins); !e)
        vz::core::log_line(vz::core::kAppLog, "recording what's short: " + e.error().message);
      job.step = JobStep::kRecording;
      job.short_bins = bins;
    } else {
      job.step = JobStep::kSending;
    }
    s.shape.jobs.push_back(std::move(job));
    return {};
  });
  if (!pushed) return std::unexpected(pushed.error());
  return chat_view(store, look);
}

}  // namespace vz::app
