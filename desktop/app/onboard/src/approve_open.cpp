#include "vz/core/files.h"
#include "vz/app/onboard/approve_open.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <system_error>

#include "vz/core/fluent.h"

namespace vz::app {
namespace {

namespace fs = std::filesystem;

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::ranges::find(names, name) != names.end();
}

// Empties the approval folder for a new set, all but a damaged approve.json put aside.
void clear_approval_folder(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() == kRejectedApproveFile) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
  fs::create_directories(dir, ec);
}

const std::string* first_cell(const Still& s) { return s.cells.empty() ? nullptr : &s.cells.front(); }

bool same_first_cell(const Still& a, const Still& b) {
  const std::string* x = first_cell(a);
  const std::string* y = first_cell(b);
  return (!x && !y) || (x && y && *x == *y);
}

std::vector<Still> stills_of(const std::vector<Item>& items, std::optional<std::size_t> except = std::nullopt) {
  std::vector<Still> out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].still && i != except) out.push_back(*items[i].still);
  }
  return out;
}

void remove_item_files(const fs::path& dir, const Item& item) {
  // Only plain names of the approval folder are ever deleted.
  if (auto before = chat_file(dir, item.before)) remove_approval_file(*before);
  if (item.after) {
    if (auto after = chat_file(dir, *item.after)) remove_approval_file(*after);
  }
}

}  // namespace

std::mutex& approve_lock() {
  static std::mutex lock;
  return lock;
}

std::optional<std::string_view> day_key(const std::string& name) {
  if (name.size() < 8) return std::nullopt;
  if (name.size() > 8 && (static_cast<unsigned char>(name[8]) & 0xC0) == 0x80) return std::nullopt;
  return std::string_view(name).substr(0, 8);
}

std::size_t distinct_days(const std::vector<Still>& stills) {
  std::set<std::string_view> days;
  for (const Still& s : stills) days.insert(day_key(s.name).value_or(std::string_view()));
  return days.size();
}

int still_score(const std::vector<Still>& chosen, const Still& c) {
  if (chosen.empty()) return 10;
  auto none = [&](auto same) { return std::ranges::none_of(chosen, same); };
  int score = 0;
  if (none([&](const Still& s) { return same_first_cell(s, c); })) score += 4;
  if (none([&](const Still& s) { return day_key(s.name) == day_key(c.name); })) score += 3;
  if (none([&](const Still& s) { return s.light == c.light; })) score += 2;
  if (none([&](const Still& s) { return s.place == c.place; })) score += 1;
  return score;
}

std::vector<Still> pick_stills(const std::vector<Still>& stills) {
  std::vector<Still> chosen;
  while (chosen.size() < kMaxApprovalStills) {
    const Still* best = nullptr;
    int best_score = -1;
    for (const Still& s : stills) {
      if (std::ranges::any_of(chosen, [&](const Still& c) { return c.name == s.name; })) continue;
      const int score = still_score(chosen, s);
      if (score > best_score) {
        best = &s;
        best_score = score;
      }
    }
    if (!best) break;
    chosen.push_back(*best);
  }
  return chosen;
}

