#include "versions.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <memory>

#include "vz/app/state/approve_store.h"
#include "vz/app/state/chat_file.h"
#include "vz/app/state/chat_store.h"
#include "vz/app/state/looks_file.h"
#include "vz/app/state/settings.h"
#include "vz/app/state/store.h"
#include "vz/backend/eye_takes.h"
#include "vz/collect/media/frame_reader.h"
#include "vz/collect/recorder/recover.h"
#include "vz/collect/upload/collect_log.h"
#include "vz/collect/upload/upload_progress.h"
#include "vz/core/files.h"
#include "vz/core/json.h"
#include "vz/engine/eye_take.h"

namespace vz::crash {
namespace {

namespace fs = std::filesystem;
using Read = std::expected<std::optional<std::uint64_t>, std::string>;

constexpr std::size_t kMaxRead = std::size_t{64} << 20;

// The file's bytes; none when it is absent.
std::expected<std::optional<std::string>, std::string> bytes_of(const fs::path& file) {
  std::error_code error;
  if (!fs::exists(file, error)) return std::nullopt;
  auto bytes = core::read_file_capped(file, kMaxRead);
  if (!bytes) return std::unexpected(file.string() + ": " + bytes.error().message());
  if (bytes->empty()) return std::unexpected(file.string() + " is empty");
  return std::optional<std::string>(std::move(*bytes));
}

// The JSON of a file that must parse when it is there.
std::expected<std::optional<core::Json>, std::string> json_of(const fs::path& file) {
  auto bytes = bytes_of(file);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::nullopt;
  auto json = core::parse_json(**bytes);
  if (!json) return std::unexpected(file.string() + " doesn't parse: " + json.error().message);
  return std::optional<core::Json>(std::move(*json));
}

Read version_in(std::string_view text, const fs::path& file) {
  auto k = payload_version(text);
  if (!k) return std::unexpected(file.string() + ": " + k.error());
  return std::optional<std::uint64_t>(*k);
}

// ---- settings.json and looks.json: the store's writer ---------------------------------------

void flush_into(const fs::path& folder, const std::string& name, std::string text) {
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  auto store = app::Store::create(folder);
  store->queue(name, std::move(text));
  store->flush();
}

std::optional<std::string> write_settings(const fs::path& folder, std::uint64_t k, bool big) {
  app::SettingsFile settings;
  settings.camera = payload(k, big);
  auto text = app::settings_text(settings);
  if (!text) return text.error();
  flush_into(folder, "settings.json", std::move(*text));
  return std::nullopt;
}

Read read_settings(const fs::path& folder) {
  const fs::path file = folder / "settings.json";
  auto json = json_of(file);
  if (!json) return std::unexpected(json.error());
  if (!*json) return std::nullopt;
  auto settings = app::read_settings(**json);
  if (!settings) return std::unexpected(file.string() + ": " + settings.error().message);
  return version_in(settings->camera, file);
}

std::optional<std::string> write_looks(const fs::path& folder, std::uint64_t k, bool big) {
  app::Look look;
  look.id = "look-1";
  look.name = payload(k, big);
  flush_into(folder, "looks.json", app::looks_text(look.id, {look}));
  return std::nullopt;
}

Read read_looks(const fs::path& folder) {
  const fs::path file = folder / "looks.json";
  auto json = json_of(file);
  if (!json) return std::unexpected(json.error());
  if (!*json) return std::nullopt;
  app::LoadedLooks looks = app::load_looks(folder, folder / "data");
  if (!looks.from_file || looks.looks.empty()) return std::unexpected(file.string() + " holds no look");
  return version_in(looks.looks.front().name, file);
}

// ---- chats/<look>/chat.json ------------------------------------------------------------------

std::optional<std::string> write_chat(const fs::path& folder, std::uint64_t k, bool big) {
  app::Chat chat;
  chat.messages.push_back(app::Msg{app::Msg::Who::kHer, payload(k, big), std::nullopt, false});
  app::save_chat(app::chat_dir(folder, "look-1"), app::write_chat_json(chat));
  return std::nullopt;
}

Read read_chat(const fs::path& folder) {
  const fs::path file = app::chat_dir(folder, "look-1") / "chat.json";
  auto bytes = bytes_of(file);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::nullopt;
  auto chat = app::read_chat(**bytes);
  if (!chat) return std::unexpected(file.string() + " doesn't read: " + chat.error());
  if (chat->messages.size() != 1) return std::unexpected(file.string() + " lost its message");
  return version_in(chat->messages.front().text, file);
}

// ---- the approval screen's approve.json ------------------------------------------------------

std::optional<std::string> write_approve(const fs::path& folder, std::uint64_t k, bool big) {
  app::Set set;
  set.pick = payload(k, big);
  set.seq = static_cast<std::uint32_t>(k);
  app::write_approve(folder / "approve", set);
  return std::nullopt;
}

Read read_approve(const fs::path& folder) {
  const fs::path file = folder / "approve" / "approve.json";
  auto bytes = bytes_of(file);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::nullopt;
  auto set = app::parse_approve(**bytes);
  if (!set) return std::unexpected(file.string() + " doesn't parse");
  auto k = version_in(set->pick, file);
  if (k && **k != set->seq) return std::unexpected(file.string() + ": pick and seq disagree");
  return k;
}

// ---- recordings/collect_log.json -------------------------------------------------------------

constexpr const char* kChunk = "20260101-000000_auto";

std::optional<std::string> write_collect_log(const fs::path& folder, std::uint64_t k, bool big) {
  collect::LogEntry entry;
  entry.chunk = kChunk;
  entry.run = payload(k, big);
  entry.picked = k;
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  if (auto put = collect::Log::put(folder, entry); !put) return put.error().text;
  return std::nullopt;
}

Read read_collect_log(const fs::path& folder) {
  const fs::path file = folder / "collect_log.json";
  auto json = json_of(file);
  if (!json) return std::unexpected(json.error());
  if (!*json) return std::nullopt;
  const auto entries = collect::Log::load(folder);
  auto it = std::ranges::find(entries, std::string(kChunk), &collect::LogEntry::chunk);
  if (it == entries.end()) return std::unexpected(file.string() + " lost its entry");
  auto k = version_in(it->run, file);
  if (k && **k != it->picked) return std::unexpected(file.string() + ": run and picked disagree");
  return k;
}

// ---- a recording's upload.json ---------------------------------------------------------------

std::optional<std::string> write_upload_progress(const fs::path& folder, std::uint64_t k, bool big) {
  collect::Progress progress;
  progress.upload_id = payload(k, big);
  progress.parts_done["raw.mp4"] = k;
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  if (auto saved = progress.save(folder); !saved) return saved.error().text;
  return std::nullopt;
}

Read read_upload_progress(const fs::path& folder) {
  const fs::path file = folder / collect::kProgressFile;
  auto bytes = bytes_of(file);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::nullopt;
  auto progress = collect::Progress::parse(**bytes);
  if (!progress) return std::unexpected(file.string() + " doesn't parse: " + progress.error());
  auto k = version_in(progress->upload_id.value_or(""), file);
  if (k && **k != progress->parts_done["raw.mp4"]) return std::unexpected(file.string() + ": parts disagree");
  return k;
}

// ---- the eye take: take.mp4 with its take.json -----------------------------------------------

constexpr std::uint32_t kEyeW = 64, kEyeH = 48;

std::shared_ptr<backend::EyeTakes> eye_takes(const fs::path& folder) {
  return std::make_shared<backend::EyeTakes>(folder / "eyes", folder / "models", [](const backend::EyeTrainingRun&) {});
}

// The grey of version k's frames, so that a take.mp4 shows which version it belongs to.
std::uint8_t eye_grey(std::uint64_t k) { return static_cast<std::uint8_t>(30 + 45 * (k % 5)); }

// Version k is a take of 2 + k % 5 grey frames whose last screen mark is (k, 1); a big one is
// 1200 frames of noise.
std::optional<std::string> write_eye_take(const fs::path& folder, std::uint64_t k, bool big) {
  static std::shared_ptr<backend::EyeTakes> takes = eye_takes(folder);
  if (auto begun = takes->begin(); !begun) return begun.error();
  const std::size_t frames = big ? 1200 : 2 + k % 5;
  std::vector<std::uint8_t> pixels(std::size_t{kEyeW} * kEyeH * 4, eye_grey(k));
  const std::vector<float> face(956, 0.5f);
  std::uint64_t noise = k * 0x9e3779b97f4a7c15ULL + 1;
  for (std::size_t i = 0; i < frames; ++i) {
    if (big) {
      for (std::uint8_t& p : pixels) {
        noise ^= noise << 13, noise ^= noise >> 7, noise ^= noise << 17;
        p = static_cast<std::uint8_t>(noise);
      }
    }
    const double t = 1000.0 + 40.0 * static_cast<double>(i);
    takes->on_video_frame(pixels, t, kEyeW, kEyeH);
    takes->on_tracked_frame(t, std::span<const float>(face));
  }
  const engine::ScreenPoint screen{static_cast<float>(k), 1};
  if (auto marked = takes->mark(engine::SegKind::kScreen, std::nullopt, screen); !marked) return marked.error();
  if (auto ended = takes->end(); !ended) return ended.error();
  if (auto kept = takes->keep(true, [] { return false; }); !kept) return kept.error();
  return std::nullopt;
}

Read read_eye_take(const fs::path& folder) {
  const auto takes = eye_takes(folder);  // the start over the eye folder
  const fs::path video = folder / "eyes" / "take.mp4";
  const fs::path json = folder / "eyes" / "take.json";
  const bool has_take = takes->status().take;
  std::error_code error;
  if (!has_take) {
    if (fs::exists(video, error)) return std::unexpected("take.mp4 without its take.json");
    return std::nullopt;
  }
  auto take = engine::read_take_file(json);
  if (!take) return std::unexpected(json.string() + ": " + take.error());
  if (!take->screen) return std::unexpected(json.string() + " has no screen mark");
  const std::size_t video_frames = collect::video_frame_times(video).size();
  if (video_frames != take->frames.size()) {
    return std::unexpected("take.mp4 has " + std::to_string(video_frames) + " frames, take.json " +
                           std::to_string(take->frames.size()));
  }
  const auto k = static_cast<std::uint64_t>((*take->screen)[0]);
  const double first = 0;
  auto pictures = collect::frames_at(video, std::span<const double>(&first, 1), kEyeW, kEyeH);
  if (!pictures || pictures->empty() || !pictures->front()) return std::unexpected("take.mp4 doesn't decode");
  const std::vector<std::uint8_t>& rgb = *pictures->front();
  const int grey = rgb[rgb.size() / 2];
  if (std::abs(grey - eye_grey(k)) > 12) {
    return std::unexpected("take.json is version " + std::to_string(k) + ", take.mp4 is another (grey " +
                           std::to_string(grey) + ")");
  }
  return std::optional<std::uint64_t>(k);
}

}  // namespace

std::string payload(std::uint64_t k, bool big) {
  const std::size_t length = big ? std::size_t{4} << 20 : 16 + (k * 7919) % 3000;
  std::string text = "v" + std::to_string(k) + ":";
  text.append(length, static_cast<char>('a' + k % 26));
  return text;
}

std::expected<std::uint64_t, std::string> payload_version(std::string_view text) {
  const std::size_t colon = text.find(':');
  std::uint64_t k = 0;
  if (text.empty() || text[0] != 'v' || colon == std::string_view::npos ||
      std::from_chars(text.data() + 1, text.data() + colon, k).ptr != text.data() + colon) {
    return std::unexpected("no version in \"" + std::string(text.substr(0, 40)) + "\"");
  }
  if (text != payload(k, false)) return std::unexpected("version " + std::to_string(k) + " is not whole");
  return k;
}

const std::vector<VersionWriter>& version_writers() {
  static const std::vector<VersionWriter> writers = {
      {"settings", write_settings, read_settings},
      {"looks", write_looks, read_looks},
      {"chat", write_chat, read_chat, "Vesmor: couldn't keep the chat"},
      {"approve", write_approve, read_approve, "Vesmor: couldn't keep the approval screen's pictures"},
      {"collect_log", write_collect_log, read_collect_log},
      {"upload_progress", write_upload_progress, read_upload_progress},
      {"eye_take", write_eye_take, read_eye_take},
  };
  return writers;
}

const VersionWriter* find_version_writer(std::string_view name) {
  for (const VersionWriter& writer : version_writers()) {
    if (writer.name == name) return &writer;
  }
  return nullptr;
}

}  // namespace vz::crash
