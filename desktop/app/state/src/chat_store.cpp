// The chat store: loading, normalising, saving chats, the per-look locks and the held photos.
#include "vz/app/state/chat_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>

#include "vz/app/state/chat_catalogue.h"
#include "vz/core/atomic_write.h"
#include "vz/core/files.h"
#include "vz/core/log.h"
#include "vz/core/unique_fd.h"

namespace vz::app {

namespace fs = std::filesystem;

namespace {

// chat.json is read whole; a file this large is not a chat the app wrote.
constexpr std::size_t kMaxChatBytes = std::size_t{256} * 1024 * 1024;

bool is_file_safe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// write(2) of the whole buffer.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool has_png_extension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "png";
}

}  // namespace

std::string file_safe_id(std::string_view id) {
  std::string out;
  for (char c : id) {
    if (is_file_safe(c)) out.push_back(c);
  }
  return out;
}

fs::path chat_dir(const fs::path& data, std::string_view look) { return data / "chats" / file_safe_id(look); }

std::optional<fs::path> chat_file(const fs::path& dir, std::string_view name) {
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return std::nullopt;
  }
  // `dir / name` spelt out: the view builds one of these per picture, and appending a path
  // costs more than appending its text.
  const std::string& base = dir.native();
  std::string joined;
  joined.reserve(base.size() + 1 + name.size());
  joined = base;
  if (!base.empty() && base.back() != '/') joined += '/';
  joined += name;
  return fs::path(std::move(joined));
}

void upgrade_chat(Chat& chat) {
  Round& r = chat.current;
  if (r.crop && r.round == 0) {
    r.round = chat.seq > 1 ? chat.seq : 1;
    r.after = chat.messages.size();
    if (!chat.stale) {
      r.list = clone_transforms(chat.transforms);
      r.desc = {chat.picture, chat.other};
    }
  }
  if (r.crop && !r.kept && (chat.messages.size() > r.after || chat.making)) r.kept = chat.chosen;
  const std::size_t before = chat.transforms.size();
  std::erase_if(chat.transforms, [](const Transform& t) { return !find_catalogue_entry(t.id); });
  for (Transform& t : chat.transforms) t.region = find_catalogue_entry(t.id)->region;
  if (chat.transforms.size() < before && !chat.transforms.empty()) chat.stale = true;
}

void save_chat(const fs::path& dir, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(dir, ec);  // 0777 less the umask
  bool ok = !ec;
  const fs::path temp = dir / "chat.json.tmp";
  if (ok) {
    vz::core::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    ok = fd.valid();
    if (ok) {
      // Flushed before the rename: after a power cut chat.json is the old or the new chat, never empty.
      ok = write_all(fd.get(), bytes) && ::fsync(fd.get()) == 0;
      ok = fd.close().has_value() && ok;
    }
  }
  if (ok) ok = ::rename(temp.c_str(), (dir / "chat.json").c_str()) == 0;
  if (ok) (void)vz::core::sync_dir(dir);
  if (!ok) vz::core::log_line(vz::core::kAppLog, "couldn't keep the chat");
}

// ---- look locks ----------------------------------------------------------------------------

LookLocks::LookLocks()
    : locks_(0, SeededHash{(std::uint64_t{std::random_device{}()} << 32) ^ std::random_device{}()}) {}

std::size_t LookLocks::SeededHash::operator()(const std::string& id) const noexcept {
  std::uint64_t h = seed ^ 0xcbf29ce484222325ULL;
  for (unsigned char c : id) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  h ^= h >> 29;
  h *= 0xbf58476d1ce4e5b9ULL;
  return static_cast<std::size_t>(h ^ (h >> 32));
}

