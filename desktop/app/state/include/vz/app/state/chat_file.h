#pragma once
// A look's conversation with the coach and its file chat.json: the records, the compact writer
// (every key in a fixed order) and the strict reader (all or nothing).
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vz/core/json.h"

namespace vz::app {

// One slider edit the coach proposes.
struct Transform {
  std::string id;
  std::int32_t amount = 0;
  std::string text;
  std::string region;  // taken from the coach's catalogue when a chat is loaded
  bool operator==(const Transform&) const = default;
};

struct Msg {
  enum class Who : std::uint8_t { kHer, kUs };  // her: the user; us: the coach
  Who who = Who::kHer;
  std::string text;
  std::optional<std::string> pic;  // the user's reference picture
  bool err = false;                // the message reports a failure
  bool operator==(const Msg&) const = default;
};

// Two optional file names: left, then right.
using PicturePair = std::array<std::optional<std::string>, 2>;
// A picture or sample: round number, then index.
using RoundIndex = std::pair<std::uint32_t, std::uint64_t>;

// A round of drawn pictures. The current round is kept inline in the chat object.
struct Round {
  std::uint32_t round = 0;
  std::uint64_t after = 0;  // messages in the chat when the round was made
  std::optional<std::string> crop;
  vz::core::Json at;  // kept verbatim
  std::vector<std::optional<std::string>> pics;
  PicturePair turns;
  std::vector<PicturePair> sides;
  std::vector<Transform> list;
  std::array<std::string, 2> desc;  // ("picture", "other") the round was drawn with
  std::optional<std::string> from;
  std::vector<Transform> from_list;
  std::optional<std::uint64_t> kept;  // 0: the user as they are; n: variation n
  std::optional<std::uint32_t> base;
  std::optional<std::uint32_t> back;
  bool operator==(const Round&) const = default;

  // "kept" names a variation that came back (1..pics, that entry set) and the round has a crop.
  bool has_valid_kept() const;
  // Variation `i` (from 1) exists and came back.
  bool has_picture(std::uint64_t i) const;
};

struct Sample {
  std::string file;
  std::vector<std::uint8_t> bars;
  vz::core::Json recipe = vz::core::Json::object();
  bool operator==(const Sample&) const = default;
};

struct VoiceRound {
  std::uint32_t round = 0;
  std::uint64_t after = 0;
  std::string brief;
  std::string name;
  std::optional<RoundIndex> from;
  std::vector<Sample> samples;
  std::optional<std::string> failed;
  std::optional<std::uint64_t> picked;
  std::optional<std::string> voice;
  std::optional<std::string> job;
  std::uint64_t until = 0;  // seconds since 1970
  bool asked = false;
  std::uint32_t asks = 0;
  bool operator==(const VoiceRound&) const = default;
};

struct Filter {
  std::uint32_t round = 0;
  std::uint64_t i = 0;
  std::string model;
  bool operator==(const Filter&) const = default;
};

struct Chat {
  std::vector<Msg> messages;
  std::vector<Transform> transforms;
  std::string picture;
  std::string other;
  Round current;
  std::vector<Round> past;
  std::optional<std::uint64_t> chosen;
  bool stale = false;
  bool resides = false;
  std::uint32_t seq = 0;
  bool making = false;
  std::string last_send;
  std::vector<VoiceRound> voice_rounds;
  std::uint32_t vseq = 0;
  std::vector<Filter> filters;
  std::optional<RoundIndex> live;
  std::optional<RoundIndex> making_for;
  // Models its filters named before a newer model for the same picture took their place: the
  // look's deletion removes them too. Stored only when there are any.
  std::vector<std::string> replaced;
  bool operator==(const Chat&) const = default;
};

// The file's bytes: compact JSON, keys in their fixed order.
[[nodiscard]] std::string write_chat_json(const Chat& chat);

// The whole file or nothing: the error says what was wrong and where.
[[nodiscard]] std::expected<Chat, std::string> read_chat(std::string_view bytes);

// Pieces of the writer that the chat view shares.
void write_msg(vz::core::JsonStream& out, const Msg& msg);
void write_transform(vz::core::JsonStream& out, const Transform& transform);

}  // namespace vz::app
