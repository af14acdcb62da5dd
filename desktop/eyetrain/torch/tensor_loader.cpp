// The program's side of the tensor interface: each operation goes to the tensor module's table. The
// module is opened by the first operation; until then the process holds neither it nor libtorch.
// When it can't be opened, every operation fails with the reason.
#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tensor_library.h"
#include "vz/core/paths.h"

#ifndef VZ_TENSOR_LIBRARY_BUILT
#define VZ_TENSOR_LIBRARY_BUILT ""
#endif
#ifndef VZ_TENSOR_LIBRARY_NAME
#define VZ_TENSOR_LIBRARY_NAME "libvz_tensor_torch.so"
#endif

namespace vz::eyetrain {
namespace {

namespace fs = std::filesystem;

struct Opened {
  const TensorLibrary* library = nullptr;
  std::string error;  // why it didn't open
};

// Installed: <prefix>/lib beside <prefix>/bin; else the module this build made.
std::vector<fs::path> module_places() {
  std::vector<fs::path> places;
  if (auto exe = core::running_executable()) {
    places.push_back((exe->parent_path() / "../lib" / VZ_TENSOR_LIBRARY_NAME).lexically_normal());
  }
  if (const fs::path built = VZ_TENSOR_LIBRARY_BUILT; !built.empty()) places.push_back(built);
  return places;
}

Opened open_module() {
  Opened opened;
  std::error_code ec;
  for (const fs::path& place : module_places()) {
    if (!fs::exists(place, ec)) continue;
    void* handle = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);  // never closed
    if (!handle) {
      const char* why = ::dlerror();
      opened.error = "the tensor library didn't load: " + std::string(why ? why : place.string());
      return opened;
    }
    auto entry = reinterpret_cast<TensorLibraryEntry>(::dlsym(handle, kTensorLibraryEntry));
    opened.library = entry ? entry(kTensorLibraryLayout, sizeof(TensorLibrary)) : nullptr;
    if (!opened.library) opened.error = "the tensor library at " + place.string() + " is of another build";
    return opened;
  }
  opened.error = "the tensor library (" + std::string(VZ_TENSOR_LIBRARY_NAME) + ") isn't installed";
  return opened;
}

const Opened& opened() {
  static const Opened once = open_module();
  return once;
}

Tensor unopened() {
  auto impl = std::make_shared<Tensor::Impl>();
  impl->error = opened().error;
  return Tensor(std::move(impl));
}

// What an operation gives when the module isn't there.
template <typename R>
R without_library() {
  if constexpr (std::is_same_v<R, Tensor>) {
    return unopened();
  } else if constexpr (std::is_void_v<R>) {
    return;  // nothing to do
  } else if constexpr (std::is_same_v<R, std::optional<std::string>>) {
    return opened().error;
  } else if constexpr (std::is_same_v<R, std::string>) {
    return "(" + opened().error + ")";
  } else if constexpr (requires { typename R::error_type; }) {
    return std::unexpected(opened().error);
  } else {
    return R{};  // no shape, no count, no gradient
  }
}

template <auto Entry, typename... Args>
auto call(Args&&... args) {
  using R = decltype((std::declval<const TensorLibrary&>().*Entry)(std::forward<Args>(args)...));
  const TensorLibrary* library = opened().library;
  if (!library) return without_library<R>();
  return (library->*Entry)(std::forward<Args>(args)...);
}

}  // namespace

std::optional<std::string> Tensor::error() const {
  // A tensor made while the module was missing keeps its own message.
  if (impl_ && !impl_->error.empty()) return impl_->error;
  return call<&TensorLibrary::error>(*this);
}
std::vector<int64_t> Tensor::shape() const { return call<&TensorLibrary::shape>(*this); }
int64_t Tensor::numel() const { return call<&TensorLibrary::numel>(*this); }

