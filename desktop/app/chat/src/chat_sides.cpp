#include "vz/app/chat/chat_sides.h"

#include <array>
#include <system_error>

#include "vz/app/state/chat_catalogue.h"
#include "vz/app/chat/chat_requests.h"
#include "vz/core/files.h"
#include "vz/core/fluent.h"

namespace vz::app {

namespace fs = std::filesystem;
using vz::core::t;
using Bytes = std::vector<std::uint8_t>;
using MaybeBytes = std::optional<Bytes>;

namespace {

// The round numbered `n`: the current one first, then the first of the past.
Round* round_numbered(Chat& chat, std::uint32_t n) {
  if (chat.current.round == n) return &chat.current;
  for (Round& r : chat.past) {
    if (r.round == n) return &r;
  }
  return nullptr;
}

// A round that results may still go into: it exists and has its crop.
Round* round_for_results(Chat& chat, std::uint32_t n) {
  Round* r = round_numbered(chat, n);
  return r && r->crop ? r : nullptr;
}

const std::string& desc_for(const std::array<std::string, 2>& desc, std::size_t position) {
  return position == 0 ? desc[0] : desc[1];
}

PictureJob side_job(const Bytes& photo, const Bytes& picture, const Bytes& crop, const std::array<std::string, 2>& desc,
                    std::size_t position, const std::vector<Transform>& list) {
  PictureJob job;
  job.refs = {photo, picture, crop};
  job.request = picture_request("side", desc_for(desc, position), list);
  return job;
}

struct SideSlot {
  std::size_t i = 0;
  std::size_t side = 0;
};

void grow_sides(Round& r) {
  if (r.sides.size() < r.pics.size()) r.sides.resize(r.pics.size());
}

std::uint64_t unix_seconds(const DrawClock& clock) {
  if (clock.unix_seconds) return clock.unix_seconds();
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return since.count() < 0
             ? 0
             : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// Writes the side pictures that came into their slots; answers how many were stored.
template <class Name, class Replaced>
std::size_t store_sides(ChatStore& store, const std::string& look, std::uint32_t n, const std::vector<SideSlot>& slots,
                        const std::vector<PictureOutcome>& outcomes, bool grow, Name&& name_of, Replaced&& replaced) {
  const fs::path dir = store.chat_dir(look);
  return store.edit_chat(look, [&](Chat& chat) -> std::size_t {
    std::size_t stored = 0;
    Round* r = n == 0 ? nullptr : round_for_results(chat, n);
    if (!r) return 0;
    if (grow) grow_sides(*r);
    for (std::size_t j = 0; j < slots.size() && j < outcomes.size(); ++j) {
      if (!outcomes[j]) continue;
      const SideSlot& slot = slots[j];
      std::string name = name_of(slot);
      if (!vz::core::write_whole_file(dir / name, *outcomes[j])) continue;
      if (slot.i >= r->sides.size()) continue;
      std::optional<std::string>& entry = r->sides[slot.i][slot.side];
      replaced(dir, entry, name);
      entry = std::move(name);
      ++stored;
    }
    return stored;
  });
}

void keep_old(const fs::path&, const std::optional<std::string>&, const std::string&) {}

}  // namespace

std::expected<void, std::string> draw_sides(const PictureServices& services, const std::string& look) {
  ChatStore& store = services.store;
  std::optional<PhotoSet> set;
  {
    auto photos = store.photos().lock();
    if (!photos) return std::unexpected(std::string(vz::core::kPoisonedLockText));
    if (auto it = (*photos)->find(look); it != (*photos)->end()) {
      set = std::move(it->second);
      (*photos)->erase(it);
    }
  }
  if (!set || (!set->left && !set->right)) return {};
  const std::array<const std::optional<FacePhoto>*, 2> side_photos{&set->left, &set->right};
  const std::uint32_t n = set->seq + 1;
  const fs::path dir = store.chat_dir(look);

  struct Work {
    Bytes crop;
    std::vector<MaybeBytes> pics;
    std::vector<Transform> list;
    std::array<std::string, 2> desc;
  };
  std::optional<Work> work = store.edit_chat(look, [&](Chat& chat) -> std::optional<Work> {
    if (chat.seq != n) return std::nullopt;
    Round* r = round_numbered(chat, n);
    if (!r || r->list.empty() || !r->crop) return std::nullopt;
    auto crop = read_chat_file(dir, r->crop);
    if (!crop) return std::nullopt;
    Work w{std::move(*crop), {}, clone_transforms(r->list), r->desc};
    for (const auto& pic : r->pics) w.pics.push_back(read_chat_file(dir, pic));
    for (std::size_t s = 0; s < 2; ++s) {
      if (!*side_photos[s]) continue;
      std::string name = side_photo_name(n, kSideLetters[s]);
      if (vz::core::write_whole_file(dir / name, (*side_photos[s])->data)) r->turns[s] = std::move(name);
    }
    r->sides.assign(r->pics.size(), PicturePair{});
    return w;
  });
  if (!work) return {};

  std::vector<PictureJob> jobs;
  std::vector<SideSlot> slots;
  for (std::size_t i = 0; i < work->pics.size(); ++i) {
    if (!work->pics[i]) continue;
    for (std::size_t s = 0; s < 2; ++s) {
      if (!*side_photos[s]) continue;
      jobs.push_back(side_job((*side_photos[s])->data, *work->pics[i], work->crop, work->desc, i, work->list));
      slots.push_back({i, s});
    }
  }
  if (jobs.empty()) return {};
  auto outcomes = draw_pictures(services.describer, jobs, work->list, "chat_sides", services.request, services.clock);
  if (!outcomes) return std::unexpected(std::move(outcomes.error()));
  (void)store_sides(
      store, look, n, slots, *outcomes, false,
      [&](const SideSlot& s) { return side_picture_name(n, s.i + 1, kSideLetters[s.side]); }, keep_old);
  return {};
}

std::expected<void, std::string> redraw_sides(const PictureServices& services, const std::string& look) {
  ChatStore& store = services.store;
  auto look_mutex = store.look_lock(look);
  std::lock_guard hold(*look_mutex);
  const fs::path dir = store.chat_dir(look);

  struct Work {
    std::uint32_t n = 0;
    std::uint64_t h = 0;
    Bytes picture, crop;
    std::array<MaybeBytes, 2> turns;
    std::vector<Transform> list;
    std::array<std::string, 2> desc;
  };
  std::optional<Work> work = store.edit_chat(look, [&](Chat& chat) -> std::optional<Work> {
    const bool was = std::exchange(chat.resides, false);
    const Round& cur = chat.current;
    if (!was || !chat.chosen || *chat.chosen < 1 || *chat.chosen > cur.pics.size()) return std::nullopt;
    const std::uint64_t h = *chat.chosen;
    auto picture = read_chat_file(dir, cur.pics[h - 1]);
    auto crop = read_chat_file(dir, cur.crop);
    if (!picture || !crop) return std::nullopt;
    return Work{cur.round,
                h,
                std::move(*picture),
                std::move(*crop),
                read_turn_photos(dir, cur.turns),
                clone_transforms(cur.list),
                cur.desc};
  });
  if (!work) return {};
  const std::size_t i = work->h - 1;
  std::vector<PictureJob> jobs;
  std::vector<SideSlot> slots;
  for (std::size_t s = 0; s < 2; ++s) {
    if (!work->turns[s]) continue;
    jobs.push_back(side_job(*work->turns[s], work->picture, work->crop, work->desc, i, work->list));
    slots.push_back({i, s});
  }
  if (jobs.empty()) return {};
  auto outcomes = draw_pictures(services.describer, jobs, work->list, "chat_resides", services.request, services.clock);
  if (!outcomes) return std::unexpected(std::move(outcomes.error()));
  const std::uint64_t secs = unix_seconds(services.clock);
  const std::size_t stored = store_sides(
      store, look, work->n, slots, *outcomes, true,
      [&](const SideSlot& s) { return redrawn_side_name(work->n, work->h, kSideLetters[s.side], secs); },
      [](const fs::path& folder, const std::optional<std::string>& old, const std::string& name) {
        // Only a plain file of the chat folder is ever deleted.
        if (!old || *old == name) return;
        if (auto file = chat_file(folder, *old)) {
          std::error_code ignored;
          fs::remove(*file, ignored);
        }
      });
  if (stored == 0) return std::unexpected(t("chat-those-didnt-come"));
  return {};
}

std::expected<void, std::string> refill_round(const PictureServices& services, const std::string& look) {
  ChatStore& store = services.store;
  auto look_mutex = store.look_lock(look);
  std::lock_guard hold(*look_mutex);
  const fs::path dir = store.chat_dir(look);

  struct Work {
    std::uint32_t n = 0;
    Bytes crop;
    std::optional<Bytes> from;
    std::vector<Transform> added;
    std::array<MaybeBytes, 2> turns;
    std::vector<MaybeBytes> pics;
    std::vector<PicturePair> sides;
    std::vector<Transform> list;
    std::array<std::string, 2> desc;
    std::optional<std::uint64_t> kept;
  };
  std::optional<Work> work = store.edit_chat(look, [&](Chat& chat) -> std::optional<Work> {
    const Round& cur = chat.current;
    if (cur.list.empty() || !cur.crop) return std::nullopt;
    auto crop = read_chat_file(dir, cur.crop);
    if (!crop) return std::nullopt;
    Work w;
    w.crop = std::move(*crop);
    if (auto from = read_chat_file(dir, cur.from)) {
      if (auto added = added_transforms(cur.list, cur.from_list)) {
        w.from = std::move(*from);
        w.added = std::move(*added);
      }
    }
    w.n = cur.round;
    w.turns = read_turn_photos(dir, cur.turns);
    for (const auto& pic : cur.pics) w.pics.push_back(read_chat_file(dir, pic));
    w.sides = cur.sides;
    w.list = clone_transforms(cur.list);
    w.desc = cur.desc;
    w.kept = cur.kept;
    return w;
  });
  if (!work) return {};
  bool asked = false;
  std::size_t stored = 0;

  // The missing front pictures, drawn the way the round drew them.
  std::vector<std::size_t> missing;
  for (std::size_t k = 0; k < work->pics.size(); ++k) {
    if (!work->pics[k]) missing.push_back(k);
  }
  if (!work->kept && !missing.empty()) {
    std::vector<PictureJob> jobs;
    for (std::size_t k : missing) {
      PictureJob job;
      if (work->from) {
        job.refs = {*work->from, work->crop};
        job.request = next_picture_request(work->list, work->added, desc_for(work->desc, k));
      } else {
        job.refs = {work->crop};
        job.request = picture_request("front", desc_for(work->desc, k), work->list);
      }
      jobs.push_back(std::move(job));
    }
    auto outcomes =
        draw_pictures(services.describer, jobs, work->list, "chat_refill", services.request, services.clock);
    if (!outcomes) return std::unexpected(std::move(outcomes.error()));
    asked = true;
    stored += store.edit_chat(look, [&](Chat& chat) -> std::size_t {
      std::size_t kept = 0;
      Round* r = work->n == 0 ? nullptr : round_for_results(chat, work->n);
      if (!r) return 0;
      for (std::size_t j = 0; j < missing.size() && j < outcomes->size(); ++j) {
        if (!(*outcomes)[j]) continue;
        const std::size_t k = missing[j];
        std::string name = round_picture_name(work->n, k + 1);
        if (!vz::core::write_whole_file(dir / name, *(*outcomes)[j])) continue;
        if (k >= r->pics.size()) continue;
        r->pics[k] = std::move(name);
        work->pics[k] = std::move(*(*outcomes)[j]);
        ++kept;
      }
      return kept;
    });
  }

  // The missing side views of the pictures there are (only the kept one's once one is kept).
  std::vector<PictureJob> jobs;
  std::vector<SideSlot> slots;
  for (std::size_t i = 0; i < work->pics.size(); ++i) {
    if (!work->pics[i]) continue;
    if (work->kept && (*work->kept == 0 || i != *work->kept - 1)) continue;
    for (std::size_t s = 0; s < 2; ++s) {
      if (!work->turns[s]) continue;
      if (i < work->sides.size() && work->sides[i][s]) continue;
      jobs.push_back(side_job(*work->turns[s], *work->pics[i], work->crop, work->desc, i, work->list));
      slots.push_back({i, s});
    }
  }
  if (!jobs.empty()) {
    auto outcomes =
        draw_pictures(services.describer, jobs, work->list, "chat_refill", services.request, services.clock);
    if (!outcomes) return std::unexpected(std::move(outcomes.error()));
    asked = true;
    const std::uint32_t n = work->n;
    stored += store_sides(
        store, look, n, slots, *outcomes, true,
        [&](const SideSlot& s) { return side_picture_name(n, s.i + 1, kSideLetters[s.side]); }, keep_old);
  }
  if (asked && stored == 0) return std::unexpected(t("chat-those-didnt-come"));
  return {};
}

}  // namespace vz::app
