#pragma once
// What the chat sends to the picture service and how it names its round files: the request
// bodies, slider edits as the services see them, and the edits a round added to its base picture.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vz/app/state/chat_file.h"
#include "vz/core/json.h"

namespace vz::app {

// The two sides, left first: "l" then "r".
inline constexpr std::array<char, 2> kSideLetters{'l', 'r'};

// [{"id","amount","text" cut to 500 characters}] in list order; the region is never sent.
vz::core::Json service_transforms(const std::vector<Transform>& transforms);

// {"kind": "front" or "side", "desc" cut to 1000 characters, "transforms"}.
vz::core::Json picture_request(std::string_view kind, std::string_view desc, const std::vector<Transform>& transforms);

// {"kind": "next", "desc", "transforms", "changes"}: a picture drawn on top of an earlier one.
vz::core::Json next_picture_request(const std::vector<Transform>& transforms, const std::vector<Transform>& changes,
                                    std::string_view desc);

// The edits of `list` that `from_list` lacks (matched on id and amount). None when either is
// empty, when an edit of `from_list` is missing from `list`, or when nothing is new.
std::optional<std::vector<Transform>> added_transforms(const std::vector<Transform>& list,
                                                       const std::vector<Transform>& from_list);

// The files of a round in its chat folder.
std::string round_picture_name(std::uint32_t round, std::uint64_t k);            // r{n}_{k}.png
std::string side_photo_name(std::uint32_t round, char side);                     // t{n}_{s}.png
std::string side_picture_name(std::uint32_t round, std::uint64_t k, char side);  // r{n}_{k}{s}.png
std::string redrawn_side_name(std::uint32_t round, std::uint64_t k, char side, std::uint64_t secs);

}  // namespace vz::app
