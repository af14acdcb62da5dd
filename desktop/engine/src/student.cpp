// Loading, checking and running the student look model.
#include "vz/engine/student.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <utility>

#include "vz/engine/frame_ring.h"
#include "vz/engine/half.h"

namespace vz::engine {

namespace {

constexpr float kFeatherCells = 24.0f;

std::string dims_text(const std::vector<int64_t>& dims) {
  std::string out = "[";
  for (std::size_t i = 0; i < dims.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(dims[i]);
  }
  return out + "]";
}

std::string size_text(uint64_t height, uint64_t width) {
  return "(" + std::to_string(height) + ", " + std::to_string(width) + ")";
}

bool fixed_multiple_of_32(int64_t dim) { return dim >= 1 && dim % 32 == 0; }

Instant now() { return std::chrono::steady_clock::now(); }

// Value i of an output as f32, from either element type.
inline float widened(const float* data, std::size_t i) { return data[i]; }
inline float widened(const uint16_t* data, std::size_t i) { return float_from_half(data[i]); }

template <class Element>
void patch_bytes(const Element* rgb, const Element* alpha, const std::vector<float>& feather, float scale,
                 uint64_t pixels, std::vector<uint8_t>& rgba) {
  tbb::parallel_for(tbb::blocked_range<uint64_t>(0, pixels), [&](const tbb::blocked_range<uint64_t>& range) {
    for (uint64_t p = range.begin(); p != range.end(); ++p) {
      uint8_t* out = rgba.data() + 4 * p;
      for (uint64_t c = 0; c < 3; ++c) out[c] = student_colour_byte(widened(rgb, c * pixels + p));
      out[3] = student_alpha_byte(scale, widened(alpha, p) * feather[p]);
    }
  });
}

template <class Element>
void widen_into(const Element* data, std::size_t count, std::vector<float>& out) {
  out.resize(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = widened(data, i);
}

}  // namespace

// The outputs of one inference: the owned values and views of their data, of the model's type.
struct OnnxStudent::Raw {
  std::vector<ort::Value> values;
  const float* rgb32 = nullptr;
  const float* alpha32 = nullptr;
  const uint16_t* rgb16 = nullptr;
  const uint16_t* alpha16 = nullptr;
};

std::vector<float> student_feather_axis(uint64_t n) {
  std::vector<float> w(n);
  for (uint64_t i = 0; i < n; ++i) {
    const float inner = std::min(static_cast<float>(i) + 0.5f, static_cast<float>(n - i) - 0.5f);
    w[i] = std::clamp(inner / kFeatherCells, 0.0f, 1.0f);
  }
  return w;
}

uint8_t student_colour_byte(float value) {
  if (!(value >= -1.0f)) value = -1.0f;  // a NaN counts as -1
  if (value > 1.0f) value = 1.0f;
  return static_cast<uint8_t>(std::min(std::nearbyint((value + 1.0f) * 127.5f), 255.0f));
}

uint8_t student_alpha_byte(float scale, float value) {
  if (!(value >= 0.0f)) value = 0.0f;  // a NaN counts as no coverage
  if (value > 1.0f) value = 1.0f;
  const float byte = std::nearbyint(scale * value);
  if (!(byte > 0.0f)) return 0;  // a negative strength covers nothing
  return static_cast<uint8_t>(std::min(byte, 255.0f));
}

std::expected<std::unique_ptr<OnnxStudent>, std::string> load_student(const std::filesystem::path& model,
                                                                      const std::filesystem::path& cache_dir) {
  std::optional<std::filesystem::path> cache_root;
  if (!cache_dir.empty()) cache_root = cache_dir;
  auto session = open_session(model, ExecProvider::kCoremlAne, cache_root);
  if (!session) return std::unexpected(session.error().message);

  auto outputs = session->output_names();
  if (!outputs) return std::unexpected(outputs.error().message);
  for (const char* name : {"rgb", "alpha"}) {
    if (std::find(outputs->begin(), outputs->end(), name) == outputs->end()) {
      return std::unexpected(model.string() + ": the student has no output " + name);
    }
  }
  auto inputs = session->input_names();
  if (!inputs) return std::unexpected(inputs.error().message);
  if (inputs->empty()) return std::unexpected("student input isn't a tensor");
  auto info = session->input_info(0);
  if (!info) return std::unexpected(info.error().message);
  if (!info->tensor) return std::unexpected("student input isn't a tensor");
  const std::vector<int64_t>& dims = info->dims;
  if (dims.size() != 4 || dims[0] != 1 || dims[1] != 6 || !fixed_multiple_of_32(dims[2]) ||
      !fixed_multiple_of_32(dims[3])) {
    return std::unexpected(model.string() + ": input shape " + dims_text(dims) +
                           ", expected [1, 6, H, W] with H, W fixed multiples of 32");
  }

  std::unique_ptr<OnnxStudent> student(new OnnxStudent());
  student->session_ = std::move(*session);
  student->height_ = static_cast<uint64_t>(dims[2]);
  student->width_ = static_cast<uint64_t>(dims[3]);
  student->fp16_ = info->element_type == ort::c::kElementFloat16;
  const uint64_t h = student->height_, w = student->width_;
  const std::vector<float> rows = student_feather_axis(h), columns = student_feather_axis(w);
  student->feather_.resize(h * w);
  for (uint64_t y = 0; y < h; ++y) {
    for (uint64_t x = 0; x < w; ++x) student->feather_[y * w + x] = rows[y] * columns[x];
  }
  student->half_input_.assign(6 * h * w, 0);
  student->input_ = StudentInput{student->kind(), h, w, {}, {}};
  if (student->fp16_) {
    student->input_.halves.assign(6 * h * w, 0);
  } else {
    student->input_.values.assign(6 * h * w, 0.0f);
  }
  return student;
}

std::expected<OnnxStudent::Raw, std::string> OnnxStudent::infer(const ort::TensorInput& input, bool& ran) {
  static const std::vector<std::string> kOutputs = {"rgb", "alpha"};
  auto values = session_.run(std::span(&input, 1), kOutputs);
  if (!values) return std::unexpected(values.error().message);
  ran = true;
  Raw raw;
  raw.values = std::move(*values);
  std::size_t rgb_count = 0, alpha_count = 0;
  if (fp16_) {
    auto rgb = raw.values[0].half_tensor();
    if (!rgb) return std::unexpected(rgb.error().message);
    auto alpha = raw.values[1].half_tensor();
    if (!alpha) return std::unexpected(alpha.error().message);
    raw.rgb16 = rgb->data.data(), raw.alpha16 = alpha->data.data();
    rgb_count = rgb->data.size(), alpha_count = alpha->data.size();
  } else {
    auto rgb = raw.values[0].float_tensor();
    if (!rgb) return std::unexpected(rgb.error().message);
    auto alpha = raw.values[1].float_tensor();
    if (!alpha) return std::unexpected(alpha.error().message);
    raw.rgb32 = rgb->data.data(), raw.alpha32 = alpha->data.data();
    rgb_count = rgb->data.size(), alpha_count = alpha->data.size();
  }
  const uint64_t pixels = height_ * width_;
  if (rgb_count != 3 * pixels || alpha_count != pixels) {
    return std::unexpected("the student's outputs are " + std::to_string(rgb_count) + " and " +
                           std::to_string(alpha_count) + " values, not " + std::to_string(3 * pixels) + " and " +
                           std::to_string(pixels));
  }
  return raw;
}

std::expected<StudentOutputs, std::string> OnnxStudent::run_patch_outputs(std::span<const float> input) {
  const std::vector<int64_t> shape = {1, 6, static_cast<int64_t>(height_), static_cast<int64_t>(width_)};
  ort::TensorInput tensor{"frames", input, shape};
  if (fp16_) {
    // A short input would leave older values in the tail of the half buffer and run on them.
    if (input.size() != half_input_.size()) {
      return std::unexpected("the input holds " + std::to_string(input.size()) + " values, not " +
                             std::to_string(half_input_.size()));
    }
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, input.size()),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        for (std::size_t i = range.begin(); i != range.end(); ++i) {
                          half_input_[i] = half_from_float(input[i]);
                        }
                      });
    tensor.halves = std::span<const uint16_t>(half_input_);
  }
  bool ran = false;
  auto raw = infer(tensor, ran);
  if (!raw) return std::unexpected(raw.error());
  StudentOutputs out;
  const uint64_t pixels = height_ * width_;
  if (fp16_) {
    widen_into(raw->rgb16, 3 * pixels, out.rgb);
    widen_into(raw->alpha16, pixels, out.alpha);
  } else {
    widen_into(raw->rgb32, 3 * pixels, out.rgb);
    widen_into(raw->alpha32, pixels, out.alpha);
  }
  return out;
}

