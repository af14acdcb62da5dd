#include "vz/collect/places/place_embed.h"

#include <algorithm>
#include <cmath>

namespace vz::collect {

namespace {

// Fewer uncovered cells than this leave too little of the room to recognise it by.
constexpr float kMinRoomShare = 0.12f;

std::optional<std::vector<float>> normalized(std::vector<float> values) {
  float squares = 0.0f;
  for (float v : values) squares += v * v;
  const float norm = std::sqrt(squares);
  if (!(norm > 1e-12f) || !std::isfinite(norm)) return std::nullopt;
  for (float& v : values) v /= norm;
  return values;
}

}  // namespace

std::string PlaceError::text() const {
  std::string text = message;
  for (const std::string& cause : causes) text += ": " + cause;
  return text;
}

std::vector<PlaceBox> person_boxes(const std::optional<PlaceBox>& region) {
  if (!region || !(region->x0 < region->x1) || !(region->y0 < region->y1)) return {PlaceBox{0.25f, 0.05f, 0.75f, 1.0f}};
  const PlaceBox& r = *region;
  const float w = r.x1 - r.x0;
  const float h = r.y1 - r.y0;
  const float cx = (r.x0 + r.x1) / 2.0f;
  return {PlaceBox{r.x0 - 0.25f * w, r.y0 - 0.25f * h, r.x1 + 0.25f * w, r.y1 + 0.25f * h},
          PlaceBox{cx - 1.4f * w, r.y1, cx + 1.4f * w, 1.0f}};
}

CellFlags uncovered_cells(const std::optional<PlaceBox>& region) {
  const std::vector<PlaceBox> boxes = person_boxes(region);
  CellFlags room{};
  for (std::size_t row = 0; row < kPlaceGrid; ++row) {
    for (std::size_t column = 0; column < kPlaceGrid; ++column) {
      const float x = (static_cast<float>(column) + 0.5f) / static_cast<float>(kPlaceGrid);
      const float y = (static_cast<float>(row) + 0.5f) / static_cast<float>(kPlaceGrid);
      bool covered = false;
      for (const PlaceBox& b : boxes) covered = covered || (b.x0 < x && x < b.x1 && b.y0 < y && y < b.y1);
      room[row * kPlaceGrid + column] = !covered;
    }
  }
  return room;
}

std::optional<std::vector<float>> place_pool(std::span<const float> tokens, const CellFlags& cells) {
  if (tokens.size() < kPlaceCells * kPlaceDim) return std::nullopt;
  std::vector<float> sum(kPlaceDim, 0.0f);
  for (std::size_t k = 0; k < kPlaceCells; ++k) {
    if (!cells[k]) continue;
    const float* token = tokens.data() + k * kPlaceDim;
    for (std::size_t i = 0; i < kPlaceDim; ++i) sum[i] += token[i];
  }
  return normalized(std::move(sum));
}

std::optional<std::vector<float>> place_room_pool(std::span<const float> tokens,
                                                  const std::optional<PlaceBox>& region) {
  const CellFlags room = uncovered_cells(region);
  const auto count = static_cast<float>(std::ranges::count(room, true));
  if (static_cast<float>(kPlaceCells) * kMinRoomShare > count) return std::nullopt;
  return place_pool(tokens, room);
}

std::optional<std::vector<float>> l2_normalize(std::span<const float> values) {
  if (values.empty()) return std::nullopt;
  return normalized(std::vector<float>(values.begin(), values.end()));
}

std::expected<std::vector<float>, PlaceError> place_embed_check(const PlaceEmbed& embed, const PlaceFrame& frame,
                                                                const std::optional<PlaceBox>& region) {
  auto tokens = embed(frame);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  auto room = place_room_pool(tokens->cells, region);
  if (!room) return std::unexpected(PlaceError{kRoomHidden, {}});
  return std::move(*room);
}

std::expected<std::vector<float>, std::string> PlaceModel::check(const PlaceFrame& frame,
                                                                 const std::optional<PlaceBox>& region) const {
  auto room = place_embed_check(embed_, frame, region);
  if (!room) return std::unexpected(room.error().text());
  return std::move(*room);
}

std::expected<PlaceVectors, std::string> PlaceModel::vectors(const PlaceFrame& frame,
                                                             const std::optional<PlaceBox>& region) const {
  auto tokens = embed_(frame);
  if (!tokens) return std::unexpected(tokens.error().text());
  auto room = place_room_pool(tokens->cells, region);
  if (!room) return std::unexpected(std::string(kRoomHidden));
  PlaceVectors result{std::move(*room), std::nullopt};
  if (region) {
    CellFlags covered = uncovered_cells(region);
    for (bool& flag : covered) flag = !flag;
    result.person = place_pool(tokens->cells, covered);
  }
  return result;
}

}  // namespace vz::collect
