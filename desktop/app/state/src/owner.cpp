#include "vz/app/state/owner.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <expected>
#include <system_error>

#include "vz/core/files.h"
#include "vz/core/json.h"
#include "vz/core/log.h"
#include "vz/shell/single_instance.h"

namespace vz::app {
namespace {

namespace fs = std::filesystem;
using vz::core::Json;

constexpr std::size_t kMaxOwnerFileBytes = 16u << 20;

constexpr std::array<std::string_view, 8> kStays = {"settings.json", "settings.json.tmp", "accounts",         "place",
                                                    "owner.json",    "cloud.json",        "camera-ext-asked", "voices"};
constexpr std::array<std::string_view, 6> kAccountMembers = {"improve", "improveAsked", "improveVoice",
                                                             "hair",    "onboard",      "shape"};

using Step = std::expected<void, std::string>;

// The members of the clips question's answers.
constexpr std::array<std::string_view, 3> kAnswerMembers = {"improve", "improveAsked", "improveVoice"};

bool is_answer_member(std::string_view member) {
  return std::find(kAnswerMembers.begin(), kAnswerMembers.end(), member) != kAnswerMembers.end();
}

// Whether a settings object's `member` is true.
bool flag(const Json& settings, const char* member) {
  auto found = settings.find(member);
  return found != settings.end() && found->is_boolean() && found->get<bool>();
}

// Whether a settings object holds an answer to the clips question.
bool answered(const Json& settings) { return flag(settings, "improveAsked"); }

std::string fail_text(const std::string& what, const fs::path& path, const std::error_code& ec) {
  return what + " " + path.string() + ": " + ec.message();
}

// A JSON object file; missing, broken or not an object reads as an empty object.
Json read_object(const fs::path& file) {
  auto json = vz::core::read_json_file(file, kMaxOwnerFileBytes);
  if (!json || !json->is_object()) return Json::object();
  return std::move(*json);
}

Step write_pretty(const fs::path& folder, const std::string& name, const Json& value) {
  auto written = vz::core::write_json_atomic(folder, name, vz::core::to_pretty_json(value));
  if (!written) return std::unexpected(fail_text("write", folder / name, written.error()));
  return {};
}

Step put_away(const fs::path& data, const std::string& owner) {
  fs::path away = data / "accounts" / owner;
  std::error_code ec;
  fs::create_directories(away, ec);
  if (ec) return std::unexpected(fail_text("create", away, ec));
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(data, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  if (ec) return std::unexpected(fail_text("list", data, ec));
  for (const fs::path& entry : entries) {
    std::string name = entry.filename().string();
    if (std::find(kStays.begin(), kStays.end(), name) != kStays.end()) continue;
    // The running copy's lock: moved, the next copy would find no holder and run beside it.
    if (vz::shell::is_instance_lock_file_name(name)) continue;
    fs::path target = away / name;
    if (fs::exists(fs::symlink_status(target, ec))) {
      return std::unexpected(target.string() + " is already put away");
    }
    fs::rename(entry, target, ec);
    if (ec) return std::unexpected(fail_text("move", entry, ec));
  }
  Json settings = read_object(data / "settings.json");
  // The answers the owner's sign-out kept stay: the settings hold the cleared ones by then.
  Json kept = read_object(away / "settings.json");
  const bool keep_answers = answered(kept) && !answered(settings);
  bool moved = false;
  for (std::string_view member : kAccountMembers) {
    auto found = settings.find(std::string(member));
    if (found == settings.end()) continue;
    if (!(keep_answers && is_answer_member(member))) kept[std::string(member)] = std::move(*found);
    settings.erase(std::string(member));
    moved = true;
  }
  if (moved) {
    if (auto written = write_pretty(away, "settings.json", kept); !written) return written;
    if (auto written = write_pretty(data, "settings.json", settings); !written) return written;
  }
  return {};
}

std::string replaced_folder_name() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return ".replaced-" + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

Step bring_back(const fs::path& data, const fs::path& away) {
  std::error_code ec;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(away, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  if (ec) return std::unexpected(fail_text("list", away, ec));
  fs::path replaced;
  for (const fs::path& entry : entries) {
    std::string name = entry.filename().string();
    if (name == "settings.json") continue;
    if (vz::shell::is_instance_lock_file_name(name)) continue;  // an older run's lock, gone with the folder
    fs::path target = data / name;
    if (fs::exists(fs::symlink_status(target, ec))) {
      // Kept aside rather than deleted; the name's dot keeps it out of the account folders.
      if (replaced.empty()) {
        replaced = data / "accounts" / replaced_folder_name();
        fs::create_directories(replaced, ec);
        if (ec) return std::unexpected(fail_text("create", replaced, ec));
      }
      fs::rename(target, replaced / name, ec);
      if (ec) return std::unexpected(fail_text("move", target, ec));
    }
    fs::rename(entry, target, ec);
    if (ec) return std::unexpected(fail_text("move", entry, ec));
  }
  Json saved = read_object(away / "settings.json");
  if (!saved.empty()) {
    Json settings = read_object(data / "settings.json");
    if (settings.empty()) return {};  // nothing to merge into: both stay as they are
    for (auto it = saved.begin(); it != saved.end(); ++it) settings[it.key()] = it.value();
    if (auto written = write_pretty(data, "settings.json", settings); !written) return written;
  }
  fs::remove_all(away, ec);
  if (ec) return std::unexpected(fail_text("remove", away, ec));
  return {};
}

Step settle(const fs::path& data, const std::string& user_id) {
  std::optional<std::string> owner = read_owner(data);
  if (owner && valid_user_id(*owner) && *owner != user_id) {
    vz::core::log_line(vz::core::kAppLog, "account " + user_id + " signed in, putting " + *owner + "'s files away");
    if (auto moved = put_away(data, *owner); !moved) return moved;
  }
  if (auto written = record_owner(data, user_id); !written) return written;
  fs::path away = data / "accounts" / user_id;
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(away, ec))) return bring_back(data, away);
  return {};
}

}  // namespace

bool valid_user_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> read_owner(const fs::path& data) {
  auto json = vz::core::read_json_file(data / "owner.json", kMaxOwnerFileBytes);
  if (!json || !json->is_object()) return std::nullopt;
  auto found = json->find("user_id");
  if (found == json->end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::expected<void, std::string> record_owner(const fs::path& data, const std::string& user_id) {
  if (!valid_user_id(user_id)) return std::unexpected("not a user id: " + user_id);
  Json record = Json::object();
  record["user_id"] = user_id;
  return write_pretty(data, "owner.json", record);
}

std::expected<void, std::string> keep_clips_answers(const fs::path& data, const std::string& user_id,
                                                    ClipsAnswers answers) {
  if (!valid_user_id(user_id)) return std::unexpected("not a user id: " + user_id);
  const fs::path away = data / "accounts" / user_id;
  std::error_code ec;
  fs::create_directories(away, ec);
  if (ec) return std::unexpected(fail_text("create", away, ec));
  Json settings = read_object(away / "settings.json");
  settings["improve"] = answers.improve;
  settings["improveAsked"] = true;
  settings["improveVoice"] = answers.improve && answers.improve_voice;
  return write_pretty(away, "settings.json", settings);
}

std::optional<ClipsAnswers> take_clips_answers(const fs::path& data, const std::string& user_id) {
  if (!valid_user_id(user_id)) return std::nullopt;
  const fs::path away = data / "accounts" / user_id;
  Json settings = read_object(away / "settings.json");
  if (!answered(settings)) return std::nullopt;
  const ClipsAnswers answers{flag(settings, "improve"), flag(settings, "improve") && flag(settings, "improveVoice")};
  for (std::string_view member : kAnswerMembers) settings.erase(std::string(member));
  std::error_code ec;
  if (!settings.empty()) {
    if (auto written = write_pretty(away, "settings.json", settings); !written) {
      vz::core::log_line(vz::core::kAppLog, "clips answers: " + written.error());
    }
  } else {
    fs::remove(away / "settings.json", ec);
    fs::remove(away, ec);  // only when nothing else was put away there
  }
  return answers;
}

void settle_owner(const fs::path& data, const std::string& user_id) {
  if (!valid_user_id(user_id)) return;
  auto settled = settle(data, user_id);
  if (settled) return;
  vz::core::log_line(vz::core::kAppLog, "account files: " + settled.error() + "; signed out");
  std::error_code ec;
  fs::remove(data / "cloud.json", ec);
}

}  // namespace vz::app
