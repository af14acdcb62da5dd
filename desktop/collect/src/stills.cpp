#include "vz/collect/stills.h"

#include <algorithm>
#include <system_error>

#include "vz/core/files.h"
#include "vz/core/json.h"
#include "vz/core/paths.h"

namespace vz::collect {
namespace {

namespace fs = std::filesystem;
using core::Json;

// Far above 48 stills or 2000 skipped names; a larger file is not ours.
constexpr std::size_t kMaxListBytes = 16 * 1024 * 1024;

std::optional<Json> read_list(const fs::path& file) {
  auto text = core::read_file_capped(file, kMaxListBytes);
  if (!text) return std::nullopt;
  auto json = core::parse_json(*text);
  if (!json || !json->is_array()) return std::nullopt;
  return std::move(*json);
}

std::optional<Still> read_still(const Json& json) {
  Still still;
  core::RecordReader reader(json);
  reader.required("name", still.name).optional("cells", still.cells).required("light", still.light);
  reader.optional("place", still.place).required("at", still.at).optional("framed", still.framed);
  if (!reader.finish()) return std::nullopt;
  return still;
}

}  // namespace

std::optional<fs::path> still_picture_path(const fs::path& root, std::string_view name) {
  auto file = core::child_path(stills_folder(root), std::string(name) + ".jpg");
  if (!file) return std::nullopt;
  return std::move(*file);
}

namespace {

bool has_picture(const fs::path& root, std::string_view name) {
  const auto file = still_picture_path(root, name);
  std::error_code error;
  return file && fs::is_regular_file(*file, error);
}

bool valid_text(const Still& still) {
  if (!core::is_valid_utf8(still.name) || !core::is_valid_utf8(still.light)) return false;
  if (still.place && !core::is_valid_utf8(*still.place)) return false;
  return std::ranges::all_of(still.cells, [](const std::string& cell) { return core::is_valid_utf8(cell); });
}

}  // namespace

fs::path stills_folder(const fs::path& root) { return root / kStillsFolder; }

std::vector<Still> Stills::load(const fs::path& root) {
  const auto list = read_list(stills_folder(root) / kStillsFile);
  if (!list) return {};
  std::vector<Still> stills;
  stills.reserve(list->size());
  for (const Json& item : *list) {
    auto still = read_still(item);
    if (!still) return {};
    stills.push_back(std::move(*still));
  }
  const std::vector<std::string> skipped = load_skipped(root);
  std::erase_if(stills, [&](const Still& still) {
    return std::ranges::find(skipped, still.name) != skipped.end() || !has_picture(root, still.name);
  });
  return stills;
}

std::expected<std::string, std::string> Stills::save(std::span<const Still> stills) {
  Json list = Json::array();
  for (const Still& still : stills) {
    if (!valid_text(still)) return std::unexpected("the still " + still.name + " holds text that isn't UTF-8");
    Json item = Json::object();
    item["name"] = still.name;
    item["cells"] = still.cells;
    item["light"] = still.light;
    if (still.place) item["place"] = *still.place;
    item["at"] = still.at;
    item["framed"] = still.framed;
    list.push_back(std::move(item));
  }
  return core::to_pretty_json(list);
}

std::vector<std::string> load_skipped(const fs::path& root) {
  const auto list = read_list(stills_folder(root) / kSkippedFile);
  if (!list) return {};
  std::vector<std::string> names;
  names.reserve(list->size());
  for (const Json& item : *list) {
    if (!item.is_string()) return {};
    names.push_back(item.get<std::string>());
  }
  return names;
}

}  // namespace vz::collect
