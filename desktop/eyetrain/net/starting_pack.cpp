#include "vz/eyetrain/starting_pack.h"

namespace vz::eyetrain {

std::expected<StartingPack, std::string> starting_pack(const SafetensorsFile& file) {
  StartingPack pack;
  for (const auto& [name, entry] : file.entries) {
    if (!name.starts_with("w.") || entry.dtype != "F32") continue;
    pack.weights.emplace(name.substr(2), StoredTensor{entry.shape, entry_floats(file, entry)});
  }
  const auto raw = [&](const char* name) -> std::expected<std::string, std::string> {
    const auto it = file.entries.find(name);
    if (it == file.entries.end()) return std::unexpected(std::string("no tensor ") + name);
    const std::span<const char> data = file.data(it->second);
    return std::string(data.begin(), data.end());
  };
  auto x = raw("a.x");
  if (!x) return std::unexpected(x.error());
  auto y = raw("a.y");
  if (!y) return std::unexpected(y.error());
  const auto tx = file.entries.find("a.tx");
  if (tx == file.entries.end()) return std::unexpected(std::string("no tensor a.tx"));
  auto refl = raw("a.refl");
  if (!refl) return std::unexpected(refl.error());
  pack.anchors = AnchorSet{std::move(*x), std::move(*y), entry_floats(file, tx->second), std::move(*refl)};
  return pack;
}

std::expected<void, core::Error> anchor_count_error(const AnchorSet& anchors) {
  if (anchors.x_crops() == anchors.y_crops() && anchors.y_crops() == anchors.tx_pairs()) return {};
  return core::fail("anchor: x " + std::to_string(anchors.x_crops()) + " y " + std::to_string(anchors.y_crops()) +
                    " tx " + std::to_string(anchors.tx_pairs()));
}

std::expected<StartingPack, std::string> read_starting_pack(const std::filesystem::path& path) {
  auto file = read_safetensors(path, kMaxStartingPackBytes);
  if (!file) return std::unexpected(file.error());
  return starting_pack(*file);
}

}  // namespace vz::eyetrain
