// The place model's input preparation, its run and the copy of its tokens.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "vz/collect/places/place_embed.h"

namespace vz::collect {
namespace {

constexpr std::array<float, 3> kMean{0.485f, 0.456f, 0.406f};
constexpr std::array<float, 3> kDeviation{0.229f, 0.224f, 0.225f};

// Source index pair and weight of one output row or column.
struct Tap {
  std::size_t near = 0;
  std::size_t far = 0;
  float weight = 0;
};

std::array<Tap, kPlaceSide> taps(std::uint32_t source) {
  std::array<Tap, kPlaceSide> out{};
  const float last = static_cast<float>(source - 1);
  for (std::size_t i = 0; i < kPlaceSide; ++i) {
    float at = (static_cast<float>(i) + 0.5f) * static_cast<float>(source) / static_cast<float>(kPlaceSide) - 0.5f;
    at = std::clamp(at, 0.0f, last);
    const auto near = static_cast<std::size_t>(at);
    out[i] = {near, std::min<std::size_t>(near + 1, source - 1), at - static_cast<float>(near)};
  }
  return out;
}

std::string shape_text(std::span<const std::int64_t> shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

}  // namespace

std::expected<std::vector<float>, PlaceError> place_input(const PlaceFrame& frame) {
  if (frame.width == 0 || frame.height == 0) {
    return std::unexpected(
        PlaceError{"empty picture " + std::to_string(frame.width) + " x " + std::to_string(frame.height), {}});
  }
  const std::uint64_t needed = std::uint64_t{frame.width} * frame.height * 3;
  if (frame.pixels.size() < needed) {
    return std::unexpected(PlaceError{"a " + std::to_string(frame.width) + " x " + std::to_string(frame.height) +
                                          " picture needs " + std::to_string(needed) + " bytes, got " +
                                          std::to_string(frame.pixels.size()),
                                      {}});
  }
  const auto rows = taps(frame.height);
  const auto columns = taps(frame.width);
  const std::size_t stride = std::size_t{frame.width} * 3;
  const std::uint8_t* pixels = frame.pixels.data();
  std::vector<float> input(kPlaceInputValues);
  constexpr std::size_t kPlane = kPlaceSide * kPlaceSide;
  for (std::size_t i = 0; i < kPlaceSide; ++i) {
    const Tap& row = rows[i];
    const std::uint8_t* top = pixels + row.near * stride;
    const std::uint8_t* bottom = pixels + row.far * stride;
    for (std::size_t j = 0; j < kPlaceSide; ++j) {
      const Tap& column = columns[j];
      const std::size_t left = column.near * 3;
      const std::size_t right = column.far * 3;
      for (std::size_t channel = 0; channel < 3; ++channel) {
        const float upper = (1.0f - column.weight) * static_cast<float>(top[left + channel]) +
                            column.weight * static_cast<float>(top[right + channel]);
        const float lower = (1.0f - column.weight) * static_cast<float>(bottom[left + channel]) +
                            column.weight * static_cast<float>(bottom[right + channel]);
        const float value = ((1.0f - row.weight) * upper + row.weight * lower) / 255.0f;
        input[channel * kPlane + i * kPlaceSide + j] = (value - kMean[channel]) / kDeviation[channel];
      }
    }
  }
  return input;
}

std::expected<PlaceTokens, PlaceError> place_tokens(std::span<const std::int64_t> shape,
                                                    std::span<const float> values) {
  if (shape.size() != 3 || shape[2] != static_cast<std::int64_t>(kPlaceDim) ||
      shape[1] < static_cast<std::int64_t>(kPlaceCells + 1) || shape[0] < 1) {
    return std::unexpected(PlaceError{"unexpected output shape " + shape_text(shape), {}});
  }
  const auto tokens = static_cast<std::size_t>(shape[1]);
  if (values.size() < tokens * kPlaceDim) {
    return std::unexpected(PlaceError{"unexpected output shape " + shape_text(shape), {}});
  }
  PlaceTokens out;
  out.cls.assign(values.begin(), values.begin() + kPlaceDim);
  const auto cells = values.subspan((tokens - kPlaceCells) * kPlaceDim, kPlaceCells * kPlaceDim);
  out.cells.assign(cells.begin(), cells.end());
  return out;
}

std::expected<PlaceTokens, PlaceError> place_embed(PlaceSession& model, const PlaceFrame& frame) {
  auto input = place_input(frame);
  if (!input) return std::unexpected(std::move(input.error()));
  const std::array<ort::TensorInput, 1> inputs{ort::TensorInput{
      "pixel_values", *input, {1, 3, static_cast<std::int64_t>(kPlaceSide), static_cast<std::int64_t>(kPlaceSide)}}};
  static const std::array<std::string, 1> kOutputs{"last_hidden_state"};
  std::lock_guard lock(model.mutex);
  auto outputs = model.session.run(inputs, kOutputs);
  if (!outputs) return std::unexpected(PlaceError{outputs.error().message, {}});
  if (outputs->empty()) return std::unexpected(PlaceError{"the place model gave no output", {}});
  auto tensor = outputs->front().float_tensor();
  if (!tensor) return std::unexpected(PlaceError{tensor.error().message, {}});
  return place_tokens(tensor->shape, tensor->data);
}

std::shared_ptr<const PlaceModel> make_place_model(ort::Session session) {
  auto shared = std::make_shared<PlaceSession>();
  shared->session = std::move(session);
  return std::make_shared<const PlaceModel>([shared](const PlaceFrame& frame) { return place_embed(*shared, frame); });
}

}  // namespace vz::collect
