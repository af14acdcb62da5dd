#include "vz/app/state/approve_store.h"

#include <limits>

namespace vz::app {
namespace {

using vz::core::Json;
using vz::core::JsonStream;

const Json* member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Optional text members: absent or null is none.
bool read_optional_text(const Json& object, std::string_view key, std::optional<std::string>& out) {
  const Json* value = member(object, key);
  if (!value || value->is_null()) return true;
  if (!value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

bool read_texts(const Json* value, std::vector<std::string>& out) {
  if (!value) return true;
  if (!value->is_array()) return false;
  for (const Json& item : *value) {
    if (!item.is_string()) return false;
    out.push_back(item.get<std::string>());
  }
  return true;
}

std::optional<Still> read_still(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  Still still;
  const Json* name = member(value, "name");
  const Json* light = member(value, "light");
  const Json* at = member(value, "at");
  if (!name || !name->is_string() || !light || !light->is_string() || !at || !at->is_number_unsigned()) {
    return std::nullopt;
  }
  still.name = name->get<std::string>();
  still.light = light->get<std::string>();
  still.at = at->get<std::uint64_t>();
  if (!read_texts(member(value, "cells"), still.cells)) return std::nullopt;
  if (!read_optional_text(value, "place", still.place)) return std::nullopt;
  if (const Json* framed = member(value, "framed"); framed) {
    if (!framed->is_boolean()) return std::nullopt;
    still.framed = framed->get<bool>();
  }
  return still;
}

std::optional<Item> read_item(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  Item item;
  const Json* before = member(value, "before");
  if (!before || !before->is_string()) return std::nullopt;
  item.before = before->get<std::string>();
  if (const Json* still = member(value, "still"); still && !still->is_null()) {
    item.still = read_still(*still);
    if (!item.still) return std::nullopt;
  }
  if (!read_optional_text(value, "after", item.after)) return std::nullopt;
  if (!read_optional_text(value, "error", item.error)) return std::nullopt;
  return item;
}

void write_still(JsonStream& out, const Still& still) {
  out.begin_object();
  out.key("name").value(still.name);
  out.key("cells").begin_array();
  for (const std::string& cell : still.cells) out.value(cell);
  out.end_array();
  out.key("light").value(still.light);
  if (still.place) out.key("place").value(*still.place);
  out.key("at").value(still.at);
  out.key("framed").value(still.framed);
  out.end_object();
}

}  // namespace

std::optional<Set> parse_approve(std::string_view text) {
  auto json = vz::core::parse_json(text);
  if (!json || !json->is_object()) return std::nullopt;
  Set set;
  const Json* pick = member(*json, "pick");
  const Json* seq = member(*json, "seq");
  const Json* items = member(*json, "items");
  if (!pick || !pick->is_string() || !seq || !seq->is_number_unsigned() || !items || !items->is_array()) {
    return std::nullopt;
  }
  if (seq->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  set.pick = pick->get<std::string>();
  set.seq = static_cast<std::uint32_t>(seq->get<std::uint64_t>());
  for (const Json& value : *items) {
    auto item = read_item(value);
    if (!item) return std::nullopt;
    set.items.push_back(std::move(*item));
  }
  if (!read_texts(member(*json, "swapped"), set.swapped)) return std::nullopt;
  return set;
}

std::string approve_json(const Set& set) {
  JsonStream out(JsonStream::Form::kPretty);
  out.begin_object();
  out.key("pick").value(set.pick);
  out.key("seq").value(set.seq);
  out.key("items").begin_array();
  for (const Item& item : set.items) {
    out.begin_object();
    out.key("still");
    if (item.still) {
      write_still(out, *item.still);
    } else {
      out.value(nullptr);
    }
    out.key("before").value(item.before);
    out.key("after").value(item.after);
    out.key("error").value(item.error);
    out.end_object();
  }
  out.end_array();
  out.key("swapped").begin_array();
  for (const std::string& name : set.swapped) out.value(name);
  out.end_array();
  out.end_object();
  return std::move(out).take();
}

}  // namespace vz::app
