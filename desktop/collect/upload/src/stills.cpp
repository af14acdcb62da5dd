#include "vz/collect/upload/stills.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <system_error>

#include "vz/core/atomic_write.h"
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

// Names become file names that thinning deletes: only one plain entry of the folder.
bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

void newest_first(std::vector<Still>& stills) {
  std::stable_sort(stills.begin(), stills.end(),
                   [](const Still& a, const Still& b) { return a.at != b.at ? a.at > b.at : a.name < b.name; });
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
    return !plain_name(still.name) || std::ranges::find(skipped, still.name) != skipped.end() ||
           !has_picture(root, still.name);
  });
  newest_first(stills);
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

std::mutex& stills_lock() {
  static std::mutex lock;
  return lock;
}

namespace {

std::expected<void, std::error_code> make_folder(const fs::path& root) {
  std::error_code error;
  fs::create_directories(stills_folder(root), error);
  if (error) return std::unexpected(error);
  return {};
}

// The first 8 bytes of the name when they end on a character boundary; else empty.
std::string_view day_of(std::string_view name) {
  if (name.size() < 8) return {};
  if (name.size() > 8 && (static_cast<unsigned char>(name[8]) & 0xC0) == 0x80) return {};
  return name.substr(0, 8);
}

// Keeps kMostStills of `stills` (newest first), taking one of every (first cell, light, day)
// group per pass in group order; deletes the pictures of the others.
void thin(const fs::path& root, std::vector<Still>& stills) {
  std::map<std::tuple<std::string, std::string, std::string>, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < stills.size(); ++i) {
    const Still& s = stills[i];
    groups[{s.cells.empty() ? std::string() : s.cells.front(), s.light, std::string(day_of(s.name))}].push_back(i);
  }
  std::vector<bool> kept(stills.size(), false);
  std::size_t taken = 0;
  for (std::size_t pass = 0; taken < kMostStills; ++pass) {
    bool any = false;
    for (const auto& [key, members] : groups) {
      if (pass >= members.size()) continue;
      any = true;
      if (taken < kMostStills) {
        kept[members[pass]] = true;
        ++taken;
      }
    }
    if (!any) break;
  }
  std::vector<Still> staying;
  for (std::size_t i = 0; i < stills.size(); ++i) {
    if (kept[i]) {
      staying.push_back(std::move(stills[i]));
    } else if (auto picture = still_picture_path(root, stills[i].name)) {
      std::error_code ignored;
      fs::remove(*picture, ignored);
    }
  }
  newest_first(staying);
  stills = std::move(staying);
}

}  // namespace

std::expected<void, std::error_code> save_skipped(const fs::path& root, std::string_view name) {
  std::lock_guard lock(stills_lock());
  std::vector<std::string> names = load_skipped(root);
  if (std::ranges::find(names, name) != names.end()) return {};
  names.emplace_back(name);
  if (names.size() > kMostSkipped) names.erase(names.begin(), names.end() - kMostSkipped);
  if (auto made = make_folder(root); !made) return made;
  return core::write_atomic(stills_folder(root) / kSkippedFile, core::to_compact_json(Json(names)), 0644, false);
}

std::expected<void, std::error_code> add_still(const fs::path& root, const Still& still,
                                               std::span<const std::uint8_t> jpeg) {
  const auto picture = still_picture_path(root, still.name);
  if (!picture || !plain_name(still.name)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  std::lock_guard lock(stills_lock());
  if (auto made = make_folder(root); !made) return made;
  const std::string_view bytes(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
  if (auto written = core::write_atomic(*picture, bytes, 0644, false); !written) return written;
  std::vector<Still> stills = Stills::load(root);
  std::erase_if(stills, [&](const Still& s) { return s.name == still.name; });
  stills.insert(stills.begin(), still);
  if (stills.size() > kMostStills) thin(root, stills);
  auto text = Stills::save(stills);
  if (!text) return std::unexpected(std::make_error_code(std::errc::illegal_byte_sequence));
  return core::write_atomic(stills_folder(root) / kStillsFile, *text, 0644, false);
}

bool passes_framing(const std::optional<HeadBox>& head) {
  return head && (*head)[0] >= 0.01 && (*head)[1] >= 0.01 && (*head)[2] <= 0.99 && (*head)[3] <= 0.95;
}

}  // namespace vz::collect
