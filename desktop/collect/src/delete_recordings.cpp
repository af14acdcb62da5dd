#include "vz/collect/delete_recordings.h"

#include <fstream>

#include "vz/core/files.h"
#include "vz/core/log.h"

namespace vz::collect {
namespace {

namespace fs = std::filesystem;
using core::Json;

constexpr std::size_t kMaxChatBytes = 64 * 1024 * 1024;

bool is_numbered_look_target(const std::string& name) {
  return name.size() >= 12 && name.starts_with("look_target_") && name.ends_with(".png");
}

// The extension after the last "." that isn't the name's first character.
bool has_png_extension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "png";
}

// The members of a chat's current round, which the reset empties. Until the chat file codec is
// here, lists become [], texts "", the round counters 0, and everything else absent.
constexpr const char* kRoundMembers[] = {"round", "after", "crop", "at", "pics", "turns", "sides",
                                         "list", "desc", "from", "from_list", "kept", "base", "back"};

void reset_chat(Json& chat) {
  for (const char* key : kRoundMembers) {
    const auto it = chat.find(key);
    const std::string_view name = key;
    if (name == "round" || name == "after") {
      chat[key] = 0;
    } else if (it == chat.end()) {
      continue;
    } else if (it->is_array()) {
      *it = Json::array();
    } else if (it->is_string()) {
      *it = "";
    } else {
      chat.erase(key);
    }
  }
  chat["past"] = Json::array();
  chat.erase("chosen");
  const auto transforms = chat.find("transforms");
  chat["stale"] = transforms != chat.end() && transforms->is_array() && !transforms->empty();
}

// Writes chat.json.tmp in the folder and renames it over chat.json; failures are logged.
void save_chat(const fs::path& folder, const std::string& bytes) {
  const fs::path temp = folder / "chat.json.tmp";
  try {
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      out.flush();
      if (!out) throw std::runtime_error("couldn't write " + temp.string());
    }
    fs::rename(temp, folder / "chat.json");
  } catch (const std::exception& error) {
    core::log_line(core::kAppLog, "couldn't save " + (folder / "chat.json").string() + ": " + error.what());
  }
}

}  // namespace

std::shared_ptr<std::mutex> LookLocks::look_lock(const std::string& key) {
  std::lock_guard lock(registry_mutex);
  auto& slot = locks[key];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

void clear_look_targets(AppPort& app) {
  const fs::path data = app.data_dir();
  std::error_code ignored;
  for (const char* name : {"look_target.png", "look_model_target.png", "describe.jsonl"}) fs::remove(data / name, ignored);
  std::vector<fs::path> doomed;
  if (fs::directory_iterator it(data, ignored); !ignored) {
    for (const fs::directory_entry& entry : it) {
      if (is_numbered_look_target(entry.path().filename().string())) doomed.push_back(entry.path());
    }
  }
  for (const fs::path& file : doomed) fs::remove(file, ignored);
  (void)app.push_state([](AppRecordingFields& fields) { fields.shape_jobs.clear(); });
}

std::optional<std::string> reset_chat_rounds(CoachShared& coach) {
  std::lock_guard registry(coach.looks.registry_mutex);
  std::vector<std::unique_lock<std::mutex>> held;
  for (auto& [key, lock] : coach.looks.locks) held.emplace_back(*lock);

  const fs::path chats = coach.data_dir / "chats";
  std::vector<std::string> names;
  std::error_code ignored;
  if (fs::directory_iterator it(chats, ignored); !ignored) {
    for (const fs::directory_entry& entry : it) names.push_back(entry.path().filename().string());
  }
  {
    std::lock_guard cache(coach.chat_cache_mutex);
    for (const std::string& name : names) {
      const fs::path folder = chats / name;
      std::vector<fs::path> pictures;
      if (fs::directory_iterator it(folder, ignored); !ignored) {
        for (const fs::directory_entry& entry : it) {
          if (has_png_extension(entry.path().filename().string())) pictures.push_back(entry.path());
        }
      }
      ignored.clear();
      for (const fs::path& file : pictures) fs::remove(file, ignored);
      fs::remove_all(folder / "approve", ignored);
      coach.chat_cache.erase(name);
      Json chat = Json::object();
      if (auto text = core::read_file_capped(folder / "chat.json", kMaxChatBytes)) {
        if (auto parsed = core::parse_json(*text); parsed && parsed->is_object()) chat = std::move(*parsed);
      }
      reset_chat(chat);
      save_chat(folder, core::to_pretty_json(chat));
    }
  }
  for (auto* map : {&coach.tile_trees, &coach.pictures}) {
    auto guard = map->lock();
    if (!guard) return std::string(guard.error().message());
    (*guard)->clear();
  }
  return std::nullopt;
}

std::optional<std::string> delete_recordings(AppPort& app, RecordingsBackend& backend, CoachShared& coach) {
  if (auto error = backend.delete_recordings()) return error;
  auto pushed = app.push_state([](AppRecordingFields& fields) {
    if (fields.hair_step == "nextCall" || fields.hair_step == "recording") {
      fields.hair_step = "idle";
      fields.hair_recorded_s = 0;
      fields.hair_now = false;
    }
    fields.onboard_recorded = false;
  });
  if (pushed) return pushed;
  clear_look_targets(app);
  return reset_chat_rounds(coach);
}

}  // namespace vz::collect
