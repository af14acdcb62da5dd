#pragma once
// The one store of every look's chat: loaded from chats/<folder>/chat.json on first use, kept in
// memory, written back (compact, through chat.json.tmp and a rename) only when a change alters
// its bytes. Also the per-look lock registry and the photos held for a look's next round.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vz/app/state/chat_file.h"
#include "vz/collect/cloud/ai.h"
#include "vz/collect/recorder/delete_recordings.h"
#include "vz/core/json.h"
#include "vz/core/poison_lock.h"

namespace vz::app {

// The id's ASCII letters, digits, "-" and "_", in order; everything else dropped.
std::string file_safe_id(std::string_view id);

// <data>/chats/<file_safe_id(look)>.
std::filesystem::path chat_dir(const std::filesystem::path& data, std::string_view look);

// A file of a chat folder named by chat.json. Only a plain leaf name counts (not empty, no "/",
// not "." or "..", no NUL); any other name gives none and is treated as missing.
std::optional<std::filesystem::path> chat_file(const std::filesystem::path& dir, std::string_view name);

// Normalises a chat just read: numbers a round written before rounds were numbered, gives it the
// kept picture it had, drops edits the catalogue doesn't know and takes regions from it.
void upgrade_chat(Chat& chat);

// Writes chat.json in `dir` (made with its parents when missing) through chat.json.tmp, flushed,
// and a rename, and flushes the folder. A failure prints "Vesmor: couldn't keep the chat" and is not retried.
void save_chat(const std::filesystem::path& dir, std::string_view bytes);

// One mutex per look id, created on first use and handed out shared. Entries stay until a
// look's deletion removes them; a removed mutex stays valid for whoever still holds it.
class LookLocks {
 public:
  LookLocks();
  std::shared_ptr<std::mutex> look_lock(const std::string& id);
  // Takes the id's entry out of the registry (look deletion, at its very end).
  void remove(const std::string& id);
  // Every entry, in id order.
  std::vector<std::pair<std::string, std::shared_ptr<std::mutex>>> all();

 private:
  struct SeededHash {
    std::uint64_t seed = 0;
    std::size_t operator()(const std::string& id) const noexcept;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<std::mutex>, SeededHash> locks_;
};

// A picture as the page loads it: the tile-store keys of its two renditions, with its side views.
struct TileTree {
  std::string tile;
  std::string frame;
  std::shared_ptr<const TileTree> left, right;  // shared: a tree is copied often and never changed
};
// The page's form of a tree: {"tile","frame"} with "left" and "right" when it has them.
void write_tile_tree(vz::core::JsonStream& out, const TileTree& tree);

// Turns a picture file into its tree without children; none when the file can't be read or
// decoded.
using DescribePictures = std::function<std::optional<TileTree>(const std::filesystem::path& picture)>;

// A photo of the user's face for a picture round: a JPEG and where it sits in its frame.
struct FacePhoto {
  std::vector<std::uint8_t> data;
  vz::core::Json info = vz::core::Json::object();
};

// The photos held for a look's next picture round.
struct PhotoSet {
  std::optional<FacePhoto> front, left, right;
  std::uint32_t seq = 0;
};

// What the chat view works out of a chat's rounds before it asks for their pictures (chat_view.cpp).
struct ChatPictures;

class ChatStore final : public vz::collect::ChatRecordings {
 public:
  // `describe` makes the pictures of the chat view; without one no picture resolves.
  explicit ChatStore(std::filesystem::path data, DescribePictures describe = {});

  const std::filesystem::path& data_dir() const { return data_; }
  std::filesystem::path chat_dir(std::string_view look) const { return vz::app::chat_dir(data_, look); }

  // The one way to change a chat: `change(Chat&)` runs on the cached chat under the chats lock
  // (no network work; file work only for the small files a change keeps beside the chat, such as
  // a voice round's samples); chat.json is written when its bytes changed.
  // Answers what `change` answers.
  template <class Change>
  auto edit_chat(const std::string& look, Change&& change) {
    auto chats = chats_.lock_as_is();
    Chat& chat = cached_chat(*chats, look);
    chats->pictures.erase(look);
    std::string before = take_saved_text(*chats, look, chat);
    if constexpr (std::is_void_v<std::invoke_result_t<Change&, Chat&>>) {
      change(chat);
      keep_if_changed(*chats, look, chat, std::move(before));
    } else {
      auto result = change(chat);
      keep_if_changed(*chats, look, chat, std::move(before));
      return result;
    }
  }

