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
std::expected<void, Error> read_integer(const Json& json, Integer& out, std::string_view name) {
  using Limits = std::numeric_limits<Integer>;
  if (json.is_number_unsigned()) {
    const auto value = json.get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(Limits::max())) {
      return fail("invalid value: " + describe_json(json) + ", expected " + std::string(name));
    }
    out = static_cast<Integer>(value);
    return {};
  }
  if (json.is_number_integer()) {
    const auto value = json.get<std::int64_t>();
    const bool fits =
        Limits::is_signed
            ? value >= static_cast<std::int64_t>(Limits::min()) && value <= static_cast<std::int64_t>(Limits::max())
            : value >= 0 && static_cast<std::uint64_t>(value) <= static_cast<std::uint64_t>(Limits::max());
    if (!fits) return fail("invalid value: " + describe_json(json) + ", expected " + std::string(name));
    out = static_cast<Integer>(value);
    return {};
  }
  return fail(invalid_type(json, name));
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

std::expected<void, Error> read_json_value(const Json& json, bool& out) {
  if (!json.is_boolean()) return fail(invalid_type(json, "a boolean"));
  out = json.get<bool>();
  return {};
}

std::expected<void, Error> read_json_value(const Json& json, std::string& out) {
  if (!json.is_string()) return fail(invalid_type(json, "a string"));
  out = json.get_ref<const std::string&>();
  return {};
}

std::expected<void, Error> read_json_value(const Json& json, std::uint32_t& out) {
  return read_integer(json, out, "u32");
}

std::expected<void, Error> read_json_value(const Json& json, std::uint64_t& out) {
  return read_integer(json, out, "u64");
}

std::expected<void, Error> read_json_value(const Json& json, std::int32_t& out) {
  return read_integer(json, out, "i32");
}

std::expected<void, Error> read_json_value(const Json& json, std::int64_t& out) {
  return read_integer(json, out, "i64");
}

// The writers store a non-finite number as null, so null reads back as NaN rather than making
// the whole file unreadable.
std::expected<void, Error> read_json_value(const Json& json, float& out) {
  if (json.is_null()) {
    out = std::numeric_limits<float>::quiet_NaN();
    return {};
  }
  if (!json.is_number()) return fail(invalid_type(json, "f32"));
  out = static_cast<float>(json.get<double>());
  return {};
}

std::expected<void, Error> read_json_value(const Json& json, double& out) {
  if (json.is_null()) {
    out = std::numeric_limits<double>::quiet_NaN();
    return {};
  }
  if (!json.is_number()) return fail(invalid_type(json, "f64"));
  out = json.get<double>();
  return {};
}

