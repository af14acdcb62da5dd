#include "vz/app/calls/calls.h"

#include "vz/core/json.h"

namespace vz::app {
namespace {

using vz::core::Json;
using vz::core::JsonStream;

constexpr const char* kCallKeys[] = {"id", "started_at", "seconds", "look_seconds", "hair_seconds"};

void write_call(JsonStream& out, const Call& call) {
  out.begin_object();
  out.key("id").value(call.id);
  out.key("started_at").value(call.started_at);
  out.key("seconds").value(call.seconds);
  out.key("look_seconds").value(call.look_seconds);
  out.key("hair_seconds").value(call.hair_seconds);
  out.end_object();
}

std::string kind_of(const Json& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return "boolean";
  if (value.is_number()) return "number";
  if (value.is_string()) return "string";
  if (value.is_array()) return "array";
  return "object";
}

std::expected<double, std::string> number_field(const Json& call, const char* key) {
  const Json& value = call.at(key);
  if (!value.is_number()) {
    return std::unexpected("invalid type: " + kind_of(value) + ", expected f64 in `" + key + "`");
  }
  return value.get<double>();
}

std::expected<Call, std::string> read_call(const Json& value) {
  if (!value.is_object()) return std::unexpected("invalid type: " + kind_of(value) + ", expected a call");
  for (const char* key : kCallKeys) {
    if (!value.contains(key)) return std::unexpected(std::string("missing field `") + key + "`");
  }
  Call call;
  const Json& id = value.at("id");
  if (!id.is_string()) return std::unexpected("invalid type: " + kind_of(id) + ", expected a string in `id`");
  call.id = id.get<std::string>();
  double* numbers[] = {&call.started_at, &call.seconds, &call.look_seconds, &call.hair_seconds};
  for (int i = 0; i < 4; ++i) {
    auto number = number_field(value, kCallKeys[i + 1]);
    if (!number) return std::unexpected(number.error());
    *numbers[i] = *number;
  }
  return call;
}

}  // namespace

std::string calls_json(const CallStore& store) {
  JsonStream out(JsonStream::Form::kPretty);
  out.begin_object().key("open");
  if (store.open)
    write_call(out, *store.open);
  else
    out.value(nullptr);
  out.key("done").begin_array();
  for (const Call& call : store.done) write_call(out, call);
  out.end_array().end_object();
  return std::move(out).take();
}

std::expected<CallStore, std::string> parse_calls(std::string_view text) {
  auto parsed = vz::core::parse_json(text);  // refuses repeated keys and trailing text
  if (!parsed) return std::unexpected(parsed.error().message);
  const Json& root = *parsed;
  if (!root.is_object()) return std::unexpected("invalid type: " + kind_of(root) + ", expected the call log");
  CallStore store;
  if (auto it = root.find("open"); it != root.end() && !it->is_null()) {
    auto call = read_call(*it);
    if (!call) return std::unexpected(call.error());
    store.open = std::move(*call);
  }
  if (auto it = root.find("done"); it != root.end()) {
    if (!it->is_array()) return std::unexpected("invalid type: " + kind_of(*it) + ", expected a list in `done`");
    for (const Json& item : *it) {
      auto call = read_call(item);
      if (!call) return std::unexpected(call.error());
      store.done.push_back(std::move(*call));
    }
  }
  return store;
}

}  // namespace vz::app
