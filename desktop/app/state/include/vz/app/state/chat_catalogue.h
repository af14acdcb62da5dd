#pragma once
// The coach's fixed vocabulary of slider edits, built into the program as catalogue.json.
#include <string>
#include <string_view>
#include <vector>

#include "vz/app/state/chat_file.h"

namespace vz::app {

struct CatalogueEntry {
  std::string id;
  std::string region;
  std::string plus;   // wording of a positive amount
  std::string minus;  // wording of a negative amount; "(none)": the edit has no negative direction
};

// The entries in file order, parsed on the first call from any thread.
const std::vector<CatalogueEntry>& catalogue();

// The first entry whose id is exactly `id` (byte for byte), or null.
const CatalogueEntry* find_catalogue_entry(std::string_view id);

// An element-by-element copy of a list of edits.
std::vector<Transform> clone_transforms(const std::vector<Transform>& list);

}  // namespace vz::app