std::expected<void, Error> read_json_value(const Json& json, Json& out) {
  out = json;
  return {};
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

void RecordReader::note(const std::expected<void, Error>& read, std::string_view key) {
  if (read || error_) return;
  error_ = read.error().message + " at `" + path_of(key) + "`";
}

RecordReader& RecordReader::required_with(std::string_view key, const ValueReader& read) {
  if (const Json* value = member(key, true)) note(read(*value), key);
  return *this;
}

RecordReader& RecordReader::optional_with(std::string_view key, const ValueReader& read) {
  if (const Json* value = member(key, false)) note(read(*value), key);
  return *this;
}

RecordReader& RecordReader::nested(std::string_view key, bool required, bool each, const NestedReader& read) {
  const Json* value = member(key, required);
  if (value == nullptr || (!required && value->is_null())) return *this;
  if (!each) {
    RecordReader inner(*value, path_of(key));
    read(inner);
    error_ = inner.error_;
    return *this;
  }
  if (!value->is_array()) {
    note(core::fail(invalid_type(*value, "a sequence")), key);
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

// ---- typed reads at a pull's position ----

namespace {

// The type fault of a container where `out` was expected, in read_json_value's words.
template <typename T>
std::string container_fault(JsonPull::Kind kind, T& out) {
  const Json container = kind == JsonPull::Kind::kObject ? Json::object() : Json::array();
  auto read = read_json_value(container, out);
  return read ? "invalid type" : read.error().message;
}

template <typename T>
bool pull_scalar(JsonPull& in, T& out, std::string_view null_fault) {
  const auto kind = in.peek();
  if (!kind) return false;
  const std::size_t start = in.offset();
  if (*kind == JsonPull::Kind::kObject || *kind == JsonPull::Kind::kArray) {
    return in.fail(container_fault(*kind, out), start);
  }
  Json scalar;
  if (!in.read_scalar(scalar)) return false;
  if (scalar.is_null() && !null_fault.empty()) return in.fail(invalid_type(scalar, null_fault), start);
  if (auto read = read_json_value(scalar, out); !read) return in.fail(read.error().message, start);
  return true;
}

}  // namespace

bool pull_json_value(JsonPull& in, bool& out) { return pull_scalar(in, out, {}); }
bool pull_json_value(JsonPull& in, std::uint32_t& out) { return pull_scalar(in, out, {}); }
bool pull_json_value(JsonPull& in, std::uint64_t& out) { return pull_scalar(in, out, {}); }
bool pull_json_value(JsonPull& in, float& out) { return pull_scalar(in, out, "f32"); }
bool pull_json_value(JsonPull& in, double& out) { return pull_scalar(in, out, "f64"); }

bool pull_json_value(JsonPull& in, std::string& out) {
  const auto kind = in.peek();
  if (!kind) return false;
  if (*kind == JsonPull::Kind::kString) return in.read_string(out);
  return pull_type_fault(in, "a string");
}

bool pull_type_fault(JsonPull& in, std::string_view expected) {
  const auto kind = in.peek();
  if (!kind) return false;
  const std::size_t start = in.offset();
  std::string found;
  if (*kind == JsonPull::Kind::kObject) {
    found = "map";
  } else if (*kind == JsonPull::Kind::kArray) {
    found = "sequence";
  } else {
    Json scalar;
    if (!in.read_scalar(scalar)) return false;
    found = describe_json(scalar);
  }
  return in.fail("invalid type: " + found + ", expected " + std::string(expected), start);
}

namespace json_detail {

namespace {

std::string length_fault(std::size_t count, const PullRecordShape& shape) {
  return "invalid length " + std::to_string(count) + ", expected struct " + std::string(shape.name) + " with " +
         std::to_string(shape.keys.size()) + " elements";
}

bool pull_record_object(JsonPull& in, const PullRecordShape& shape,
                        const std::function<bool(std::size_t)>& read_field) {
  in.begin_object();
  std::uint64_t seen = 0;
  std::string key;
  while (in.next_key(key)) {
    std::size_t index = 0;
    while (index < shape.keys.size() && shape.keys[index] != key) ++index;
    if (index == shape.keys.size()) {
      if (!in.skip_value()) return false;
      continue;
    }
    const std::uint64_t bit = std::uint64_t{1} << index;
    if ((seen & bit) != 0) return in.fail("duplicate field `" + key + "`", in.token_start());
    seen |= bit;
    if (!read_field(index)) return false;
  }
  if (!in.ok()) return false;
  const std::uint64_t missing = shape.required & ~seen;
  if (missing == 0) return true;
  std::size_t first = 0;
  while ((missing & (std::uint64_t{1} << first)) == 0) ++first;
  // Located at the closing brace, where the field was found lacking.
  return in.fail("missing field `" + std::string(shape.keys[first]) + "`", in.offset() - 1);
}

bool pull_record_array(JsonPull& in, const PullRecordShape& shape, const std::function<bool(std::size_t)>& read_field) {
  in.begin_array();
  std::size_t count = 0;
  while (in.next_item()) {
    if (count == shape.keys.size()) {
      // Too many values: counted to the end for the text.
      do {
        if (!in.skip_value()) return false;
        ++count;
      } while (in.next_item());
      if (!in.ok()) return false;
      return in.fail(length_fault(count, shape), in.offset() - 1);
    }
    if (!read_field(count)) return false;
    ++count;
  }
  if (!in.ok()) return false;
  if (count < 64 && (shape.required >> count) != 0) return in.fail(length_fault(count, shape), in.offset() - 1);
  return true;
}

}  // namespace

bool pull_record(JsonPull& in, const PullRecordShape& shape, const std::function<bool(std::size_t)>& read_field) {
  const auto kind = in.peek();
  if (!kind) return false;
  if (*kind == JsonPull::Kind::kObject) return pull_record_object(in, shape, read_field);
  if (*kind == JsonPull::Kind::kArray) return pull_record_array(in, shape, read_field);
  return pull_type_fault(in, "struct " + std::string(shape.name));
}

}  // namespace json_detail

}  // namespace vz::core
