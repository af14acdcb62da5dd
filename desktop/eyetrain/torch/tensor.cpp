// The tensor interface over libtorch (CPU), inside the tensor module. Every call runs inside
// `guarded`, which turns the library's exceptions into failed tensors, so none crosses the interface.
#include <torch/torch.h>

#include <utility>

#include "tensor_library.h"

namespace vz::eyetrain {

namespace {

// Every tensor the module makes, failed ones included.
struct Held final : Tensor::Impl {
  torch::Tensor value;
};

Tensor make(torch::Tensor value, std::string error) {
  auto held = std::make_shared<Held>();
  held->value = std::move(value);
  held->error = std::move(error);
  return Tensor(std::move(held));
}

Tensor failed(std::string message) { return make({}, std::move(message)); }

Tensor wrap(torch::Tensor value) { return make(std::move(value), {}); }

const torch::Tensor& value_of(const Tensor& t) { return static_cast<const Held&>(*t.impl()).value; }

// The first failure among the inputs, or none when every input holds values.
template <typename... Ts>
std::optional<std::string> first_error(const Ts&... inputs) {
  std::optional<std::string> found;
  auto check = [&found](const Tensor& t) {
    if (found) return;
    if (!t.impl()) {
      found = "undefined tensor";
    } else if (!t.impl()->error.empty()) {
      found = t.impl()->error;
    } else if (!value_of(t).defined()) {
      found = "undefined tensor";
    }
  };
  (check(inputs), ...);
  return found;
}

std::optional<std::string> first_error_of(const std::vector<Tensor>& inputs) {
  for (const auto& t : inputs) {
    if (auto e = first_error(t)) return e;
  }
  return std::nullopt;
}

template <typename Fn>
Tensor guarded(Fn&& fn) {
  try {
    return wrap(fn());
  } catch (const c10::Error& e) {
    return failed(e.what_without_backtrace());
  } catch (const std::exception& e) {
    return failed(e.what());
  }
}

const torch::Tensor& value(const Tensor& t) { return value_of(t); }

std::vector<torch::Tensor> values(const std::vector<Tensor>& ts) {
  std::vector<torch::Tensor> out;
  out.reserve(ts.size());
  for (const auto& t : ts) out.push_back(value(t));
  return out;
}

template <typename Fn>
Tensor unary(const Tensor& t, Fn&& fn) {
  if (auto e = first_error(t)) return failed(*e);
  return guarded([&] { return fn(value(t)); });
}

template <typename Fn>
Tensor binary(const Tensor& a, const Tensor& b, Fn&& fn) {
  if (auto e = first_error(a, b)) return failed(*e);
  return guarded([&] { return fn(value(a), value(b)); });
}

}  // namespace

std::optional<std::string> Tensor::error() const { return first_error(*this); }

std::vector<int64_t> Tensor::shape() const {
  if (first_error(*this)) return {};
  const auto sizes = value_of(*this).sizes();
  return {sizes.begin(), sizes.end()};
}

int64_t Tensor::numel() const { return first_error(*this) ? 0 : value_of(*this).numel(); }

Tensor failure(std::string message) { return failed(std::move(message)); }

Tensor from_floats(std::span<const float> values, const std::vector<int64_t>& shape) {
  return guarded([&] {
    int64_t count = 1;
    for (int64_t d : shape) count *= d;
    TORCH_CHECK(count == static_cast<int64_t>(values.size()), "from_floats: ", values.size(), " values for shape ",
                c10::IntArrayRef(shape));
    // from_blob borrows; clone owns the copy.
    return torch::from_blob(const_cast<float*>(values.data()), shape, torch::kFloat32).clone();
  });
}

Tensor trainable(const Tensor& t) {
  return unary(t, [](const torch::Tensor& v) { return v.detach().clone().set_requires_grad(true); });
}

Tensor detach(const Tensor& t) {
  return unary(t, [](const torch::Tensor& v) { return v.detach(); });
}

Tensor zeros_like(const Tensor& t) {
  return unary(t, [](const torch::Tensor& v) { return torch::zeros_like(v); });
}

std::expected<std::vector<float>, std::string> to_floats(const Tensor& t) {
  if (auto e = first_error(t)) return std::unexpected(*e);
  try {
    const torch::Tensor f = value(t).detach().to(torch::kFloat32).contiguous();
    const float* data = f.data_ptr<float>();
    return std::vector<float>(data, data + f.numel());
  } catch (const c10::Error& e) {
    return std::unexpected(std::string(e.what_without_backtrace()));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<void, std::string> backward(const Tensor& t) {
  if (auto e = first_error(t)) return std::unexpected(*e);
  try {
    value(t).backward();
    return {};
  } catch (const c10::Error& e) {
    return std::unexpected(std::string(e.what_without_backtrace()));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::optional<Tensor> gradient(const Tensor& leaf) {
  if (first_error(leaf)) return std::nullopt;
  const torch::Tensor& g = value(leaf).grad();
  if (!g.defined()) return std::nullopt;
  return wrap(g.detach());
}

Tensor reshape(const Tensor& t, const std::vector<int64_t>& shape) {
  return unary(t, [&](const torch::Tensor& v) { return v.reshape(shape); });
}

Tensor narrow(const Tensor& t, int64_t dim, int64_t start, int64_t length) {
  return unary(t, [&](const torch::Tensor& v) { return v.narrow(dim, start, length); });
}

Tensor cat(const std::vector<Tensor>& parts, int64_t dim) {
  if (auto e = first_error_of(parts)) return failed(*e);
  return guarded([&] { return torch::cat(values(parts), dim); });
}

Tensor stack(const std::vector<Tensor>& parts, int64_t dim) {
  if (auto e = first_error_of(parts)) return failed(*e);
  return guarded([&] { return torch::stack(values(parts), dim); });
}

Tensor repeat(const Tensor& t, const std::vector<int64_t>& times) {
  return unary(t, [&](const torch::Tensor& v) { return v.repeat(times); });
}

Tensor gather(const Tensor& t, int64_t dim, const Tensor& index) {
  return binary(t, index, [&](const torch::Tensor& v, const torch::Tensor& i) { return v.gather(dim, i); });
}

Tensor operator+(const Tensor& a, const Tensor& b) {
  return binary(a, b, [](const torch::Tensor& x, const torch::Tensor& y) { return x + y; });
}
Tensor operator-(const Tensor& a, const Tensor& b) {
  return binary(a, b, [](const torch::Tensor& x, const torch::Tensor& y) { return x - y; });
}
Tensor operator*(const Tensor& a, const Tensor& b) {
  return binary(a, b, [](const torch::Tensor& x, const torch::Tensor& y) { return x * y; });
}
Tensor operator/(const Tensor& a, const Tensor& b) {
  return binary(a, b, [](const torch::Tensor& x, const torch::Tensor& y) { return x / y; });
}
Tensor operator+(const Tensor& a, float s) {
  return unary(a, [s](const torch::Tensor& x) { return x + s; });
}
Tensor operator*(const Tensor& a, float s) {
  return unary(a, [s](const torch::Tensor& x) { return x * s; });
}
Tensor operator/(const Tensor& a, float s) {
  return unary(a, [s](const torch::Tensor& x) { return x / s; });
}
Tensor operator-(const Tensor& a) {
  return unary(a, [](const torch::Tensor& x) { return -x; });
}
Tensor abs(const Tensor& t) {
  return unary(t, [](const torch::Tensor& x) { return x.abs(); });
}
Tensor sqrt(const Tensor& t) {
  return unary(t, [](const torch::Tensor& x) { return x.sqrt(); });
}
Tensor sigmoid(const Tensor& t) {
  return unary(t, [](const torch::Tensor& x) { return x.sigmoid(); });
}
Tensor tanh(const Tensor& t) {
  return unary(t, [](const torch::Tensor& x) { return x.tanh(); });
}
Tensor floor(const Tensor& t) {
  return unary(t, [](const torch::Tensor& x) { return x.floor(); });
}
Tensor clamp(const Tensor& t, float low, float high) {
  return unary(t, [=](const torch::Tensor& x) { return x.clamp(low, high); });
}
Tensor minimum(const Tensor& t, float s) {
  return unary(t, [s](const torch::Tensor& x) { return x.clamp_max(s); });
}
Tensor greater_than(const Tensor& t, float s) {
  return unary(t, [s](const torch::Tensor& x) { return x.gt(s).to(torch::kFloat32); });
}
Tensor to_integers(const Tensor& t) {
  return unary(t, [](const torch::Tensor& x) { return x.to(torch::kInt64); });
}

Tensor mean(const Tensor& t, int64_t dim) {
  return unary(t, [dim](const torch::Tensor& x) { return x.mean(dim); });
}
Tensor mean_all(const Tensor& t) {
  return unary(t, [](const torch::Tensor& x) { return x.mean(); });
}

Tensor conv2d(const Tensor& x, const Tensor& weight, const Tensor& bias, int64_t padding) {
  if (auto e = first_error(x, weight, bias)) return failed(*e);
  return guarded([&] { return torch::conv2d(value(x), value(weight), value(bias), 1, padding); });
}

void set_threads(int threads) { torch::set_num_threads(threads < 1 ? 1 : threads); }

std::string describe_default_types() {
  const auto float_type = c10::typeMetaToScalarType(torch::get_default_dtype());
  return std::string("float ") + c10::toString(float_type) + ", integer " + c10::toString(torch::kLong) + ", boolean " +
         c10::toString(torch::kBool);
}

void use_f32_by_default() { torch::set_default_dtype(caffe2::TypeMeta::Make<float>()); }

}  // namespace vz::eyetrain
