#pragma once
// Drawing the look onto the approval's before pictures: the items to draw are collected under
// the approval lock, drawn with no lock held, and stored as each item's `after` (or its failure
// as `error`) only while the item and the kept variation are still the ones drawn.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "vz/app/state/approve_store.h"
#include "vz/app/pictures/draw_pictures.h"

namespace vz::app {

// {"kind":"approve","words","regions","desc"}: words cut to 4000 characters, desc to 1000.
vz::core::Json approval_body(const std::string& words, const std::vector<std::string>& regions,
                             const std::string& desc);

// Which items a call draws: every item without a drawn picture, or the one at index `k`; with
// `fix`, item k's drawn picture corrected by the user's words.
struct DrawWhich {
  std::optional<std::uint64_t> k;  // none: every item without `after`
  std::optional<std::string> fix;  // trimmed already
};

// {"kind":"fix","fix","words"}: the fix cut to 500 characters, the words to 4000.
vz::core::Json fix_body(const std::string& fix, const std::string& words);

// The approval view after drawing, or the call's failure text.
std::expected<std::string, std::string> approve_drawing(ChatStore& store, Describer& describer, const std::string& look,
                                                        DrawWhich which, const PictureRequest& request);

}  // namespace vz::app