std::expected<std::string, std::string> open_approval(ChatStore& store, const std::string& look,
                                                      const std::vector<Still>& stills,
                                                      const std::vector<std::string>& skipped,
                                                      const StillPicture& picture) {
  auto source = approve_source(store, look);
  if (!source) return std::unexpected(source.error());
  std::lock_guard approving(approve_lock());
  const fs::path dir = approve_dir(store, look);
  Set state = read_approve(dir);
  const std::vector<Still> fresh = pick_stills(stills);
  const bool keep = state.pick == source->pick && !state.items.empty() &&
                    (!state.swapped.empty() || distinct_days(fresh) <= distinct_days(stills_of(state.items)));
  if (!keep) {
    clear_approval_folder(dir);
    state = Set{};
    state.pick = source->pick;
    for (const Still& s : fresh) {
      auto pic = picture(s.name);
      if (!pic) continue;
      const std::string name = "b" + std::to_string(state.items.size()) + ".jpg";
      if (!vz::core::write_whole_file(dir / name, *pic)) continue;
      state.items.push_back(Item{s, name, std::nullopt, std::nullopt});
    }
    write_approve(dir, state);
  }

  std::vector<std::size_t> gone;
  for (std::size_t k = 0; k < state.items.size(); ++k) {
    if (state.items[k].still && contains(skipped, state.items[k].still->name)) gone.push_back(k);
  }
  if (!gone.empty()) {
    std::vector<std::string> used;
    for (const Item& item : state.items) {
      if (item.still) used.push_back(item.still->name);
    }
    used.insert(used.end(), state.swapped.begin(), state.swapped.end());
    for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
      const std::size_t k = *it;
      const std::vector<Still> others = stills_of(state.items, k);
      const Still* best = nullptr;
      int best_score = -1;
      for (const Still& s : stills) {
        if (contains(used, s.name) || contains(skipped, s.name)) continue;
        const int score = still_score(others, s);
        if (score > best_score) {
          best = &s;
          best_score = score;
        }
      }
      std::optional<std::vector<std::uint8_t>> pic;
      if (best) pic = picture(best->name);
      if (!pic) {
        const Item removed = state.items[k];
        state.items.erase(state.items.begin() + static_cast<std::ptrdiff_t>(k));
        remove_item_files(dir, removed);
        continue;
      }
      ++state.seq;
      const std::string name = "b" + std::to_string(k) + "_" + std::to_string(state.seq) + ".jpg";
      if (!vz::core::write_whole_file(dir / name, *pic)) continue;
      used.push_back(best->name);
      const Item replaced = std::exchange(state.items[k], Item{*best, name, std::nullopt, std::nullopt});
      remove_item_files(dir, replaced);
    }
    write_approve(dir, state);
  }
  return approve_view(store, look, dir, state.items);
}

std::expected<std::string, std::string> swap_still(ChatStore& store, const std::string& look, std::uint64_t k,
                                                   const std::vector<Still>& stills, const StillPicture& picture) {
  using vz::core::t;
  auto source = approve_source(store, look);
  if (!source) return std::unexpected(source.error());
  std::lock_guard approving(approve_lock());
  const fs::path dir = approve_dir(store, look);
  Set state = read_approve(dir);
  if (state.pick != source->pick) return std::unexpected(t("chat-look-changed"));
  if (k >= state.items.size()) return std::unexpected(t("chat-that-one-gone"));
  if (stills.empty()) return std::unexpected(t("chat-no-other-moments"));
  const std::vector<Still> others = stills_of(state.items, k);
  std::vector<std::string> used;
  for (const Item& item : state.items) {
    if (item.still) used.push_back(item.still->name);
  }
  used.insert(used.end(), state.swapped.begin(), state.swapped.end());
  std::vector<const Still*> candidates;
  for (const Still& s : stills) {
    if (!contains(used, s.name)) candidates.push_back(&s);
  }
  const Still* best = nullptr;
  std::optional<std::vector<std::uint8_t>> pic;
  while (!pic) {
    if (candidates.empty()) return std::unexpected(t("chat-no-other-moments"));
    best = nullptr;
    int best_score = -1;
    for (const Still* s : candidates) {
      const int score = still_score(others, *s);
      if (score > best_score) {
        best = s;
        best_score = score;
      }
    }
    pic = picture(best->name);
    if (!pic) std::erase_if(candidates, [&](const Still* s) { return s->name == best->name; });
  }
  ++state.seq;
  const std::string name = "b" + std::to_string(k) + "_" + std::to_string(state.seq) + ".jpg";
  if (!vz::core::write_whole_file(dir / name, *pic)) return std::unexpected(t("chat-couldnt-keep-moment"));
  const Item old = std::exchange(state.items[k], Item{*best, name, std::nullopt, std::nullopt});
  remove_item_files(dir, old);
  if (old.still) state.swapped.push_back(old.still->name);
  write_approve(dir, state);
  return approve_view(store, look, dir, state.items);
}

}  // namespace vz::app
