// Typed reading of JSON values and records, with error texts that say what was found, what was
// expected and where.
#include "vz/core/json.h"

#include <cstdint>
#include <limits>
#include <string>

namespace vz::core {
namespace {

std::string invalid_type(const Json& json, std::string_view expected) {
  return "invalid type: " + describe_json(json) + ", expected " + std::string(expected);
}

// Reads an integer of type Integer, checking its range; floats are refused even when whole.
template <typename Integer>
std::optional<std::string> read_integer(const Json& json, Integer& out, std::string_view name) {
  using Limits = std::numeric_limits<Integer>;
  if (json.is_number_unsigned()) {
    const auto value = json.get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(Limits::max())) {
      return "invalid value: " + describe_json(json) + ", expected " + std::string(name);
    }
    out = static_cast<Integer>(value);
    return std::nullopt;
  }
  if (json.is_number_integer()) {
    const auto value = json.get<std::int64_t>();
    const bool fits = Limits::is_signed
                          ? value >= static_cast<std::int64_t>(Limits::min()) &&
                                value <= static_cast<std::int64_t>(Limits::max())
                          : value >= 0 && static_cast<std::uint64_t>(value) <=
                                              static_cast<std::uint64_t>(Limits::max());
    if (!fits) return "invalid value: " + describe_json(json) + ", expected " + std::string(name);
    out = static_cast<Integer>(value);
    return std::nullopt;
  }
  return invalid_type(json, name);
}

}  // namespace

std::string describe_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + to_compact_json(value) + "`";
    case Json::value_t::number_float: return "floating point `" + to_compact_json(value) + "`";
    case Json::value_t::string: return "string " + to_compact_json(value);
    case Json::value_t::object: return "map";
    case Json::value_t::array: return "sequence";
    default: return "unsupported value";
  }
}

std::optional<std::string> read_json_value(const Json& json, bool& out) {
  if (!json.is_boolean()) return invalid_type(json, "a boolean");
  out = json.get<bool>();
  return std::nullopt;
}

std::optional<std::string> read_json_value(const Json& json, std::string& out) {
  if (!json.is_string()) return invalid_type(json, "a string");
  out = json.get_ref<const std::string&>();
  return std::nullopt;
}

std::optional<std::string> read_json_value(const Json& json, std::uint32_t& out) {
  return read_integer(json, out, "u32");
}

std::optional<std::string> read_json_value(const Json& json, std::uint64_t& out) {
  return read_integer(json, out, "u64");
}

std::optional<std::string> read_json_value(const Json& json, std::int32_t& out) {
  return read_integer(json, out, "i32");
}

std::optional<std::string> read_json_value(const Json& json, std::int64_t& out) {
  return read_integer(json, out, "i64");
}

// The writers store a non-finite number as null, so null reads back as NaN rather than making
// the whole file unreadable.
std::optional<std::string> read_json_value(const Json& json, float& out) {
  if (json.is_null()) {
    out = std::numeric_limits<float>::quiet_NaN();
    return std::nullopt;
  }
  if (!json.is_number()) return invalid_type(json, "f32");
  out = static_cast<float>(json.get<double>());
  return std::nullopt;
}

std::optional<std::string> read_json_value(const Json& json, double& out) {
  if (json.is_null()) {
    out = std::numeric_limits<double>::quiet_NaN();
    return std::nullopt;
  }
  if (!json.is_number()) return invalid_type(json, "f64");
  out = json.get<double>();
  return std::nullopt;
}

std::optional<std::string> read_json_value(const Json& json, Json& out) {
  out = json;
  return std::nullopt;
}

RecordReader::RecordReader(const Json& record, std::string where) : where_(std::move(where)) {
  if (record.is_object()) {
    record_ = &record;
  } else {
    fail(invalid_type(record, "a record"));
  }
}

const Json* RecordReader::find(std::string_view key) const {
  if (record_ == nullptr) return nullptr;
  const auto it = record_->find(key);
  return it == record_->end() ? nullptr : &*it;
}

bool RecordReader::has(std::string_view key) const { return find(key) != nullptr; }

void RecordReader::fail(std::string message) {
  if (error_) return;
  if (!where_.empty()) message += " at `" + where_ + "`";
  error_ = std::move(message);
}

std::expected<void, JsonError> RecordReader::finish() const {
  if (error_) return std::unexpected(JsonError{*error_});
  return {};
}

std::string RecordReader::path_of(std::string_view key) const {
  if (where_.empty()) return std::string(key);
  return where_ + "." + std::string(key);
}

const Json* RecordReader::member(std::string_view key, bool required) {
  if (error_) return nullptr;
  const Json* value = find(key);
  if (value == nullptr && required) {
    std::string message = "missing field `" + std::string(key) + "`";
    if (!where_.empty()) message += " in `" + where_ + "`";
    error_ = std::move(message);
  }
  return value;
}

void RecordReader::note(std::optional<std::string> error, std::string_view key) {
  if (!error || error_) return;
  error_ = *error + " at `" + path_of(key) + "`";
}

RecordReader& RecordReader::required_with(std::string_view key, const ValueReader& read) {
  if (const Json* value = member(key, true)) note(read(*value), key);
  return *this;
}

RecordReader& RecordReader::optional_with(std::string_view key, const ValueReader& read) {
  if (const Json* value = member(key, false)) note(read(*value), key);
  return *this;
}

RecordReader& RecordReader::nested(std::string_view key, bool required, bool each,
                                   const NestedReader& read) {
  const Json* value = member(key, required);
  if (value == nullptr || (!required && value->is_null())) return *this;
  if (!each) {
    RecordReader inner(*value, path_of(key));
    read(inner);
    error_ = inner.error_;
    return *this;
  }
  if (!value->is_array()) {
    note(invalid_type(*value, "a sequence"), key);
    return *this;
  }
  for (std::size_t i = 0; i < value->size() && ok(); ++i) {
    RecordReader inner((*value)[i], path_of(key) + "[" + std::to_string(i) + "]");
    read(inner);
    error_ = inner.error_;
  }
  return *this;
}

RecordReader& RecordReader::required_record(std::string_view key, const NestedReader& read) {
  return nested(key, true, false, read);
}

RecordReader& RecordReader::optional_record(std::string_view key, const NestedReader& read) {
  return nested(key, false, false, read);
}

RecordReader& RecordReader::required_each(std::string_view key, const NestedReader& read) {
  return nested(key, true, true, read);
}

RecordReader& RecordReader::optional_each(std::string_view key, const NestedReader& read) {
  return nested(key, false, true, read);
}

}  // namespace vz::core
