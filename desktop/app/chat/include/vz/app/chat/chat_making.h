#pragma once
// What a chat makes of a kept variation: its made filter copied into another look's chat (or a
// new look's), and the look job queued for the kept picture.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vz/app/chat/chat_view.h"

namespace vz::app {

struct App;

// Copies dir/name to target/new_name (replacing it); the new name, or none when there was no name,
// the name isn't a plain file name of the folder, or the copy failed.
std::optional<std::string> copy_chat_picture(const std::filesystem::path& dir, const std::optional<std::string>& name,
                                             const std::filesystem::path& target, const std::string& new_name);

// chat_copy: the round the filter (round, i) was made from, its pictures and the two messages
// before it go into the chat of `to` (a new look after the current one when none), which becomes
// the current look wearing the filter. `pending` are the ids of looks being deleted.
std::expected<ChatView, std::string> copy_chat_filter(const std::shared_ptr<App>& app, const std::string& look,
                                                      std::uint32_t round, std::uint64_t i,
                                                      const std::optional<std::string>& to,
                                                      const std::vector<std::string>& pending);

// chat_make: the kept variation becomes the target picture of a new look job; with bins still
// short the guided recording of them starts and the job waits in "recording".
std::expected<ChatView, std::string> make_chat_look(const std::shared_ptr<App>& app, const std::string& look,
                                                    const std::optional<std::vector<std::string>>& short_bins);

}  // namespace vz::app