std::expected<void, std::string> OnnxStudent::run_patch(std::span<const float> input) {
  auto out = run_patch_outputs(input);
  if (!out) return std::unexpected(out.error());
  return {};
}

std::expected<void, std::string> OnnxStudent::crop(StudentInput& input, const Frame& current, const Frame& older,
                                                   const StudentWindow& window) {
  return student_crop(input, current, older, window);
}

std::expected<StudentPatch, std::string> OnnxStudent::run(const StudentInput& input, const StudentWindow& window,
                                                          float strength) {
  if (input.height != height_ || input.width != width_) {
    return std::unexpected("the input is " + size_text(input.height, input.width) + ", the model takes " +
                           size_text(height_, width_));
  }
  if ((input.kind == StudentKind::kF16) != fp16_) {
    return std::unexpected(std::string("the input's dtype isn't the model's (fp16: ") + (fp16_ ? "true" : "false") +
                           ")");
  }
  const Instant t0 = now();
  const std::vector<int64_t> shape = {1, 6, static_cast<int64_t>(height_), static_cast<int64_t>(width_)};
  ort::TensorInput tensor{"frames", input.values, shape};
  if (fp16_) tensor.halves = std::span<const uint16_t>(input.halves);
  bool ran = false;
  auto raw = infer(tensor, ran);
  if (ran) infer_ms_ = ms_between(t0, now());
  if (!raw) return std::unexpected(raw.error());

  StudentPatch patch;
  patch.window = window;
  patch.width = width_;
  patch.height = height_;
  patch.strength = strength;
  const uint64_t pixels = height_ * width_;
  patch.rgba.resize(4 * pixels);
  const auto scale = static_cast<float>(static_cast<double>(strength) * 255.0);
  if (fp16_) {
    patch_bytes(raw->rgb16, raw->alpha16, feather_, scale, pixels, patch.rgba);
  } else {
    patch_bytes(raw->rgb32, raw->alpha32, feather_, scale, pixels, patch.rgba);
  }
  patch.infer_ms = infer_ms_;
  patch.run_ms = ms_between(t0, now());
  return patch;
}

std::expected<StudentPatch, std::string> OnnxStudent::step(const Frame& current, const Frame& older,
                                                           const StudentWindow& window, float strength) {
  const Instant t0 = now();
  StudentInput taken = std::exchange(input_, StudentInput{});
  auto cropped = student_crop(taken, current, older, window);
  const double crop_ms = ms_between(t0, now());
  std::expected<StudentPatch, std::string> patch = cropped ? run(taken, window, strength)
                                                           : std::unexpected(cropped.error());
  input_ = std::move(taken);
  if (patch) patch->crop_ms = crop_ms;
  return patch;
}

void OnnxStudent::blend(Frame& working, const StudentPatch& patch, float amount) {
  blend_patch(working, patch, amount);
}

}  // namespace vz::engine
