#pragma once
// JSON for the app's files and messages: a strict reader, the pretty and compact writers, the f32
// spelling rule, and RecordReader for reading records field by field.
//
// Values are nlohmann's ordered_json, so objects keep their keys in insertion order and the writers
// print them in the order the record gave.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vz/core/error.h"

namespace vz::core {

using Json = nlohmann::ordered_json;

struct JsonError {
  std::string message;  // what went wrong and where, e.g. "duplicate key `camera` at line 3 column 5"
};

// Deepest nesting of arrays and objects parse_json accepts.
inline constexpr int kMaxJsonDepth = 128;

// Reads one JSON document strictly:
// - the whole text must be valid UTF-8 (checked before anything else);
// - a key repeated in any object is an error, also in nested objects;
// - only whitespace may follow the value;
// - strings follow JSON exactly: no raw control characters, only the standard escapes, and \u
//   escapes must pair surrogates correctly;
// - nesting deeper than kMaxJsonDepth is an error;
// - integers without fraction or exponent stay integers (non-negative ones unsigned), unless they
//   don't fit 64 bits, in which case they become doubles; any other number is a double. A number
//   whose magnitude is too large for a double is an error; one too small becomes zero.
// Errors name the line and the column (both from 1, the column counted in characters). Never reads
// outside `text` and never throws for any input.
[[nodiscard]] std::expected<Json, JsonError> parse_json(std::string_view text);

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view text);

// The files' form: two-space indentation, one member per line, `"key": value`, `{}` and `[]` for
// empty containers, keys in insertion order, no newline after the last brace. Strings are written
// as raw UTF-8 with `"`, `\` and control characters escaped; bytes that are not valid UTF-8 are
// written as U+FFFD (callers that must refuse such text check is_valid_utf8 first). Non-finite
// numbers are written as null. Doubles use the shortest text that reads back to the same value:
// plain decimals with at least one digit after the point for 1e-5 <= |x| < 1e16 ("1.0", "0.00001",
// "1000000000000000.0"), otherwise scientific without '+' or leading zeros ("1e-6", "1e16",
// "-2.5e20"); -0.0 is "-0.0".
// `indent` spaces per level: 2 for the app's files; a recording's segments.json uses 1.
[[nodiscard]] std::string to_pretty_json(const Json& value, int indent = 2);

// The same values and spelling without any whitespace: {"a":1,"b":[1,2]}.
[[nodiscard]] std::string to_compact_json(const Json& value);

// Holds an f32 field as the double whose shortest spelling is the float's own: 0.1f is written
// "0.1", not "0.10000000149011612". Non-finite values stay non-finite (and are written as null).
[[nodiscard]] Json json_f32(float value);

// The text the writers produce for json_f32(value), e.g. "0.1", "1e-7", "3.4028235e38", "null".
[[nodiscard]] std::string print_f32(float value);

// Writes JSON text piece by piece, in exactly the forms of to_pretty_json and to_compact_json,
// without building a Json value first (for large records written often). Calls must nest
// properly: key() only directly inside an object, before each of its values.
//
//   JsonStream out(JsonStream::Form::kCompact);
//   out.begin_object().key("id").value("a").key("n").value(std::uint64_t{2}).end_object();
//   std::string text = std::move(out).take();   // {"id":"a","n":2}
class JsonStream {
 public:
  enum class Form { kPretty, kCompact };
  explicit JsonStream(Form form);
  ~JsonStream();
  JsonStream(JsonStream&&) noexcept;
  JsonStream& operator=(JsonStream&&) = delete;

  JsonStream& begin_object();
  JsonStream& end_object();
  JsonStream& begin_array();
  JsonStream& end_array();
  JsonStream& key(std::string_view key);

  JsonStream& value(std::string_view text);
  JsonStream& value(const char* text) { return value(std::string_view(text)); }
  JsonStream& value(const std::string& text) { return value(std::string_view(text)); }
  JsonStream& value(bool flag);
  JsonStream& value(std::int64_t number);
  JsonStream& value(std::uint64_t number);
  JsonStream& value(std::int32_t number) { return value(static_cast<std::int64_t>(number)); }
  JsonStream& value(std::uint32_t number) { return value(static_cast<std::uint64_t>(number)); }
  JsonStream& value(double number);  // non-finite: null
  JsonStream& value(std::nullptr_t);
  JsonStream& value(const Json& json);  // any value, nested ones in this stream's form
  JsonStream& value_f32(float number);  // the shortest spelling of the float, as json_f32

  // Nothing while empty, else the value.
  template <typename T>
  JsonStream& value(const std::optional<T>& maybe) {
    return maybe ? value(*maybe) : value(nullptr);
  }
  JsonStream& value_f32(const std::optional<float>& maybe) { return maybe ? value_f32(*maybe) : value(nullptr); }

