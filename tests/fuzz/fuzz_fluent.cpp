// The Fluent parser, and formatting every message and attribute it finds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fluent_ast.h"
#include "vz/core/fluent.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  const auto resource = vz::core::FluentResource::parse(source);
  for (const char* locale : {"en", "ja"}) {
    vz::core::FluentBundle bundle(locale);
    (void)bundle.add_resource(resource);
    const vz::core::FluentArgs args{{"n", 2.0}, {"name", std::string("x")}, {"why", std::string("y")}};
    for (const auto& entry : resource.entries()) {
      std::vector<std::string> errors;
      (void)bundle.format(entry->id, args, &errors);
      for (const auto& [name, pattern] : entry->attributes)
        (void)bundle.format_attribute(entry->id, name, args, &errors);
    }
  }
  return 0;
}
