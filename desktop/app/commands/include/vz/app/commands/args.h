#pragma once
// Reading a command's arguments by key, with the texts the page sees on failure.
//
// Every failure reads "invalid args `{key}` for command `{name}`: {reason}". The reasons are one
// wording table shared with the page:
//   found:    integer `5`, floating point `1.5`, string "x", boolean `true`, null, sequence, map
//   expected: a string, a boolean, u32, u64, f64, a sequence, a map, struct Palette, struct Look
//   "invalid type: {found}, expected {wanted}", "invalid value: integer `-1`, expected u64",
//   "missing field `{f}`", "invalid length {n}, expected {what}",
//   "unknown variant `{v}`, expected one of `a`, `b`".
// An optional argument that is null is the same as an absent one; a required null is a type error.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vz/app/commands/command.h"
#include "vz/app/state/looks.h"
#include "vz/app/state/settings.h"
#include "vz/core/json.h"
#include "vz/engine/eye_take.h"

namespace vz::app {

// A JSON object argument (a map from text keys to values).
struct JsonObject {
  vz::core::Json value = vz::core::Json::object();
};

// The call-quality argument: a step 0..16 from a number or one of "low", "medium", "high".
struct Quality {
  std::uint8_t step = 0;
};

// The panes `onboard_go` accepts.
enum class GoPane : std::uint8_t { kCapture, kDone, kFraming, kLook, kNarrow };

// Eye-take segment kinds: the engine's, which the take record holds.
using vz::engine::SegKind;

using Point = vz::engine::ScreenPoint;
using vz::engine::DotPath;
struct ScreenSize {
  float width = 0, height = 0;
};
struct Cue {
  double at = 0;
  std::string text;
};
using Cues = std::vector<Cue>;

// Each fails with the reason text.
[[nodiscard]] std::expected<void, vz::core::Error> decode_arg(const vz::core::Json& v, bool& out);
[[nodiscard]] std::expected<void, vz::core::Error> decode_arg(const vz::core::Json& v, std::string& out);
[[nodiscard]] std::expected<void, vz::core::Error> decode_arg(const vz::core::Json& v, std::uint32_t& out);
[[nodiscard]] std::expected<void, vz::core::Error> decode_arg(const vz::core::Json& v, std::uint64_t& out);
[[nodiscard]] std::expected<void, vz::core::Error> decode_arg(const vz::core::Json& v, double& out);
[[nodiscard]] std::expected<void, vz::core::Error> decode_arg(const vz::core::Json& v, vz::core::Json& out);
[[nodiscard]] std::expected<void, vz::core::Error> decode_arg(const vz::core::Json& v, JsonObject& out);
[[nodiscard]] std::expected<void, vz::core::Error> decode_arg(const vz::core::Json& v, std::vector<std::string>& out);
[[nodiscard]] std::expected<void, vz::core::Error> decode_arg(const vz::core::Json& v, Look& out);
[[nodiscard]] std::expected<void, vz::core::Error> decode_arg(const vz::core::Json& v, Palette& out);
[[nodiscard]] std::expected<void, vz::core::Error> decode_arg(const vz::core::Json& v, Theme& out);
[[nodiscard]] std::expected<void, vz::core::Error> decode_arg(const vz::core::Json& v, Quality& out);
[[nodiscard]] std::expected<void, vz::core::Error> decode_arg(const vz::core::Json& v, GoPane& out);
[[nodiscard]] std::expected<void, vz::core::Error> decode_arg(const vz::core::Json& v, SegKind& out);
[[nodiscard]] std::expected<void, vz::core::Error> decode_arg(const vz::core::Json& v, DotPath& out);
[[nodiscard]] std::expected<void, vz::core::Error> decode_arg(const vz::core::Json& v, ScreenSize& out);
[[nodiscard]] std::expected<void, vz::core::Error> decode_arg(const vz::core::Json& v, Cues& out);

class ArgReader {
 public:
  explicit ArgReader(const CommandCall& call) : name_(call.name), payload_(call.args) {}

  template <class T>
  std::expected<T, std::string> req(std::string_view key) const {
    const vz::core::Json* value = nullptr;
    if (auto found = find(key, value); !found) return std::unexpected(std::move(found.error().message));
    if (!value) return std::unexpected(missing_text(key));
    T out{};
    if (auto read = decode_arg(*value, out); !read) return std::unexpected(invalid_text(key, read.error().message));
    return out;
  }

  template <class T>
  std::expected<std::optional<T>, std::string> opt(std::string_view key) const {
    const vz::core::Json* value = nullptr;
    if (auto found = find(key, value); !found) return std::unexpected(std::move(found.error().message));
    if (!value || value->is_null()) return std::optional<T>();
    T out{};
    if (auto read = decode_arg(*value, out); !read) return std::unexpected(invalid_text(key, read.error().message));
    return std::optional<T>(std::move(out));
  }

  std::string missing_text(std::string_view key) const;
  std::string invalid_text(std::string_view key, std::string_view reason) const;
  std::string bytes_text(std::string_view key) const;

 private:
  // The member for `key` (null pointer when absent), or the bytes-payload failure.
  [[nodiscard]] std::expected<void, vz::core::Error> find(std::string_view key, const vz::core::Json*& value) const;

  std::string_view name_;
  const Payload& payload_;
};

// The required argument `key`; none when it is missing or malformed, which is already answered.
template <class T>
std::optional<T> read_req(CommandCall& c, std::string_view key) {
  auto value = ArgReader(c).req<T>(key);
  if (!value) {
    c.reply.err(std::move(value.error()));
    return std::nullopt;
  }
  return std::move(*value);
}

}  // namespace vz::app