Tensor failure(std::string message) { return call<&TensorLibrary::failure>(std::move(message)); }
Tensor from_floats(std::span<const float> values, const std::vector<int64_t>& shape) {
  return call<&TensorLibrary::from_floats>(values, shape);
}
Tensor trainable(const Tensor& t) { return call<&TensorLibrary::trainable>(t); }
Tensor detach(const Tensor& t) { return call<&TensorLibrary::detach>(t); }
Tensor zeros_like(const Tensor& t) { return call<&TensorLibrary::zeros_like>(t); }
std::expected<std::vector<float>, std::string> to_floats(const Tensor& t) { return call<&TensorLibrary::to_floats>(t); }
std::expected<void, std::string> backward(const Tensor& t) { return call<&TensorLibrary::backward>(t); }
std::optional<Tensor> gradient(const Tensor& leaf) { return call<&TensorLibrary::gradient>(leaf); }

Tensor reshape(const Tensor& t, const std::vector<int64_t>& shape) { return call<&TensorLibrary::reshape>(t, shape); }
Tensor narrow(const Tensor& t, int64_t dim, int64_t start, int64_t length) {
  return call<&TensorLibrary::narrow>(t, dim, start, length);
}
Tensor cat(const std::vector<Tensor>& parts, int64_t dim) { return call<&TensorLibrary::cat>(parts, dim); }
Tensor stack(const std::vector<Tensor>& parts, int64_t dim) { return call<&TensorLibrary::stack>(parts, dim); }
Tensor repeat(const Tensor& t, const std::vector<int64_t>& times) { return call<&TensorLibrary::repeat>(t, times); }
Tensor gather(const Tensor& t, int64_t dim, const Tensor& index) { return call<&TensorLibrary::gather>(t, dim, index); }

Tensor operator+(const Tensor& a, const Tensor& b) { return call<&TensorLibrary::add>(a, b); }
Tensor operator-(const Tensor& a, const Tensor& b) { return call<&TensorLibrary::subtract>(a, b); }
Tensor operator*(const Tensor& a, const Tensor& b) { return call<&TensorLibrary::multiply>(a, b); }
Tensor operator/(const Tensor& a, const Tensor& b) { return call<&TensorLibrary::divide>(a, b); }
Tensor operator+(const Tensor& a, float s) { return call<&TensorLibrary::add_scalar>(a, s); }
Tensor operator*(const Tensor& a, float s) { return call<&TensorLibrary::multiply_scalar>(a, s); }
Tensor operator/(const Tensor& a, float s) { return call<&TensorLibrary::divide_scalar>(a, s); }
Tensor operator-(const Tensor& a) { return call<&TensorLibrary::negate>(a); }
Tensor abs(const Tensor& t) { return call<&TensorLibrary::abs>(t); }
Tensor sqrt(const Tensor& t) { return call<&TensorLibrary::sqrt>(t); }
Tensor sigmoid(const Tensor& t) { return call<&TensorLibrary::sigmoid>(t); }
Tensor tanh(const Tensor& t) { return call<&TensorLibrary::tanh>(t); }
Tensor floor(const Tensor& t) { return call<&TensorLibrary::floor>(t); }
Tensor clamp(const Tensor& t, float low, float high) { return call<&TensorLibrary::clamp>(t, low, high); }
Tensor minimum(const Tensor& t, float s) { return call<&TensorLibrary::minimum>(t, s); }
Tensor greater_than(const Tensor& t, float s) { return call<&TensorLibrary::greater_than>(t, s); }
Tensor to_integers(const Tensor& t) { return call<&TensorLibrary::to_integers>(t); }

Tensor mean(const Tensor& t, int64_t dim) { return call<&TensorLibrary::mean>(t, dim); }
Tensor mean_all(const Tensor& t) { return call<&TensorLibrary::mean_all>(t); }
Tensor conv2d(const Tensor& x, const Tensor& weight, const Tensor& bias, int64_t padding) {
  return call<&TensorLibrary::conv2d>(x, weight, bias, padding);
}

void set_threads(int threads) { call<&TensorLibrary::set_threads>(threads); }
std::string describe_default_types() { return call<&TensorLibrary::describe_default_types>(); }
void use_f32_by_default() { call<&TensorLibrary::use_f32_by_default>(); }

}  // namespace vz::eyetrain