  [[nodiscard]] std::string take() &&;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------------------------
// Reading token by token
//
// JsonPull walks JSON text in document order, one key or value at a time, for readers that need
// what a Json value loses: where each member stood (for error texts) and every member of an
// object, repeated keys included, so that a record reader can refuse a repeated field while a map
// of names keeps the last entry. The syntax rules, error texts and depth limit are those of
// parse_json, which is built on it. The first problem is kept; every later call then fails.
//
//   JsonPull in(text);
//   std::string key, id;
//   if (in.begin_object()) {
//     while (in.next_key(key)) {
//       if (key == "id") pull_json_value(in, id); else in.skip_value();
//     }
//   }
//   if (!in.finish()) return std::unexpected(*in.error());
// ---------------------------------------------------------------------------------------------

class JsonPull {
 public:
  enum class Kind { kNull, kBoolean, kNumber, kString, kArray, kObject };

  // The whole text is checked to be UTF-8 first, as parse_json does.
  explicit JsonPull(std::string_view text);

  // The kind of the next value, after whitespace; none (with the error kept) at the end of the
  // text or at a character that starts no value.
  std::optional<Kind> peek();
  // Enter a container: false (error kept) when the next value is not one, or too deep.
  bool begin_object();
  bool begin_array();
  // The next member of the object being read: true with its key, the reader then on its value,
  // which the caller must read or skip; false after the closing brace or on an error.
  bool next_key(std::string& key);
  // True when the array being read has another item, the reader then on it; false after the
  // closing bracket or on an error.
  bool next_item();
  bool read_string(std::string& out);
  // Null, a boolean, a number (as parse_json keeps it) or a string.
  bool read_scalar(Json& out);
  // Reads past the next value, whatever it holds.
  bool skip_value();
  // True when only whitespace follows.
  bool finish();

