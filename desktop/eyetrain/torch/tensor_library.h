#pragma once
// The tensor library is a loadable module of its own (the facade over libtorch and libtorch
// itself), opened by the first tensor operation: a program that never trains never loads it. The
// module hands the program one table of its operations; everything else in it stays hidden.
#include <cstdint>

#include "vz/eyetrain/tensor.h"

namespace vz::eyetrain {

// Both sides see this much of a tensor: a failed one carries its message. The module's tensors
// extend it with the library's value.
struct Tensor::Impl {
  std::string error;  // set when the operation that made this tensor failed
};

struct TensorLibrary {
  std::optional<std::string> (*error)(const Tensor&);
  std::vector<int64_t> (*shape)(const Tensor&);
  int64_t (*numel)(const Tensor&);

  Tensor (*failure)(std::string);
  Tensor (*from_floats)(std::span<const float>, const std::vector<int64_t>&);
  Tensor (*trainable)(const Tensor&);
  Tensor (*detach)(const Tensor&);
  Tensor (*zeros_like)(const Tensor&);
  std::expected<std::vector<float>, std::string> (*to_floats)(const Tensor&);
  std::expected<void, std::string> (*backward)(const Tensor&);
  std::optional<Tensor> (*gradient)(const Tensor&);

  Tensor (*reshape)(const Tensor&, const std::vector<int64_t>&);
  Tensor (*narrow)(const Tensor&, int64_t, int64_t, int64_t);
  Tensor (*cat)(const std::vector<Tensor>&, int64_t);
  Tensor (*stack)(const std::vector<Tensor>&, int64_t);
  Tensor (*repeat)(const Tensor&, const std::vector<int64_t>&);
  Tensor (*gather)(const Tensor&, int64_t, const Tensor&);

  Tensor (*add)(const Tensor&, const Tensor&);
  Tensor (*subtract)(const Tensor&, const Tensor&);
  Tensor (*multiply)(const Tensor&, const Tensor&);
  Tensor (*divide)(const Tensor&, const Tensor&);
  Tensor (*add_scalar)(const Tensor&, float);
  Tensor (*multiply_scalar)(const Tensor&, float);
  Tensor (*divide_scalar)(const Tensor&, float);
  Tensor (*negate)(const Tensor&);
  Tensor (*abs)(const Tensor&);
  Tensor (*sqrt)(const Tensor&);
  Tensor (*sigmoid)(const Tensor&);
  Tensor (*tanh)(const Tensor&);
  Tensor (*floor)(const Tensor&);
  Tensor (*clamp)(const Tensor&, float, float);
  Tensor (*minimum)(const Tensor&, float);
  Tensor (*greater_than)(const Tensor&, float);
  Tensor (*to_integers)(const Tensor&);

  Tensor (*mean)(const Tensor&, int64_t);
  Tensor (*mean_all)(const Tensor&);
  Tensor (*conv2d)(const Tensor&, const Tensor&, const Tensor&, int64_t);

  void (*set_threads)(int);
  std::string (*describe_default_types)();
  void (*use_f32_by_default)();
};

// Raised whenever the table changes, so that a program never takes an older module's table.
inline constexpr std::uint32_t kTensorLibraryLayout = 1;
// The module's one visible symbol: extern "C" const TensorLibrary* vz_tensor_library(uint32_t
// layout, uint64_t size), null when the layout or size isn't the module's own.
inline constexpr const char* kTensorLibraryEntry = "vz_tensor_library";
using TensorLibraryEntry = const TensorLibrary* (*)(std::uint32_t layout, std::uint64_t size);

}  // namespace vz::eyetrain
