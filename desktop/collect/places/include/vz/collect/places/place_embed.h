#pragma once
// Room vectors from the place model's cell tokens: which cells of a 16 x 16 grid over the frame
// show the room rather than the person, the pooled and normalised vectors of those cells, and the
// two operations the rest of the app calls on a loaded place model.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vz/ort/ort.h"

namespace vz::collect {

inline constexpr std::size_t kPlaceGrid = 16;
inline constexpr std::size_t kPlaceCells = kPlaceGrid * kPlaceGrid;
inline constexpr std::size_t kPlaceDim = 384;

// A box in fractions of the frame (0 at the left and top edges, 1 at the right and bottom).
struct PlaceBox {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const PlaceBox&) const = default;
};

// One flag per grid cell, row-major.
using CellFlags = std::array<bool, kPlaceCells>;

// A packed RGB picture: rows of width * 3 bytes, top to bottom.
struct PlaceFrame {
  std::span<const std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// What the model gives for a frame: its class token and one token per cell (cell k at values
// k * 384 to k * 384 + 383).
struct PlaceTokens {
  std::vector<float> cls;
  std::vector<float> cells;
};

// A failure of the embedding, with the failures it came from.
struct PlaceError {
  std::string message;
  std::vector<std::string> causes;
  // The message, then each cause after ": ".
  std::string text() const;
};

// The room vector, and the person's when a region was given and the pool found one.
struct PlaceVectors {
  std::vector<float> room;
  std::optional<std::vector<float>> person;
};

inline constexpr const char* kRoomHidden = "too little of the room shows (she fills the frame)";

// The person's boxes from her face region: the region grown by a quarter of its size on every
// side, and a body box 2.8 face widths wide from the chin to the bottom edge. Without a region, or
// with an empty or inverted one, the one default box (0.25, 0.05)-(0.75, 1.0). Not clipped.
std::vector<PlaceBox> person_boxes(const std::optional<PlaceBox>& region);

// True for every cell whose centre lies strictly inside none of the person boxes.
CellFlags uncovered_cells(const std::optional<PlaceBox>& region);

// The f32 sum of the tokens of the flagged cells divided by its length; none when the length is
// not above 1e-12 or not finite (no cell flagged, say), or when `tokens` holds fewer than 256 cells.
std::optional<std::vector<float>> place_pool(std::span<const float> tokens, const CellFlags& cells);

// The room vector: none when fewer than 12% of the cells (30.72) are left uncovered by the
// person, else the pool of the uncovered cells.
std::optional<std::vector<float>> place_room_pool(std::span<const float> tokens, const std::optional<PlaceBox>& region);

// `values` scaled to unit length; none when empty, all zero or not finite.
std::optional<std::vector<float>> l2_normalize(std::span<const float> values);

// The embedding step of a loaded model: the frame's tokens, or the model's failure.
using PlaceEmbed = std::function<std::expected<PlaceTokens, PlaceError>(const PlaceFrame&)>;

// The room vector of a frame: `embed`, then place_room_pool; kRoomHidden when the pool gives none.
std::expected<std::vector<float>, PlaceError> place_embed_check(const PlaceEmbed& embed, const PlaceFrame& frame,
                                                                const std::optional<PlaceBox>& region);

// The model's input side: 224 x 224 pixels, three planes R, G, B.
inline constexpr std::size_t kPlaceSide = 224;
inline constexpr std::size_t kPlaceInputValues = 3 * kPlaceSide * kPlaceSide;

// The model input "pixel_values" for a picture: resampled to 224 x 224 by bilinear interpolation
// over pixel centres (single precision, aspect not kept), each value / 255 standardised with the
// ImageNet means and deviations. A side of 0 or fewer than width * height * 3 bytes is an error.
std::expected<std::vector<float>, PlaceError> place_input(const PlaceFrame& frame);

// The class token and the last 256 tokens of the output "last_hidden_state" [1, T, 384] (T >= 257:
// tokens between them are ignored); any other shape is "unexpected output shape [..]".
std::expected<PlaceTokens, PlaceError> place_tokens(std::span<const std::int64_t> shape, std::span<const float> values);

// An opened place model session; one caller runs it at a time.
struct PlaceSession {
  std::mutex mutex;
  ort::Session session;
};

// The tokens of a picture: the input prepared, then the session run under its mutex.
std::expected<PlaceTokens, PlaceError> place_embed(PlaceSession& model, const PlaceFrame& frame);

// A loaded place model as the app uses it; shared, and safe to call from any thread as long as
// its embedding step is.
class PlaceModel {
 public:
  explicit PlaceModel(PlaceEmbed embed) : embed_(std::move(embed)) {}

  // The room vector, or the error as text.
  std::expected<std::vector<float>, std::string> check(const PlaceFrame& frame,
                                                       const std::optional<PlaceBox>& region) const;
  // The room vector and, with a region, the person's (the pool of the cells her boxes cover).
  std::expected<PlaceVectors, std::string> vectors(const PlaceFrame& frame,
                                                   const std::optional<PlaceBox>& region) const;

 private:
  PlaceEmbed embed_;
};

// The shared place model over an opened session: each embedding prepares its input, runs the
// session under the session's mutex, and pools after releasing it.
std::shared_ptr<const PlaceModel> make_place_model(ort::Session session);

// Where the room recognition finds the place model: empty until the loader publishes one, then
// that one for the rest of the run.
class PlaceModelCell {
 public:
  // Keeps `model` unless the cell already holds one; true when it was kept.
  bool set(std::shared_ptr<const PlaceModel> model) {
    std::lock_guard lock(mutex_);
    if (model_ || !model) return false;
    model_ = std::move(model);
    return true;
  }
  std::shared_ptr<const PlaceModel> get() const {
    std::lock_guard lock(mutex_);
    return model_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const PlaceModel> model_;
};

}  // namespace vz::collect
