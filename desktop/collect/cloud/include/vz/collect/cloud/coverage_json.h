#pragma once
// The coverage's place records as compact JSON. coverage.json (write_coverage) and the places list
// the page gets (places_json) write the same records through these. Pure functions over their
// arguments, callable from any thread.
#include <string>
#include <vector>

#include "vz/collect/cloud/coverage.h"
#include "vz/core/json.h"

namespace vz::collect {

// Where a pose cell's "test" field stands: in PlaceCell's declaration order (coverage.json, which
// must write again to the same bytes) or after "days", where the places list has always sent it.
enum class CellTestField { kDeclared, kLast };

void write_texts(core::JsonStream& out, const std::vector<std::string>& texts);
void write_place(core::JsonStream& out, const PlaceInfo& place, CellTestField test);
void write_voice(core::JsonStream& out, const VoiceCover& voice);

}  // namespace vz::collect
