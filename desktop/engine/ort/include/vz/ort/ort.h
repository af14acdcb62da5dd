#pragma once
// Our thin layer over ONNX Runtime: the loaded function table, the one process-wide environment,
// owners that release every handle, and sessions that run on buffers we own.
//
// Every failure is a value carrying ONNX Runtime's message; nothing here throws. Sessions may be used
// from any thread, one call at a time per session (callers hold their own locks).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vz/ort/c_api.h"

namespace vz::ort {

struct Error {
  std::string message;
};

template <typename T>
using Result = std::expected<T, Error>;

// The function table of the loaded library (GetApi(kApiVersion)), or the reason it is unusable.
[[nodiscard]] Result<const c::Api*> load_api();
// The table, once load_api() has succeeded; aborts with a message otherwise.
const c::Api& api();
// The library's own version text ("1.30.0").
std::string version_string();

// Releases an ONNX Runtime handle through its slot.
template <typename T, auto Member>
struct Releaser {
  void operator()(T* p) const noexcept {
    if (p) (api().*Member)(p);
  }
};
using StatusPtr = std::unique_ptr<c::OrtStatus, Releaser<c::OrtStatus, &c::Api::ReleaseStatus>>;
using SessionPtr = std::unique_ptr<c::OrtSession, Releaser<c::OrtSession, &c::Api::ReleaseSession>>;
using ValuePtr = std::unique_ptr<c::OrtValue, Releaser<c::OrtValue, &c::Api::ReleaseValue>>;
using TypeInfoPtr = std::unique_ptr<c::OrtTypeInfo, Releaser<c::OrtTypeInfo, &c::Api::ReleaseTypeInfo>>;
using TensorInfoPtr = std::unique_ptr<c::OrtTensorTypeAndShapeInfo,
                                      Releaser<c::OrtTensorTypeAndShapeInfo, &c::Api::ReleaseTensorTypeAndShapeInfo>>;
using MemoryInfoPtr = std::unique_ptr<c::OrtMemoryInfo, Releaser<c::OrtMemoryInfo, &c::Api::ReleaseMemoryInfo>>;
using SessionOptionsPtr =
    std::unique_ptr<c::OrtSessionOptions, Releaser<c::OrtSessionOptions, &c::Api::ReleaseSessionOptions>>;

// Takes ownership of a status; success (null) gives a value, anything else its message.
[[nodiscard]] Result<void> check(c::OrtStatus* status);
// As check(), with "context: " before the message.
[[nodiscard]] Result<void> check(c::OrtStatus* status, std::string_view context);

// The process-wide environment, made on first use: ONNX Runtime's log lines go to our log, one global
// pool of 4 intra-op threads and 1 inter-op thread (sleeping rather than spinning when idle) serves
// every session, and one pre-packed weights container lets sessions of the same model share packed
// weights.
struct Environment {
  c::OrtEnv* env = nullptr;
  c::OrtPrepackedWeightsContainer* prepacked = nullptr;
  c::OrtMemoryInfo* cpu_memory = nullptr;  // tensors over our own buffers
};
[[nodiscard]] Result<const Environment*> environment();

// Session options made in the process-wide environment, with per-session threads disabled (the
// global pools run every session).
class SessionOptions {
 public:
  [[nodiscard]] static Result<SessionOptions> create();
  // Options whose sessions run every operator on the calling thread instead of the global pools:
  // for small models, where handing each operator to the pool's sleeping threads and waiting for
  // them costs more than the threads give back.
  [[nodiscard]] static Result<SessionOptions> create_on_calling_thread();
  [[nodiscard]] Result<void> set_graph_optimization_level(int level);
  // Kept on the options as callers ask; with the global pools ONNX Runtime ignores it.
  [[nodiscard]] Result<void> set_intra_op_threads(int threads);
  // Fixes a model's named free dimension to `value`.
  [[nodiscard]] Result<void> add_free_dimension_override(const std::string& name, int64_t value);
  c::OrtSessionOptions* get() const { return options_.get(); }

 private:
  static Result<SessionOptions> make(bool global_pools);
  SessionOptionsPtr options_;
};

// A tensor over a caller's buffer: f32 from `data`, or IEEE half floats from `halves` when set, or
// int64 from `int64_data` when it is not empty; the buffer must outlive the run.
struct TensorInput {
  std::string name;
  std::span<const float> data;
  std::vector<int64_t> shape;
  std::optional<std::span<const uint16_t>> halves = std::nullopt;
  std::span<const int64_t> int64_data = {};
};

// What a session declares for one of its inputs. Dynamic dimensions read as -1.
struct InputInfo {
  bool tensor = false;
  int element_type = 0;  // c::ElementType, for a tensor
  std::vector<int64_t> dims;
};

// One output of a run, owned.
class Value {
 public:
  Value() = default;
  explicit Value(ValuePtr value) : value_(std::move(value)) {}
  // The shape (dynamic dimensions as returned by the run) and the f32 data, or an error when the value
  // is not a tensor of f32. The span lives as long as this Value.
  struct FloatTensor {
    std::vector<int64_t> shape;
    std::span<const float> data;
  };
  [[nodiscard]] Result<FloatTensor> float_tensor() const;
  // The same for a tensor of IEEE half floats, as their bits.
  struct HalfTensor {
    std::vector<int64_t> shape;
    std::span<const uint16_t> data;
  };
  [[nodiscard]] Result<HalfTensor> half_tensor() const;
  c::OrtValue* get() const { return value_.get(); }

 private:
  ValuePtr value_;
};

class Session {
 public:
  Session() = default;  // empty: run() fails
  explicit Session(SessionPtr session) : session_(std::move(session)) {}
  // Creates a session from a model file. Its error text is "{path}: {ONNX Runtime's message}".
  [[nodiscard]] static Result<Session> create(const std::filesystem::path& model, const SessionOptions& options);

  bool empty() const { return !session_; }
  [[nodiscard]] Result<std::vector<std::string>> input_names() const;
  [[nodiscard]] Result<std::vector<std::string>> output_names() const;
  [[nodiscard]] Result<InputInfo> input_info(std::size_t index) const;
  // The declared shape of the input or output at that index (-1 for a dynamic dimension).
  [[nodiscard]] Result<std::vector<int64_t>> input_shape(std::size_t index) const;
  [[nodiscard]] Result<std::vector<int64_t>> output_shape(std::size_t index) const;
  // Runs the session on tensors over the callers' buffers and returns the named outputs.
  [[nodiscard]] Result<std::vector<Value>> run(std::span<const TensorInput> inputs,
                                               std::span<const std::string> output_names);
  c::OrtSession* get() const { return session_.get(); }

 private:
  SessionPtr session_;
};

}  // namespace vz::ort
