// The tensor handle's own members, compiled into the program's side and into the module alike: each
// side copies and drops the handles it holds.
#include <utility>

#include "tensor_library.h"

namespace vz::eyetrain {

Tensor::Tensor() = default;
Tensor::~Tensor() = default;
Tensor::Tensor(const Tensor&) = default;
Tensor& Tensor::operator=(const Tensor&) = default;
Tensor::Tensor(Tensor&&) noexcept = default;
Tensor& Tensor::operator=(Tensor&&) noexcept = default;
Tensor::Tensor(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

}  // namespace vz::eyetrain
