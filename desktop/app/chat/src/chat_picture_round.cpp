#include "vz/app/chat/chat_picture_round.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "vz/app/state/chat_catalogue.h"
#include "vz/app/chat/chat_requests.h"
#include "vz/app/chat/chat_rounds.h"
#include "vz/app/pictures/describe_tiles.h"
#include "vz/core/files.h"
#include "vz/core/fluent.h"
#include "vz/core/log.h"

namespace vz::app {

namespace fs = std::filesystem;
using vz::core::t;
using vz::core::ts;
using Bytes = std::vector<std::uint8_t>;

namespace {

// A picture file of a chat folder: photos and drawn pictures are a few MiB at most.
constexpr std::size_t kMaxChatPicture = std::size_t{64} << 20;

std::uint32_t chat_seq(ChatStore& store, const std::string& look) {
  return store.edit_chat(look, [](Chat& chat) { return chat.seq; });
}

template <class Change>
std::expected<void, std::string> with_photos(ChatStore& store, Change&& change) {
  auto photos = store.photos().lock();
  if (!photos) return std::unexpected(std::string(vz::core::kPoisonedLockText));
  change(**photos);
  return {};
}

// The latest round with a crop: the current one, else the highest-numbered past one (the later
// of equal numbers).
const Round* latest_cropped(const Chat& chat) {
  if (chat.current.crop) return &chat.current;
  const Round* found = nullptr;
  for (const Round& r : chat.past) {
    if (r.crop && (!found || r.round >= found->round)) found = &r;
  }
  return found;
}

struct StoredPhoto {
  FacePhoto front;
  std::optional<Bytes> left, right;
  std::uint32_t seq = 0;
};

std::optional<StoredPhoto> latest_round_photo(ChatStore& store, const std::string& look) {
  const fs::path dir = store.chat_dir(look);
  return store.edit_chat(look, [&](Chat& chat) -> std::optional<StoredPhoto> {
    const Round* source = latest_cropped(chat);
    if (!source) return std::nullopt;
    auto crop = read_chat_file(dir, source->crop);
    if (!crop) return std::nullopt;
    StoredPhoto stored;
    stored.front = FacePhoto{std::move(*crop), source->at};
    auto [left, right] = read_turn_photos(dir, source->turns);
    stored.left = std::move(left);
    stored.right = std::move(right);
    stored.seq = chat.seq;
    return stored;
  });
}

// A failed round gives its photo back to the look's photos, unless a new front came meanwhile.
void put_back_photo(ChatStore& store, const std::string& look, FacePhoto photo) {
  const std::uint32_t seq = chat_seq(store, look);
  (void)with_photos(store, [&](std::map<std::string, PhotoSet>& photos) {
    auto [it, made] = photos.try_emplace(look);
    if (made) it->second.seq = seq;
    if (!it->second.front) it->second.front = std::move(photo);
  });
}

}  // namespace

std::optional<Bytes> read_chat_file(const fs::path& dir, const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  auto file = chat_file(dir, *name);
  if (!file) return std::nullopt;
  auto text = vz::core::read_file_capped(*file, kMaxChatPicture);
  if (!text) return std::nullopt;
  return Bytes(text->begin(), text->end());
}

std::array<std::optional<Bytes>, 2> read_turn_photos(const fs::path& dir, const PicturePair& turns) {
  return {read_chat_file(dir, turns[0]), read_chat_file(dir, turns[1])};
}

std::expected<FacePhoto, std::string> take_face_photo(vz::backend::Backend& backend) {
  auto still = backend.still_face();
  if (!still) return std::unexpected(std::move(still.error()));
  if (!*still) return std::unexpected(t("chat-no-face"));
  return FacePhoto{std::move((*still)->jpeg), std::move((*still)->meta)};
}

std::optional<TileTree> photo_tiles(DescribeCache& cache, std::span<const std::uint8_t> bytes) {
  auto tile = reencode_jpeg(bytes);
  if (!tile) return std::nullopt;
  TileTree tree;
  tree.tile = cache.save_describe_picture(std::move(*tile));
  auto frame = picture_to_jpeg(bytes);
  if (!frame) return std::nullopt;
  tree.frame = cache.save_describe_picture(std::move(*frame));
  return tree;
}

void keep_front_photo(ChatStore& store, const std::string& look, FacePhoto photo) {
  const std::uint32_t seq = chat_seq(store, look);
  (void)with_photos(store, [&](std::map<std::string, PhotoSet>& photos) {
    photos[look] = PhotoSet{std::move(photo), std::nullopt, std::nullopt, seq};
  });
}

std::expected<std::optional<TileTree>, std::string> chat_photo(const PictureServices& services,
                                                               vz::backend::Backend& backend, const std::string& look,
                                                               const std::string& angle) {
  DescribeCache& cache = *services.describer.cache();
  if (angle == "front") {
    auto photo = take_face_photo(backend);
    if (!photo) return std::unexpected(std::move(photo.error()));
    auto tiles = photo_tiles(cache, photo->data);
    keep_front_photo(services.store, look, std::move(*photo));
    return tiles;
  }
  if (angle != "left" && angle != "right") return std::unexpected(ts("chat-no-angle", {{"angle", angle}}));
  const bool left = angle == "left";
  auto still = backend.turned_still(left ? 1.0f : -1.0f);
  if (!still) {
    vz::core::log_line(vz::core::kAppLog, fmt::format("no side photo ({})", still.error()));
    return std::optional<TileTree>();
  }
  if (!*still) return std::optional<TileTree>();
  auto tiles = photo_tiles(cache, (*still)->jpeg);
  auto kept = with_photos(services.store, [&](std::map<std::string, PhotoSet>& photos) {
    auto it = photos.find(look);
    if (it == photos.end()) return;
    // PhotoSet keeps its side photos as FacePhotos; only the bytes matter for a side.
    (left ? it->second.left : it->second.right) = FacePhoto{std::move((*still)->jpeg), vz::core::Json::object()};
  });
  if (!kept) return std::unexpected(kept.error());
  return tiles;
}

std::optional<RoundBase> round_base(const Chat& chat, const fs::path& dir, const std::string& name,
                                    const std::vector<Transform>& edits) {
  auto added = added_transforms(chat.transforms, edits);
  if (!added) return std::nullopt;
  auto data = read_chat_file(dir, name);
  if (!data) return std::nullopt;
  return RoundBase{name, std::move(*data), clone_transforms(edits), std::move(*added)};
}

std::expected<void, std::string> draw_picture_round(const PictureServices& services, const std::string& look,
                                                    const FacePhoto& photo) {
  ChatStore& store = services.store;
  auto look_mutex = store.look_lock(look);
  std::lock_guard hold(*look_mutex);
  const fs::path dir = store.chat_dir(look);

  struct Inputs {
    std::optional<Bytes> picked;
    std::vector<Transform> transforms;
    std::string picture, other;
    std::optional<RoundBase> base;
  };
  Inputs in = store.edit_chat(look, [&](Chat& chat) {
    Inputs inputs;
    const Round& cur = chat.current;
    const std::optional<std::uint64_t> k = cur.kept ? cur.kept : chat.chosen;
    std::optional<std::string> picked_name;
    if (k && *k >= 1 && *k <= cur.pics.size() && cur.pics[*k - 1]) picked_name = cur.pics[*k - 1];
    if (picked_name) inputs.picked = read_chat_file(dir, picked_name);
    inputs.transforms = clone_transforms(chat.transforms);
    inputs.picture = chat.picture;
    inputs.other = chat.other;
    if (picked_name) {
      inputs.base = round_base(chat, dir, *picked_name, cur.list);
      if (!inputs.base && cur.from) inputs.base = round_base(chat, dir, *cur.from, cur.from_list);
    }
    return inputs;
  });

  if (in.transforms.empty()) {
    store.edit_chat(look, [](Chat& chat) {
      chat.stale = false;
      push_chat_round(chat);
      chat.chosen.reset();
    });
    return {};
  }

  std::vector<PictureJob> jobs(2);
  const std::array<const std::string*, 2> descs{&in.picture, &in.other};
  for (std::size_t i = 0; i < 2; ++i) {
    if (in.base) {
      jobs[i].refs = {in.base->data, photo.data};
      jobs[i].request = next_picture_request(in.transforms, in.base->added, *descs[i]);
    } else {
      jobs[i].refs = {photo.data};
      if (in.picked) jobs[i].refs.push_back(*in.picked);
      jobs[i].request = picture_request("front", *descs[i], in.transforms);
    }
  }
  auto outcomes =
      draw_pictures(services.describer, jobs, in.transforms, "chat_pictures", services.request, services.clock);
  if (!outcomes) return std::unexpected(std::move(outcomes.error()));
  if (outcomes->empty()) return std::unexpected(t("chat-didnt-come-again"));
  if (std::ranges::none_of(*outcomes, [](const PictureOutcome& o) { return o.has_value(); })) {
    return std::unexpected(outcomes->front().error());
  }

  std::error_code made;
  fs::create_directories(dir, made);
  if (made) return std::unexpected(ts("chat-couldnt-keep-pictures", {{"e", made.message()}}));
  store.edit_chat(look, [&](Chat& chat) {
    const Round& cur = chat.current;
    const std::uint32_t prev = cur.crop && cur.kept && *cur.kept >= 1 ? cur.round : 0;
    push_chat_round(chat);
    chat.seq += 1;
    const std::uint32_t n = chat.seq;
    Round& round = chat.current;
    round.round = n;
    round.crop = fmt::format("crop{}.png", n);
    (void)vz::core::write_whole_file(dir / *round.crop, photo.data);
    round.at = photo.info;
    for (std::size_t k = 0; k < outcomes->size(); ++k) {
      const PictureOutcome& outcome = (*outcomes)[k];
      std::optional<std::string> name;
      if (outcome) {
        std::string file = round_picture_name(n, k + 1);
        if (vz::core::write_whole_file(dir / file, *outcome)) name = std::move(file);
      }
      round.pics.push_back(std::move(name));
    }
    round.list = clone_transforms(in.transforms);
    round.desc = {in.picture, in.other};
    if (in.base) {
      round.from = in.base->name;
      round.from_list = in.base->list;
    }
    round.base = prev;
    round.after = chat.messages.size();
    chat.chosen.reset();
    chat.stale = false;
  });
  return {};
}

std::expected<void, std::string> front_photo_for_round(const PictureServices& services, vz::backend::Backend& backend,
                                                       const std::string& look) {
  ChatStore& store = services.store;
  std::optional<FacePhoto> front;
  auto taken = with_photos(store, [&](std::map<std::string, PhotoSet>& photos) {
    if (auto it = photos.find(look); it != photos.end()) front = std::exchange(it->second.front, std::nullopt);
  });
  if (!taken) return std::unexpected(taken.error());
  if (!front) {
    if (auto stored = latest_round_photo(store, look)) {
      front = std::move(stored->front);
      auto kept = with_photos(store, [&](std::map<std::string, PhotoSet>& photos) {
        auto side = [](std::optional<Bytes>& bytes) -> std::optional<FacePhoto> {
          if (!bytes) return std::nullopt;
          return FacePhoto{std::move(*bytes), vz::core::Json::object()};
        };
        photos[look] = PhotoSet{std::nullopt, side(stored->left), side(stored->right), stored->seq};
      });
      if (!kept) return std::unexpected(kept.error());
    }
  }
  if (!front) {
    auto photo = take_face_photo(backend);
    if (!photo) return std::unexpected(std::move(photo.error()));
    front = std::move(*photo);
  }
  auto drawn = draw_picture_round(services, look, *front);
  if (!drawn) put_back_photo(store, look, std::move(*front));
  return drawn;
}

}  // namespace vz::app