  // Reads a chat without changing it (nothing is serialised or written).
  template <class Read>
  auto read_chat_with(const std::string& look, Read&& read) {
    auto chats = chats_.lock_as_is();
    const Chat& chat = cached_chat(*chats, look);
    return read(chat);
  }

  // Reads a chat with the chat view's plan of its pictures, which `plan(chat)` makes only when the
  // chat changed since the plan was last made: every edit, reset or forgetting drops it.
  template <class Plan, class Read>
  auto read_chat_with_pictures(const std::string& look, Plan&& plan, Read&& read) {
    auto chats = chats_.lock_as_is();
    const Chat& chat = cached_chat(*chats, look);
    std::shared_ptr<const ChatPictures>& pictures = chats->pictures[look];
    if (!pictures) pictures = plan(chat);
    return read(chat, pictures);
  }

  // A copy of the look's chat.
  Chat copy_chat(const std::string& look) {
    return read_chat_with(look, [](const Chat& chat) { return chat; });
  }

  std::shared_ptr<std::mutex> look_lock(const std::string& id) { return look_locks_.look_lock(id); }
  LookLocks& look_locks() { return look_locks_; }

  // The picture of a file; none without a describer.
  std::optional<TileTree> describe_pictures(const std::filesystem::path& picture) const {
    return describe_ ? describe_(picture) : std::nullopt;
  }
  // `chat_file(chat_dir(look), name)`, built once per look and name and then handed out: the chat
  // view resolves every picture of a chat each time it is drawn, and building a path costs far
  // more than finding it. None for a name chat_file refuses.
  std::shared_ptr<const std::filesystem::path> picture_path(const std::string& look, const std::string& name);
  // picture_path for many names of one look under one lock: `out[i]` is the path of `*names[i]`,
  // null for a null name or one chat_file refuses. The paths live while the answer is held.
  std::shared_ptr<const void> picture_paths(const std::string& look, std::span<const std::string* const> names,
                                            std::span<const std::filesystem::path*> out);

  // The service's AI relay, through which the coach's requests and pictures go; none while the
  // cloud is off. Set by the setup step, read by any thread.
  void set_ai_cloud(std::shared_ptr<vz::collect::AiCloud> relay) {
    std::lock_guard lock(ai_mutex_);
    ai_cloud_ = std::move(relay);
  }
  std::shared_ptr<vz::collect::AiCloud> ai_cloud() const {
    std::lock_guard lock(ai_mutex_);
    return ai_cloud_;
  }

  // Drops the photos held for a look.
  void drop_photos(const std::string& look);
  // Forgets the cached chat of a look (its folder is about to go); nothing is written.
  void forget_chat(const std::string& look);
  vz::core::Poisonable<std::map<std::string, PhotoSet>>& photos() { return photos_; }

  // Deleting all recordings: every chat folder's chat loses its picture rounds, holding every
  // look's lock and the chats lock; the store's entries for those folders are dropped.
  std::expected<void, vz::core::Error> reset_chat_rounds() override;

 private:
  struct Chats {
    std::unordered_map<std::string, Chat> chats;
    // The compact text of a cached chat as it stands, kept by the last edit, so that an edit
    // serialises the chat once rather than before and after.
    std::unordered_map<std::string, std::string> saved_text;
    // Looks whose chat.json didn't read: set aside before the first save replaces it.
    std::set<std::string> unreadable;
    // The chat view's plans of the cached chats as they stand (see read_chat_with_pictures).
    std::unordered_map<std::string, std::shared_ptr<const ChatPictures>> pictures;
  };

  Chat& cached_chat(Chats& chats, const std::string& look);
  static std::string take_saved_text(Chats& chats, const std::string& look, const Chat& chat);
  void keep_if_changed(Chats& chats, const std::string& look, const Chat& chat, std::string before);
  void write_changed_chat(Chats& chats, const std::string& look, std::string_view text);

  std::filesystem::path data_;
  DescribePictures describe_;
  vz::core::Poisonable<Chats> chats_;
  LookLocks look_locks_;
  // picture_path's paths by look, then by name; a leaf lock, never held while taking another. A
  // look's names are only ever added to, so a path stays put while its look's table is held.
  using NamedPaths = std::unordered_map<std::string, std::shared_ptr<const std::filesystem::path>>;
  std::mutex picture_paths_mutex_;
  std::unordered_map<std::string, std::shared_ptr<NamedPaths>> picture_paths_;
  vz::core::Poisonable<std::map<std::string, PhotoSet>> photos_;
  mutable std::mutex ai_mutex_;
  std::shared_ptr<vz::collect::AiCloud> ai_cloud_;
};

}  // namespace vz::app
