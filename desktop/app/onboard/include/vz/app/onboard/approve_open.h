#pragma once
// Opening a look's approval: up to six stills of the user, as varied as they come, copied into
// the approval folder as before pictures; the set kept across opens while it belongs to the same
// kept variation, and items whose still went away replaced.
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vz/app/state/approve_store.h"

namespace vz::app {

inline constexpr std::size_t kMaxApprovalStills = 6;

// One lock for every look's approve.json and its pictures.
std::mutex& approve_lock();

// The first 8 bytes of the name when they end on a character boundary; none otherwise.
std::optional<std::string_view> day_key(const std::string& name);
std::size_t distinct_days(const std::vector<Still>& stills);
// 0..10: how much a candidate adds to the variety of the stills chosen so far.
int still_score(const std::vector<Still>& chosen, const Still& candidate);
// At most six stills, each the most varied next one (the first in list order among equals).
std::vector<Still> pick_stills(const std::vector<Still>& stills);

// A still's picture by name; none when it can't be had.
using StillPicture = std::function<std::optional<std::vector<std::uint8_t>>(const std::string& name)>;

// The body of approve_open once the stills are loaded: the approval view, or the source's error.
std::expected<std::string, std::string> open_approval(ChatStore& store, const std::string& look,
                                                      const std::vector<Still>& stills,
                                                      const std::vector<std::string>& skipped,
                                                      const StillPicture& picture);

// Exchanges item k's still for the most varied still the set has not used or swapped away: the
// approval view, or chat-look-changed, chat-that-one-gone, chat-no-other-moments,
// chat-couldnt-keep-moment, or the source's error.
std::expected<std::string, std::string> swap_still(ChatStore& store, const std::string& look, std::uint64_t k,
                                                   const std::vector<Still>& stills, const StillPicture& picture);

}  // namespace vz::app
