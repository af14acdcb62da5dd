#pragma once
// Which account the data folder belongs to, and moving an account's files away and back when
// another account starts the app.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vz::app {

// 1 to 128 ASCII letters, digits, "-" or "_": safe as a folder name.
bool valid_user_id(std::string_view id);

// The `user_id` text of data/owner.json, or nothing for a missing, unreadable or malformed file.
std::optional<std::string> read_owner(const std::filesystem::path& data);

// Records `user_id` as the owner in data/owner.json (through a temporary file and a rename).
std::expected<void, std::string> record_owner(const std::filesystem::path& data, const std::string& user_id);

// At start with a saved sign-in of `user_id`: puts the previous owner's entries and account
// settings away under accounts/<owner>, records the new owner in owner.json and brings back what
// was put away for `user_id`. A failure is logged, deletes cloud.json (the run starts signed out)
// and leaves moved files where they are. An entry that a bring-back would replace is kept under
// accounts/.replaced-<ms>/.
void settle_owner(const std::filesystem::path& data, const std::string& user_id);

// An account's answers to the clips question.
struct ClipsAnswers {
  bool improve = false;
  bool improve_voice = false;
  bool operator==(const ClipsAnswers&) const = default;
};

// At a sign-out, which clears the answers from settings.json: keeps `user_id`'s answers with its
// put-away settings (accounts/<user_id>/settings.json, which an account change carries), so that
// signing in again on this machine, in this run or a later one, doesn't ask again.
std::expected<void, std::string> keep_clips_answers(const std::filesystem::path& data, const std::string& user_id,
                                                    ClipsAnswers answers);

// At a sign-in that keeps the data folder: the answers kept for `user_id`, taken out of its
// put-away settings (a folder left empty goes); none when it has none or they can't be read.
std::optional<ClipsAnswers> take_clips_answers(const std::filesystem::path& data, const std::string& user_id);

}  // namespace vz::app
