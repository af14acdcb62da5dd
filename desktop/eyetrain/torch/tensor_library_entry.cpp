// The module's table: the facade's operations as tensor.cpp implements them over libtorch.
#include "tensor_library.h"

namespace vz::eyetrain {
namespace {

const TensorLibrary kLibrary{
    .error = [](const Tensor& t) { return t.error(); },
    .shape = [](const Tensor& t) { return t.shape(); },
    .numel = [](const Tensor& t) { return t.numel(); },
    .failure = &failure,
    .from_floats = &from_floats,
    .trainable = &trainable,
    .detach = &detach,
    .zeros_like = &zeros_like,
    .to_floats = &to_floats,
    .backward = &backward,
    .gradient = &gradient,
    .reshape = &reshape,
    .narrow = &narrow,
    .cat = &cat,
    .stack = &stack,
    .repeat = &repeat,
    .gather = &gather,
    .add = [](const Tensor& a, const Tensor& b) { return a + b; },
    .subtract = [](const Tensor& a, const Tensor& b) { return a - b; },
    .multiply = [](const Tensor& a, const Tensor& b) { return a * b; },
    .divide = [](const Tensor& a, const Tensor& b) { return a / b; },
    .add_scalar = [](const Tensor& a, float s) { return a + s; },
    .multiply_scalar = [](const Tensor& a, float s) { return a * s; },
    .divide_scalar = [](const Tensor& a, float s) { return a / s; },
    .negate = [](const Tensor& a) { return -a; },
    .abs = &abs,
    .sqrt = &sqrt,
    .sigmoid = &sigmoid,
    .tanh = &tanh,
    .floor = &floor,
    .clamp = &clamp,
    .minimum = &minimum,
    .greater_than = &greater_than,
    .to_integers = &to_integers,
    .mean = &mean,
    .mean_all = &mean_all,
    .conv2d = &conv2d,
    .set_threads = &set_threads,
    .describe_default_types = &describe_default_types,
    .use_f32_by_default = &use_f32_by_default,
};

}  // namespace
}  // namespace vz::eyetrain

extern "C" __attribute__((visibility("default"))) const vz::eyetrain::TensorLibrary* vz_tensor_library(
    std::uint32_t layout, std::uint64_t size) {
  if (layout != vz::eyetrain::kTensorLibraryLayout || size != sizeof(vz::eyetrain::TensorLibrary)) return nullptr;
  return &vz::eyetrain::kLibrary;
}
