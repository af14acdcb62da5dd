#pragma once
// The approval of a look kept in the chat: approve.json in the look's approval folder (what the
// user is shown, which still each picture came from), what the approval works from (the kept
// variation of the chat), and the view every approval command answers.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vz/app/state/chat_file.h"
#include "vz/app/state/chat_store.h"
#include "vz/collect/upload/stills.h"
#include "vz/core/json.h"

namespace vz::app {

using vz::collect::Still;

struct Item {
  std::optional<Still> still;
  std::string before;                // file name in the approval folder
  std::optional<std::string> after;  // the drawn picture's file name
  std::optional<std::string> error;  // why the last drawing failed
  bool operator==(const Item&) const = default;
};

// approve.json; the default value is the empty state of a missing or unreadable file.
struct Set {
  std::string pick;  // the kept variation the set belongs to
  std::uint32_t seq = 0;
  std::vector<Item> items;
  std::vector<std::string> swapped;  // stills the user exchanged away
  bool operator==(const Set&) const = default;
};

// <chat folder>/approve.
std::filesystem::path approve_dir(const ChatStore& store, std::string_view look);

// The Set of approve.json's text, or none when the text is not a valid approval file.
std::optional<Set> parse_approve(std::string_view text);
// Two-space pretty JSON: "pick", "seq", "items", "swapped"; items "still" (null without),
// "before", "after", "error"; stills "place" only when present.
std::string approve_json(const Set& set);
// Where read_approve puts a damaged approve.json aside, in the same folder.
inline constexpr std::string_view kRejectedApproveFile = "approve.json.rejected";

// dir/approve.json, or the empty state when it is missing or invalid; an invalid (or oversized)
// file is moved to kRejectedApproveFile first, with a log line.
Set read_approve(const std::filesystem::path& dir);
// Saves through approve.json.tmp, flushed, and a rename, then flushes the folder; a failure prints
// one line and keeps the old file.
void write_approve(const std::filesystem::path& dir, const Set& set);
// Deletes one file, ignoring failure.
void remove_approval_file(const std::filesystem::path& path);

// What the approval and the making of the look work from: the kept variation's picture, the
// chat's slider edit texts and regions, the base photo, and the kept variation's description.
struct ApproveMaterial {
  std::vector<std::uint8_t> picture;
  std::string words;
  std::vector<std::string> regions;
  std::vector<std::uint8_t> photo;
  std::string desc;
};
struct ApproveSource {
  std::string pick;  // the kept picture's file name
  ApproveMaterial material;
};

// The material of variation `kept` (from 1), or none when a picture it names can't be read.
std::optional<ApproveMaterial> join_approve_words(const Chat& chat, const std::filesystem::path& chat_folder,
                                                  std::uint64_t kept);
// The source of a look's approval from its cached chat (saved when reading upgraded it).
std::expected<ApproveSource, std::string> approve_source(ChatStore& store, const std::string& look);

// The reply of the approval commands: {"look", "items": [{"before","after","error","cells","light"}]}.
std::string approve_view(const ChatStore& store, std::string_view look, const std::filesystem::path& dir,
                         const std::vector<Item>& items);

}  // namespace vz::app
