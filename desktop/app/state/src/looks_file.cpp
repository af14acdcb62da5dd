#include "vz/app/state/looks_file.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "vz/app/state/look_names.h"
#include "vz/app/state/app_files.h"
#include "vz/app/state/looks_record.h"
#include "vz/core/log.h"

namespace vz::app {
namespace {

namespace fs = std::filesystem;

bool regular_file_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}
bool directory_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool holds_work(const Look& look, const fs::path& data) {
  for (const auto& [key, value] : look.values) {
    if (key != "hair.hairline.amount") return true;
  }
  return regular_file_at(data / "chats" / kDefaultLookId / "chat.json") || !is_default_look_name(look.name);
}

// A fresh id that no look has (the clock's value repeats every 16.8 ms).
std::string unused_look_id(const std::vector<Look>& looks) {
  for (;;) {
    std::string id = clock_hex_id();
    bool taken = id == kDefaultLookId ||
                 std::any_of(looks.begin(), looks.end(), [&](const Look& l) { return l.id == id; });
    if (!taken) return id;
  }
}

void move_default_look(LoadedLooks& loaded, const fs::path& data) {
  auto found =
      std::find_if(loaded.looks.begin(), loaded.looks.end(), [](const Look& l) { return l.id == kDefaultLookId; });
  if (found == loaded.looks.end() || !holds_work(*found, data)) return;
  std::string id = unused_look_id(loaded.looks);
  fs::path chat = data / "chats" / kDefaultLookId;
  if (directory_at(chat)) {
    std::error_code ec;
    fs::rename(chat, data / "chats" / id, ec);
    if (ec) vz::core::log_line(vz::core::kAppLog, "couldn't move Default's chat: " + ec.message());
  }
  // The name is picked while the look is still in the list: a lone default look becomes "Look 2".
  if (is_default_look_name(found->name)) found->name = new_look_name(loaded.looks);
  Look moved = std::move(*found);
  loaded.looks.erase(found);
  moved.id = id;
  loaded.looks.insert(loaded.looks.begin(), default_look(std::string("Default")));
  loaded.looks.insert(loaded.looks.begin() + 1, std::move(moved));
  if (loaded.look_id == kDefaultLookId) loaded.look_id = id;
  loaded.moved_default = id;
}

Sliders migrate_values(const Sliders& stored, bool sliders) {
  if (!sliders) {
    Sliders kept;
    for (const auto& [key, value] : stored) {
      if (key == "face.shape.model" || key == "face.shape.amount" || key == "hair.hairline.amount") {
        kept.set(key, value);
      }
    }
    return kept;
  }
  Sliders out = look_sliders(stored.entries());
  std::vector<Sliders::Entry> voice;
  for (const auto& [key, value] : stored) {
    if (!key.starts_with("voice.")) continue;
    if (auto ok = voice_control_ok(key, value)) voice.emplace_back(key, std::move(*ok));
  }
  out.set_all(std::move(voice));
  return out;
}

Sliders voice_controls(const Sliders& values) {
  std::vector<Sliders::Entry> kept;
  const Json& controls = voice_control_catalogue()["controls"];
  for (const auto& [key, value] : values) {
    if (!key.starts_with("voice.") || !controls.contains(key.substr(6))) continue;
    if (auto ok = voice_control_ok(key, value)) kept.emplace_back(key, std::move(*ok));
  }
  Sliders out;
  out.set_all(std::move(kept));
  return out;
}

std::uint64_t now_seconds() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto s = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

bool folder_missing(const std::optional<std::string>& path) { return !path || !directory_at(fs::path(*path)); }

void recover_downloads(Voices& voices) {
  for (Voice& v : voices.list) {
    if (v.status != VoiceStatus::kReady || !v.job || v.job->empty() || v.job->starts_with("standin-")) {
      continue;
    }
    if (folder_missing(v.files) || folder_missing(v.shared)) {
      v.status = VoiceStatus::kMaking;
      v.files.reset();
      v.shared.reset();
      v.started = now_seconds();
      v.eta_s = 60;
    }
  }
}

std::string last_component(const std::string& path) {
  return fs::path(path).lexically_normal().filename().string().empty()
             ? fs::path(path).lexically_normal().parent_path().filename().string()
             : fs::path(path).lexically_normal().filename().string();
}

void remove_orphan_folders(const Voices& voices, const VoiceConfig& config) {
  bool all_ready = std::all_of(voices.list.begin(), voices.list.end(),
                               [](const Voice& v) { return v.status == VoiceStatus::kReady; });
  if (!all_ready) return;
  std::vector<std::string> used = config.builtin_folders;
  for (const Voice& v : voices.list) {
    if (v.files) used.push_back(last_component(*v.files));
    if (v.shared) used.push_back(last_component(*v.shared));
  }
  std::error_code ec;
  fs::directory_iterator it(config.voices_dir, ec);
  if (ec) return;
  std::vector<fs::path> doomed;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (!looks_like_voice_folder(name)) continue;
    if (std::find(used.begin(), used.end(), name) != used.end()) continue;
    std::error_code type_ec;
    if (it->is_symlink(type_ec) || !it->is_directory(type_ec)) continue;
    doomed.push_back(it->path());
  }
  for (const auto& path : doomed) {
    std::error_code remove_ec;
    fs::remove_all(path, remove_ec);
  }
}

}  // namespace