  [[nodiscard]] bool ok() const { return !error_.has_value(); }
  [[nodiscard]] const std::optional<JsonError>& error() const { return error_; }
  // Where the last key or value read began (a byte offset into the text).
  [[nodiscard]] std::size_t token_start() const { return token_start_; }
  // The byte after the last token read.
  [[nodiscard]] std::size_t offset() const { return pos_; }
  // Keeps "<what> at line L column C" for the byte at `offset` (the first problem only); false.
  bool fail(std::string_view what, std::size_t offset);

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  void skip_whitespace();
  bool fail_end();
  bool fail_unexpected(std::string_view expected);
  std::string describe_current() const;
  bool enter(char bracket);
  bool after_member(char close, bool& more);
  bool parse_literal(std::string_view word, Json value, Json& out);
  bool parse_hex4(std::uint32_t& out);
  bool parse_escape(std::string& out);
  bool parse_string(std::string& out);
  bool parse_number(Json& out);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t token_start_ = 0;
  int depth_ = 0;
  bool first_ = false;  // the container just entered has no member read yet
  std::optional<JsonError> error_;
};

// Typed reads at a pull's position, with the texts of read_json_value ("invalid type: null,
// expected u32") located at the value. Unlike read_json_value, null is a number's type fault too;
// std::optional reads null as nullopt.
bool pull_json_value(JsonPull& in, bool& out);
bool pull_json_value(JsonPull& in, std::string& out);
bool pull_json_value(JsonPull& in, std::uint32_t& out);
bool pull_json_value(JsonPull& in, std::uint64_t& out);
bool pull_json_value(JsonPull& in, float& out);
bool pull_json_value(JsonPull& in, double& out);

// Fails at the next value with "invalid type: <what it is>, expected <expected>".
bool pull_type_fault(JsonPull& in, std::string_view expected);

template <typename T>
bool pull_json_value(JsonPull& in, std::optional<T>& out) {
  const auto kind = in.peek();
  if (!kind) return false;
  if (*kind == JsonPull::Kind::kNull) {
    Json null;
    out.reset();
    return in.read_scalar(null);
  }
  T value{};
  if (!pull_json_value(in, value)) return false;
  out = std::move(value);
  return true;
}

// An array read item by item with `read(in, item)`.
template <typename T, typename Read>
bool pull_json_array(JsonPull& in, std::vector<T>& out, Read&& read) {
  const auto kind = in.peek();
  if (!kind) return false;
  if (*kind != JsonPull::Kind::kArray) return pull_type_fault(in, "a sequence");
  in.begin_array();
  out.clear();
  while (in.next_item()) {
    out.emplace_back();
    if (!read(in, out.back())) return false;
  }
  return in.ok();
}

template <typename T>
bool pull_json_value(JsonPull& in, std::vector<T>& out) {
  return pull_json_array(in, out, [](JsonPull& reader, T& item) { return pull_json_value(reader, item); });
}

// An object read as a map from name to value: `map` is any map with std::string keys (ordered as
// the map orders them); a repeated name keeps its last value.
template <typename Map, typename Read>
bool pull_json_map(JsonPull& in, Map& out, Read&& read) {
  const auto kind = in.peek();
  if (!kind) return false;
  if (*kind != JsonPull::Kind::kObject) return pull_type_fault(in, "a map");
  in.begin_object();
  out.clear();
  std::string key;
  while (in.next_key(key)) {
    typename Map::mapped_type value{};
    if (!read(in, value)) return false;
    out.insert_or_assign(key, std::move(value));
  }
  return in.ok();
}

// The fields of a record, for pull_json_record: its name in error texts ("struct CoverageBin"),
// its keys in declaration order (also the order of the array form) and which of them have no
// default (bit i for keys[i]).
struct PullRecordShape {
  std::string_view name;
  std::span<const std::string_view> keys;
  std::uint64_t required = 0;
};

namespace json_detail {
// The object or array form of a record; read_field(i) reads field i's value.
bool pull_record(JsonPull& in, const PullRecordShape& shape, const std::function<bool(std::size_t)>& read_field);
}  // namespace json_detail

// Reads a record given as an object (keys in any order, unknown ones skipped, a repeated field
// "duplicate field `x`", a missing required one "missing field `x`") or as an array of its field
// values in declaration order (values lacking at the end take their defaults; "invalid length n,
// expected struct X with k elements" when that leaves a required field out or gives too many).
// read_field(i) reads the value of keys[i] at the pull's position.
template <typename ReadField>
bool pull_json_record(JsonPull& in, const PullRecordShape& shape, ReadField&& read_field) {
  return json_detail::pull_record(in, shape, [&](std::size_t index) { return read_field(index); });
}

// ---------------------------------------------------------------------------------------------
// Reading records
//
// RecordReader walks one JSON object and fills a record's fields. Unknown keys are skipped, a
// missing optional member leaves the field's default, and the first problem is kept and reported
// by finish(); later calls after a problem do nothing. Example:
//
//   struct Palette {
//     std::string id, name;
//     std::optional<float> alpha;
//     std::vector<float> stops;
//     bool warm = false;
//   };
//
//   std::expected<Palette, JsonError> read_palette(const Json& json) {
//     Palette p;
//     RecordReader r(json);
//     r.required("id", p.id).required("name", p.name);
//     r.optional("alpha", p.alpha);                        // missing: stays nullopt; null: nullopt
//     r.optional("stops", p.stops);
//     r.optional_with("kind", [&](const Json& v) -> std::expected<void, Error> {
//       if (v == "warm") { p.warm = true; return {}; }
//       return fail("unknown variant " + describe_json(v) + ", expected `warm`");
//     });
//     if (auto done = r.finish(); !done) return std::unexpected(done.error());
//     return p;
//   }
//
// Nested records read through a callback with a reader of their own, whose errors carry the full
// path ("missing field `step` in `hair`", "invalid type: string \"x\", expected u32 at
// `shape.jobs[2].round`"):
//
//   r.required_record("hair", [&](RecordReader& h) { h.required("step", hair.step); });
//   r.optional_each("palettes", [&](RecordReader& item) { ... item.required("id", ...) ... });
//
// Field types read directly: bool, std::string, std::uint32_t, std::uint64_t, std::int32_t,
// std::int64_t, float, double, Json (any value), std::optional<T> (null gives nullopt) and
// std::vector<T> of any of these. Integers must be written as integers and fit the type; floats
// take any number, and null (how the writers store a non-finite number) reads back as NaN.
// ---------------------------------------------------------------------------------------------

// Describes a value for error texts: "null", "boolean `true`", "integer `5`", "floating point
// `1.5`", "string \"abc\"", "map", "sequence".
[[nodiscard]] std::string describe_json(const Json& value);

// Reads `json` into `out`. Fails with the error text without a location (the caller adds it), e.g.
// "invalid type: string \"x\", expected a boolean"; `out` is unchanged on error.
[[nodiscard]] std::expected<void, Error> read_json_value(const Json& json, bool& out);
[[nodiscard]] std::expected<void, Error> read_json_value(const Json& json, std::string& out);
[[nodiscard]] std::expected<void, Error> read_json_value(const Json& json, std::uint32_t& out);
[[nodiscard]] std::expected<void, Error> read_json_value(const Json& json, std::uint64_t& out);
[[nodiscard]] std::expected<void, Error> read_json_value(const Json& json, std::int32_t& out);
[[nodiscard]] std::expected<void, Error> read_json_value(const Json& json, std::int64_t& out);
[[nodiscard]] std::expected<void, Error> read_json_value(const Json& json, float& out);
[[nodiscard]] std::expected<void, Error> read_json_value(const Json& json, double& out);
[[nodiscard]] std::expected<void, Error> read_json_value(const Json& json, Json& out);

class RecordReader {
 public:
  // `where` names this record in error texts: empty for a file's top level, otherwise a path such
  // as "hair" or "shape.jobs[2]". A value that is not an object is an error right away. The reader
  // keeps a pointer to `record`, which must outlive it.
  explicit RecordReader(const Json& record, std::string where = {});