std::shared_ptr<std::mutex> LookLocks::look_lock(const std::string& id) {
  std::lock_guard guard(mutex_);
  auto& slot = locks_[id];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

void LookLocks::remove(const std::string& id) {
  std::lock_guard guard(mutex_);
  locks_.erase(id);
}

std::vector<std::pair<std::string, std::shared_ptr<std::mutex>>> LookLocks::all() {
  std::vector<std::pair<std::string, std::shared_ptr<std::mutex>>> entries;
  {
    std::lock_guard guard(mutex_);
    entries.assign(locks_.begin(), locks_.end());
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return entries;
}

// ---- the store -----------------------------------------------------------------------------

ChatStore::ChatStore(fs::path data, DescribePictures describe)
    : data_(std::move(data)), describe_(std::move(describe)) {}

Chat& ChatStore::cached_chat(Chats& chats, const std::string& look) {
  if (auto it = chats.chats.find(look); it != chats.chats.end()) return it->second;
  Chat chat;
  // A look id without a file-safe character would make chats/ itself its folder: such a chat
  // lives in memory only.
  if (!file_safe_id(look).empty()) {
    const fs::path file = chat_dir(look) / "chat.json";
    if (auto bytes = vz::core::read_file_capped(file, kMaxChatBytes)) {
      if (auto read = read_chat(*bytes)) {
        chat = std::move(*read);
      } else {
        chats.unreadable.insert(look);
      }
    } else if (bytes.error() == std::errc::file_too_large) {
      chats.unreadable.insert(look);
    }
  }
  upgrade_chat(chat);
  return chats.chats.emplace(look, std::move(chat)).first->second;
}

std::string ChatStore::take_saved_text(Chats& chats, const std::string& look, const Chat& chat) {
  if (auto it = chats.saved_text.find(look); it != chats.saved_text.end()) {
    std::string text = std::move(it->second);
    chats.saved_text.erase(it);
    return text;
  }
  return write_chat_json(chat);
}

void ChatStore::keep_if_changed(Chats& chats, const std::string& look, const Chat& chat, std::string before) {
  std::string after = write_chat_json(chat);
  const bool changed = after != before;
  if (changed) write_changed_chat(chats, look, after);
  chats.saved_text.insert_or_assign(look, changed ? std::move(after) : std::move(before));
}

void ChatStore::write_changed_chat(Chats& chats, const std::string& look, std::string_view text) {
  if (file_safe_id(look).empty()) {
    vz::core::log_line(vz::core::kAppLog, "a chat of a look without a usable id stays unsaved");
    return;
  }
  const fs::path dir = chat_dir(look);
  if (chats.unreadable.erase(look) > 0) {
    const fs::path file = dir / "chat.json";
    if (vz::core::keep_rejected(file)) {
      vz::core::log_line(vz::core::kAppLog,
                         "ignoring " + file.string() + ", it doesn't read; kept as chat.json.rejected");
    }
  }
  save_chat(dir, text);
}

void ChatStore::drop_photos(const std::string& look) {
  auto photos = photos_.lock_as_is();
  photos->erase(look);
}

void ChatStore::forget_chat(const std::string& look) {
  {
    auto chats = chats_.lock_as_is();
    chats->chats.erase(look);
    chats->saved_text.erase(look);
    chats->unreadable.erase(look);
    chats->pictures.erase(look);
  }
  std::lock_guard lock(picture_paths_mutex_);
  picture_paths_.erase(look);
}

std::shared_ptr<const fs::path> ChatStore::picture_path(const std::string& look, const std::string& name) {
  const std::string* names[] = {&name};
  const fs::path* paths[] = {nullptr};
  std::shared_ptr<const void> held = picture_paths(look, names, paths);
  if (!paths[0]) return nullptr;
  return std::shared_ptr<const fs::path>(std::move(held), paths[0]);  // owned with the look's table
}

std::shared_ptr<const void> ChatStore::picture_paths(const std::string& look, std::span<const std::string* const> names,
                                                     std::span<const fs::path*> out) {
  std::lock_guard lock(picture_paths_mutex_);
  auto& named = picture_paths_[look];
  if (!named) named = std::make_shared<NamedPaths>();
  std::optional<fs::path> dir;  // built only when a name is new
  for (std::size_t i = 0; i < names.size(); ++i) {
    out[i] = nullptr;
    if (!names[i]) continue;
    auto it = named->find(*names[i]);
    if (it == named->end()) {
      if (!dir) dir = chat_dir(look);
      auto file = chat_file(*dir, *names[i]);
      if (!file) continue;
      it = named->emplace(*names[i], std::make_shared<const fs::path>(std::move(*file))).first;
    }
    out[i] = it->second.get();
  }
  return named;
}

std::expected<void, vz::core::Error> ChatStore::reset_chat_rounds() {
  // Every look's lock first (in id order, so two such passes can't deadlock), then the chats.
  std::vector<std::pair<std::string, std::shared_ptr<std::mutex>>> locks = look_locks_.all();
  std::vector<std::unique_lock<std::mutex>> held;
  held.reserve(locks.size());
  for (auto& [id, lock] : locks) held.emplace_back(*lock);

  auto chats = chats_.lock_as_is();
  const fs::path root = data_ / "chats";
  std::vector<std::string> names;
  std::error_code ignored;
  if (fs::directory_iterator it(root, ignored); !ignored) {
    for (const fs::directory_entry& entry : it) {
      if (entry.is_directory(ignored)) names.push_back(entry.path().filename().string());
    }
  }
  for (const std::string& name : names) {
    const fs::path folder = root / name;
    std::vector<fs::path> pictures;
    if (fs::directory_iterator it(folder, ignored); !ignored) {
      for (const fs::directory_entry& entry : it) {
        if (has_png_extension(entry.path().filename().string())) pictures.push_back(entry.path());
      }
    }
    ignored.clear();
    for (const fs::path& file : pictures) fs::remove(file, ignored);
    fs::remove_all(folder / "approve", ignored);
    chats->chats.erase(name);
    chats->saved_text.erase(name);
    chats->pictures.erase(name);
    Chat chat;
    const fs::path file = folder / "chat.json";
    if (auto bytes = vz::core::read_file_capped(file, kMaxChatBytes)) {
      if (auto read = read_chat(*bytes)) {
        chat = std::move(*read);
      } else if (vz::core::keep_rejected(file)) {
        vz::core::log_line(vz::core::kAppLog,
                           "ignoring " + file.string() + ", it doesn't read; kept as chat.json.rejected");
      }
    }
    chats->unreadable.erase(name);
    chat.current = Round{};
    chat.past.clear();
    chat.stale = !chat.transforms.empty();
    save_chat(folder, write_chat_json(chat));
  }
  return {};
}

void write_tile_tree(vz::core::JsonStream& out, const TileTree& tree) {
  out.begin_object().key("tile").value(tree.tile).key("frame").value(tree.frame);
  if (tree.left) {
    out.key("left");
    write_tile_tree(out, *tree.left);
  }
  if (tree.right) {
    out.key("right");
    write_tile_tree(out, *tree.right);
  }
  out.end_object();
}

}  // namespace vz::app
