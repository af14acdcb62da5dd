#pragma once
// The tensor library the eye trainer runs on: 32-bit float tensors on the CPU with automatic
// differentiation, limited to the operations the eye network, its training step and its loss use.
// Nothing else in the program sees the library behind it.
//
// Errors travel with the tensors: an operation the library refuses (a shape that doesn't fit, an
// index out of range) gives a tensor that holds the library's message instead of values, every
// operation on such a tensor passes the first message on, and `to_floats`, `backward` and `error`
// hand it to the caller. No exception leaves this interface.
//
// Thread: a tensor and everything made from it belong to one thread (the training thread).
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vz::eyetrain {

class Tensor {
 public:
  Tensor();  // undefined: operations on it fail with "undefined tensor"
  ~Tensor();
  Tensor(const Tensor&);
  Tensor& operator=(const Tensor&);
  Tensor(Tensor&&) noexcept;
  Tensor& operator=(Tensor&&) noexcept;

  // The library's message when this tensor failed, or none when it holds values.
  [[nodiscard]] std::optional<std::string> error() const;
  // The dimensions; empty for a failed tensor.
  [[nodiscard]] std::vector<int64_t> shape() const;
  [[nodiscard]] int64_t numel() const;

  struct Impl;
  explicit Tensor(std::shared_ptr<Impl> impl);
  const std::shared_ptr<Impl>& impl() const { return impl_; }

 private:
  std::shared_ptr<Impl> impl_;  // shared: copies are handles to the same tensor, as in the library
};

// --- Making and reading ----------------------------------------------------------------------
// A failed tensor holding `message` (for callers that find a fault before the library does).
[[nodiscard]] Tensor failure(std::string message);
// A copy of `values` with `shape`; the counts must agree.
[[nodiscard]] Tensor from_floats(std::span<const float> values, const std::vector<int64_t>& shape);
// The same values as a leaf that records gradients (a trainable parameter).
[[nodiscard]] Tensor trainable(const Tensor& t);
// The same values without history (no gradient flows back through it).
[[nodiscard]] Tensor detach(const Tensor& t);
[[nodiscard]] Tensor zeros_like(const Tensor& t);
// The values in row-major order (integers converted to float).
[[nodiscard]] std::expected<std::vector<float>, std::string> to_floats(const Tensor& t);
// Back-propagates from a one-element tensor into the gradients of the trainable leaves.
[[nodiscard]] std::expected<void, std::string> backward(const Tensor& t);
// The gradient a trainable leaf has gathered, or none when nothing reached it.
[[nodiscard]] std::optional<Tensor> gradient(const Tensor& leaf);

// --- Shape --------------------------------------------------------------------------------------
[[nodiscard]] Tensor reshape(const Tensor& t, const std::vector<int64_t>& shape);
// `length` entries of dimension `dim` from `start`.
[[nodiscard]] Tensor narrow(const Tensor& t, int64_t dim, int64_t start, int64_t length);
[[nodiscard]] Tensor cat(const std::vector<Tensor>& parts, int64_t dim);
[[nodiscard]] Tensor stack(const std::vector<Tensor>& parts, int64_t dim);
[[nodiscard]] Tensor repeat(const Tensor& t, const std::vector<int64_t>& times);
// Values of `t` at `index` (an integer tensor) along `dim`.
[[nodiscard]] Tensor gather(const Tensor& t, int64_t dim, const Tensor& index);

// --- Arithmetic (element-wise with broadcasting) ------------------------------------------------
[[nodiscard]] Tensor operator+(const Tensor& a, const Tensor& b);
[[nodiscard]] Tensor operator-(const Tensor& a, const Tensor& b);
[[nodiscard]] Tensor operator*(const Tensor& a, const Tensor& b);
[[nodiscard]] Tensor operator/(const Tensor& a, const Tensor& b);
[[nodiscard]] Tensor operator+(const Tensor& a, float s);
[[nodiscard]] Tensor operator*(const Tensor& a, float s);
[[nodiscard]] Tensor operator/(const Tensor& a, float s);
[[nodiscard]] Tensor operator-(const Tensor& a);
[[nodiscard]] Tensor abs(const Tensor& t);
[[nodiscard]] Tensor sqrt(const Tensor& t);
[[nodiscard]] Tensor sigmoid(const Tensor& t);
[[nodiscard]] Tensor tanh(const Tensor& t);
[[nodiscard]] Tensor floor(const Tensor& t);
[[nodiscard]] Tensor clamp(const Tensor& t, float low, float high);
[[nodiscard]] Tensor minimum(const Tensor& t, float s);
// 1.0 where the value is greater than `s`, else 0.0.
[[nodiscard]] Tensor greater_than(const Tensor& t, float s);
// The values truncated to 64-bit integers (indexes for `gather`).
[[nodiscard]] Tensor to_integers(const Tensor& t);

// --- Reductions and convolution -----------------------------------------------------------------
[[nodiscard]] Tensor mean(const Tensor& t, int64_t dim);
[[nodiscard]] Tensor mean_all(const Tensor& t);
// 2-D convolution of x [N, C, H, W] with weight [O, C, k, k] and bias [O]: stride 1, zero padding
// `padding` on every side, dilation 1, one group.
[[nodiscard]] Tensor conv2d(const Tensor& x, const Tensor& weight, const Tensor& bias, int64_t padding);

// --- The library itself -------------------------------------------------------------------------
// Caps the library's worker threads; the first call on a thread also creates them there, so they
// inherit that thread's priority.
void set_threads(int threads);
// The library's default number types (float, integer, boolean), as the library names them.
[[nodiscard]] std::string describe_default_types();
// Makes 32-bit float the default float type, keeping the integer and boolean types.
void use_f32_by_default();

}  // namespace vz::eyetrain