bool looks_like_voice_folder(std::string_view name) {
  auto hyphen = name.find('-');
  if (hyphen == std::string_view::npos || hyphen == 0) return false;
  if (name.find('-', hyphen + 1) != std::string_view::npos) return false;
  std::string_view digits = name.substr(hyphen + 1);
  if (digits.size() != 12) return false;
  return std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
}

LoadedLooks load_looks(const fs::path& store, const fs::path& data) {
  LoadedLooks loaded;
  bool sliders = true;
  if (auto json = read_app_json(store, "looks.json")) {
    auto file = read_looks_record(*json);
    if (!file) {
      reject_app_file(store, "looks.json", file.error().message);
    } else if (!file->looks.empty()) {
      loaded.look_id = std::move(file->look_id);
      loaded.looks = std::move(file->looks);
      loaded.from_file = true;
      sliders = file->sliders;
    }
  }
  if (loaded.looks.empty()) {
    loaded.look_id = kDefaultLookId;
    loaded.looks.push_back(default_look());
    return loaded;
  }
  move_default_look(loaded, data);
  for (Look& look : loaded.looks) look.values = migrate_values(look.values, sliders);
  return loaded;
}

Voices load_voices(const fs::path& store, LoadedLooks& looks, const std::optional<VoiceConfig>& config) {
  std::optional<Voices> read;
  if (auto json = read_app_json(store, "voices.json")) {
    auto voices = read_voices(*json);
    if (voices) {
      read = std::move(*voices);
    } else {
      reject_app_file(store, "voices.json", voices.error().message);
    }
  }
  Voices voices;
  if (read) {
    voices = std::move(*read);
  } else {
    Voice own = own_voice();
    auto current =
        std::find_if(looks.looks.begin(), looks.looks.end(), [&](const Look& l) { return l.id == looks.look_id; });
    if (current != looks.looks.end()) own.values = voice_controls(current->values);
    if (own.values.empty()) {
      for (const Look& look : looks.looks) {
        Sliders controls = voice_controls(look.values);
        if (!controls.empty()) {
          own.values = std::move(controls);
          break;
        }
      }
    }
    voices.chosen = "own";
    voices.list.push_back(std::move(own));
  }
  for (Look& look : looks.looks) {
    std::vector<Sliders::Entry> kept;
    for (const auto& [key, value] : look.values) {
      if (!key.starts_with("voice.")) kept.emplace_back(key, value);
    }
    look.values = Sliders();
    look.values.set_all(std::move(kept));
  }
  ensure_own_voice(voices);
  std::erase_if(voices.list, [](const Voice& v) { return v.failed.has_value(); });
  if (config) {
    recover_downloads(voices);
    if (read) remove_orphan_folders(voices, *config);
  }
  return voices;
}

std::string looks_text(const std::string& look_id, const std::vector<Look>& looks) {
  vz::core::JsonStream out(vz::core::JsonStream::Form::kPretty);
  out.begin_object();
  out.key("lookId").value(look_id);
  out.key("looks").begin_array();
  for (const Look& look : looks) write_look(out, look);
  out.end_array();
  out.key("sliders").value(true);
  out.end_object();
  return std::move(out).take();
}

namespace {

// How many levels of arrays and objects `value` opens, stopping once past `limit`.
int nesting(const Json& value, int limit) {
  if (!value.is_structured()) return 0;
  if (limit <= 0) return 1;
  int deepest = 0;
  for (const Json& inner : value) {
    deepest = std::max(deepest, nesting(inner, limit - 1));
    if (deepest >= limit) break;
  }
  return deepest + 1;
}

}  // namespace

std::expected<void, std::string> looks_file_readable(const std::string& text, const std::vector<Look>& looks) {
  for (const Look& look : looks) {
    for (const auto& [key, value] : look.values) {
      if (nesting(value, kMaxLookValueDepth) > kMaxLookValueDepth) {
        return std::unexpected("the value of " + key + " is nested deeper than " + std::to_string(kMaxLookValueDepth) +
                               " levels");
      }
    }
  }
  if (text.size() > kMaxAppFileBytes) {
    return std::unexpected("the looks would take more than " + std::to_string(kMaxAppFileBytes >> 20) +
                           " MiB, more than Vesmor reads back");
  }
  return {};
}

std::string voices_text(const Voices& voices) {
  vz::core::JsonStream out(vz::core::JsonStream::Form::kPretty);
  write_voices(out, voices);
  return std::move(out).take();
}

}  // namespace vz::app
