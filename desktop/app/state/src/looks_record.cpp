#include "vz/app/state/looks_record.h"

#include <optional>
#include <utility>

namespace vz::app {

using vz::core::Json;
using vz::core::RecordReader;

std::expected<LooksRecord, vz::core::JsonError> read_looks_record(const Json& json) {
  LooksRecord file;
  RecordReader r(json);
  r.required("lookId", file.look_id);
  r.required_each("looks", [&](RecordReader& item) {
    Look look;
    item.required("id", look.id).required("name", look.name);
    item.required_with("values", [&look](const Json& value) -> std::expected<void, vz::core::Error> {
      if (!value.is_object()) {
        return vz::core::fail("invalid type: " + vz::core::describe_json(value) + ", expected a map");
      }
      look.values.set_members(value);
      return {};
    });
    item.optional("preset", look.preset);
    file.looks.push_back(std::move(look));
  });
  r.optional("sliders", file.sliders);
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  return file;
}

}  // namespace vz::app
