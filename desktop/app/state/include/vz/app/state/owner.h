#pragma once
// Which account the data folder belongs to, and moving an account's files away and back when
// another account starts the app.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vz::app {

// 1 to 128 ASCII letters, digits, "-" or "_": safe as a folder name.
bool valid_user_id(std::string_view id);

// The `user_id` text of data/owner.json, or nothing for a missing, unreadable or malformed file.
std::optional<std::string> read_owner(const std::filesystem::path& data);

// At start with a saved sign-in of `user_id`: puts the previous owner's entries and account
// settings away under accounts/<owner>, records the new owner in owner.json and brings back what
// was put away for `user_id`. A failure is logged, deletes cloud.json (the run starts signed out)
// and leaves moved files where they are. An entry that a bring-back would replace is kept under
// accounts/.replaced-<ms>/.
void settle_owner(const std::filesystem::path& data, const std::string& user_id);

}  // namespace vz::app