  // A callback for members that need more than a type check (enumerations, several spellings):
  // succeeds or fails with the error text without location.
  using ValueReader = std::function<std::expected<void, Error>(const Json&)>;
  using NestedReader = std::function<void(RecordReader&)>;

  template <typename T>
  RecordReader& required(std::string_view key, T& out) {
    if (const Json* value = member(key, true)) read_member(*value, out, std::string(key));
    return *this;
  }
  template <typename T>
  RecordReader& optional(std::string_view key, T& out) {
    if (const Json* value = member(key, false)) read_member(*value, out, std::string(key));
    return *this;
  }

  RecordReader& required_with(std::string_view key, const ValueReader& read);
  RecordReader& optional_with(std::string_view key, const ValueReader& read);

  // A nested object read by `read` with its own reader.
  RecordReader& required_record(std::string_view key, const NestedReader& read);
  RecordReader& optional_record(std::string_view key, const NestedReader& read);

  // An array of objects: `read` runs once per element, in order, until one fails.
  // The optional forms of both treat a null member like a missing one: `read` isn't called.
  RecordReader& required_each(std::string_view key, const NestedReader& read);
  RecordReader& optional_each(std::string_view key, const NestedReader& read);

  // True when the member is present (null included).
  [[nodiscard]] bool has(std::string_view key) const;
  // The member's value, or nullptr when it is missing (or this reader is not on an object).
  [[nodiscard]] const Json* find(std::string_view key) const;

  [[nodiscard]] bool ok() const { return !error_.has_value(); }
  // Records a problem found by the caller, e.g. two members that contradict each other; kept only
  // if it is the first, and located at this record.
  void fail(std::string message);
  // The first problem, if any.
  [[nodiscard]] std::expected<void, JsonError> finish() const;

 private:
  // The member to read, or nullptr when there is nothing to do: an earlier error, or the member is
  // missing (which is an error when `required`).
  const Json* member(std::string_view key, bool required);
  // Keeps `error` (if any, and if it is the first) located at `key`, which may carry an index
  // suffix such as "stops[3]".
  void note(const std::expected<void, Error>& read, std::string_view key);

  template <typename T>
  void read_member(const Json& value, T& out, const std::string& key) {
    note(read_json_value(value, out), key);
  }
  template <typename T>
  void read_member(const Json& value, std::optional<T>& out, const std::string& key) {
    if (value.is_null()) {
      out.reset();
      return;
    }
    T item{};
    read_member(value, item, key);
    if (ok()) out = std::move(item);
  }
  template <typename T>
  void read_member(const Json& value, std::vector<T>& out, const std::string& key) {
    if (!value.is_array()) {
      note(core::fail("invalid type: " + describe_json(value) + ", expected a sequence"), key);
      return;
    }
    std::vector<T> items;
    items.reserve(value.size());
    for (std::size_t i = 0; i < value.size() && ok(); ++i) {
      T item{};
      read_member(value[i], item, key + "[" + std::to_string(i) + "]");
      items.push_back(std::move(item));
    }
    if (ok()) out = std::move(items);
  }
  // A map keyed by text (file paths, names): each value read as its own member, located as
  // "key.name".
  template <typename T>
  void read_member(const Json& value, std::map<std::string, T>& out, const std::string& key) {
    if (!value.is_object()) {
      note(core::fail("invalid type: " + describe_json(value) + ", expected a map"), key);
      return;
    }
    std::map<std::string, T> items;
    for (auto it = value.begin(); it != value.end() && ok(); ++it) {
      T item{};
      read_member(*it, item, key + "." + it.key());
      items.emplace(it.key(), std::move(item));
    }
    if (ok()) out = std::move(items);
  }

  std::string path_of(std::string_view key) const;
  RecordReader& nested(std::string_view key, bool required, bool each, const NestedReader& read);

  const Json* record_ = nullptr;  // null when the value was not an object
  std::string where_;
  std::optional<std::string> error_;
};

}  // namespace vz::core
