#pragma once
// The photos a look's picture rounds are drawn from, and drawing a round: two pictures from the
// front photo, or on top of the picture the user picked when only edits were added since.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vz/app/state/chat_store.h"
#include "vz/app/pictures/draw_pictures.h"
#include "vz/backend/backend.h"

namespace vz::app {

// What the picture work of the chat goes through.
struct PictureServices {
  ChatStore& store;
  Describer& describer;
  PictureRequest request;
  DrawClock clock = {};
};

// A file of the chat folder named by chat.json; none when the name isn't a plain file name or the
// file can't be read.
std::optional<std::vector<std::uint8_t>> read_chat_file(const std::filesystem::path& dir,
                                                        const std::optional<std::string>& name);
// The round's side photos, left first.
std::array<std::optional<std::vector<std::uint8_t>>, 2> read_turn_photos(const std::filesystem::path& dir,
                                                                         const PicturePair& turns);

// The camera's front photo, or chat-no-face when no face is in the frame, or the engine's text.
std::expected<FacePhoto, std::string> take_face_photo(vz::backend::Backend& backend);

// The photo's tile and frame in the describe cache; none when it doesn't decode (a tile made
// before the frame failed stays cached).
std::optional<TileTree> photo_tiles(DescribeCache& cache, std::span<const std::uint8_t> bytes);

// The look's photos start over from this front photo, at the chat's current seq.
void keep_front_photo(ChatStore& store, const std::string& look, FacePhoto photo);

// "front", "left" or "right": the photo taken and kept, answered as its tiles (null without them).
std::expected<std::optional<TileTree>, std::string> chat_photo(const PictureServices& services,
                                                               vz::backend::Backend& backend, const std::string& look,
                                                               const std::string& angle);

// The picture a continued round is drawn on top of.
struct RoundBase {
  std::string name;
  std::vector<std::uint8_t> data;
  std::vector<Transform> list;
  std::vector<Transform> added;
};

// The base made of picture `name` drawn with `edits`: only when the chat's edits just add to them
// and the file reads.
std::optional<RoundBase> round_base(const Chat& chat, const std::filesystem::path& dir, const std::string& name,
                                    const std::vector<Transform>& edits);

// Draws and records a new round from `photo`, holding the look's lock throughout.
std::expected<void, std::string> draw_picture_round(const PictureServices& services, const std::string& look,
                                                    const FacePhoto& photo);

// chat_pictures: the front photo from the look's photos, else the latest round's, else the
// camera; put back when the round fails.
std::expected<void, std::string> front_photo_for_round(const PictureServices& services, vz::backend::Backend& backend,
                                                       const std::string& look);

}  // namespace vz::app
