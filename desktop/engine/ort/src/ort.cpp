#include "vz/ort/ort.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "vz/core/log.h"

namespace vz::ort {
namespace {

// Casts slot `index` of the table to the type of the member it fills.
template <typename Fn>
void take_slot(const void* const* table, std::size_t index, Fn& out) {
  out = reinterpret_cast<Fn>(const_cast<void*>(table[index]));
}

c::Api make_api(const void* const* t) {
  c::Api a{};
  take_slot(t, c::kSlotCreateStatus, a.CreateStatus);
  take_slot(t, c::kSlotGetErrorCode, a.GetErrorCode);
  take_slot(t, c::kSlotGetErrorMessage, a.GetErrorMessage);
  take_slot(t, c::kSlotCreateSession, a.CreateSession);
  take_slot(t, c::kSlotRun, a.Run);
  take_slot(t, c::kSlotCreateSessionOptions, a.CreateSessionOptions);
  take_slot(t, c::kSlotSetSessionGraphOptimizationLevel, a.SetSessionGraphOptimizationLevel);
  take_slot(t, c::kSlotSetIntraOpNumThreads, a.SetIntraOpNumThreads);
  take_slot(t, c::kSlotSessionGetInputCount, a.SessionGetInputCount);
  take_slot(t, c::kSlotSessionGetOutputCount, a.SessionGetOutputCount);
  take_slot(t, c::kSlotSessionGetInputTypeInfo, a.SessionGetInputTypeInfo);
  take_slot(t, c::kSlotSessionGetOutputTypeInfo, a.SessionGetOutputTypeInfo);
  take_slot(t, c::kSlotSessionGetInputName, a.SessionGetInputName);
  take_slot(t, c::kSlotSessionGetOutputName, a.SessionGetOutputName);
  take_slot(t, c::kSlotCreateTensorWithDataAsOrtValue, a.CreateTensorWithDataAsOrtValue);
  take_slot(t, c::kSlotIsTensor, a.IsTensor);
  take_slot(t, c::kSlotGetTensorMutableData, a.GetTensorMutableData);
  take_slot(t, c::kSlotCastTypeInfoToTensorInfo, a.CastTypeInfoToTensorInfo);
  take_slot(t, c::kSlotGetOnnxTypeFromTypeInfo, a.GetOnnxTypeFromTypeInfo);
  take_slot(t, c::kSlotGetTensorElementType, a.GetTensorElementType);
  take_slot(t, c::kSlotGetDimensionsCount, a.GetDimensionsCount);
  take_slot(t, c::kSlotGetDimensions, a.GetDimensions);
  take_slot(t, c::kSlotGetTensorShapeElementCount, a.GetTensorShapeElementCount);
  take_slot(t, c::kSlotGetTensorTypeAndShape, a.GetTensorTypeAndShape);
  take_slot(t, c::kSlotCreateCpuMemoryInfo, a.CreateCpuMemoryInfo);
  take_slot(t, c::kSlotAllocatorFree, a.AllocatorFree);
  take_slot(t, c::kSlotGetAllocatorWithDefaultOptions, a.GetAllocatorWithDefaultOptions);
  take_slot(t, c::kSlotReleaseEnv, a.ReleaseEnv);
  take_slot(t, c::kSlotReleaseStatus, a.ReleaseStatus);
  take_slot(t, c::kSlotReleaseMemoryInfo, a.ReleaseMemoryInfo);
  take_slot(t, c::kSlotReleaseSession, a.ReleaseSession);
  take_slot(t, c::kSlotReleaseValue, a.ReleaseValue);
  take_slot(t, c::kSlotReleaseRunOptions, a.ReleaseRunOptions);
  take_slot(t, c::kSlotReleaseTypeInfo, a.ReleaseTypeInfo);
  take_slot(t, c::kSlotReleaseTensorTypeAndShapeInfo, a.ReleaseTensorTypeAndShapeInfo);
  take_slot(t, c::kSlotReleaseSessionOptions, a.ReleaseSessionOptions);
  take_slot(t, c::kSlotDisablePerSessionThreads, a.DisablePerSessionThreads);
  take_slot(t, c::kSlotCreateThreadingOptions, a.CreateThreadingOptions);
  take_slot(t, c::kSlotReleaseThreadingOptions, a.ReleaseThreadingOptions);
  take_slot(t, c::kSlotAddFreeDimensionOverrideByName, a.AddFreeDimensionOverrideByName);
  take_slot(t, c::kSlotSetGlobalIntraOpNumThreads, a.SetGlobalIntraOpNumThreads);
  take_slot(t, c::kSlotSetGlobalInterOpNumThreads, a.SetGlobalInterOpNumThreads);
  take_slot(t, c::kSlotSetGlobalSpinControl, a.SetGlobalSpinControl);
  take_slot(t, c::kSlotCreateEnvWithCustomLoggerAndGlobalThreadPools, a.CreateEnvWithCustomLoggerAndGlobalThreadPools);
  take_slot(t, c::kSlotCreatePrepackedWeightsContainer, a.CreatePrepackedWeightsContainer);
  take_slot(t, c::kSlotReleasePrepackedWeightsContainer, a.ReleasePrepackedWeightsContainer);
  take_slot(t, c::kSlotCreateSessionWithPrepackedWeightsContainer, a.CreateSessionWithPrepackedWeightsContainer);
  take_slot(t, c::kSlotSessionOptionsAppendExecutionProvider, a.SessionOptionsAppendExecutionProvider);
  take_slot(t, c::kSlotGetBuildInfoString, a.GetBuildInfoString);
  return a;
}

struct Loaded {
  c::Api api{};
  Result<const c::Api*> result = std::unexpected(Error{"ONNX Runtime is not loaded"});
};

const Loaded& loaded() {
  static const Loaded instance = [] {
    Loaded l;
    const c::ApiBase* base = OrtGetApiBase();
    const void* const* table = base ? base->GetApi(c::kApiVersion) : nullptr;
    if (!table) {
      l.result = std::unexpected(Error{"ONNX Runtime " + std::string(base ? base->GetVersionString() : "?") +
                                       " does not offer API version " + std::to_string(c::kApiVersion)});
      return l;
    }
    l.api = make_api(table);
    l.result = &l.api;
    return l;
  }();
  return instance;
}

constexpr int kGlobalIntraOpThreads = 4;
constexpr int kGlobalInterOpThreads = 1;

const char* level_name(int severity) {
  switch (severity) {
    case c::kLogVerbose: return "verbose";
    case c::kLogInfo: return "info";
    case c::kLogWarning: return "warning";
    case c::kLogError: return "error";
    default: return "fatal";
  }
}

// ONNX Runtime calls this from its own threads; it must not throw.
void log_from_runtime(void*, int severity, const char* category, const char*, const char*,
                      const char* message) noexcept {
  try {
    std::string line = "onnxruntime ";
    line += level_name(severity);
    if (category && *category) line.append(" [").append(category).append("]");
    line.append(": ").append(message ? message : "");
    core::log_line(core::kEngineLog, line);
  } catch (...) {
    // Out of memory while logging: the line is dropped.
  }
}

Result<Environment> make_environment() {
  auto loaded_api = load_api();
  if (!loaded_api) return std::unexpected(loaded_api.error());
  const c::Api& a = **loaded_api;

  c::OrtThreadingOptions* threading = nullptr;
  if (auto r = check(a.CreateThreadingOptions(&threading)); !r) return std::unexpected(r.error());
  std::unique_ptr<c::OrtThreadingOptions, Releaser<c::OrtThreadingOptions, &c::Api::ReleaseThreadingOptions>> owner(
      threading);
  if (auto r = check(a.SetGlobalIntraOpNumThreads(threading, kGlobalIntraOpThreads)); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = check(a.SetGlobalInterOpNumThreads(threading, kGlobalInterOpThreads)); !r) {
    return std::unexpected(r.error());
  }
  // Idle pool threads sleep instead of spinning: the engine's own threads and the row pool need
  // the cores between model runs.
  if (auto r = check(a.SetGlobalSpinControl(threading, 0)); !r) return std::unexpected(r.error());
  Environment e;
  if (auto r = check(a.CreateEnvWithCustomLoggerAndGlobalThreadPools(&log_from_runtime, nullptr, c::kLogWarning,
                                                                     "vesmor", threading, &e.env));
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = check(a.CreatePrepackedWeightsContainer(&e.prepacked)); !r) return std::unexpected(r.error());
  if (auto r = check(a.CreateCpuMemoryInfo(c::kArenaAllocator, c::kMemTypeDefault, &e.cpu_memory)); !r) {
    return std::unexpected(r.error());
  }
  return e;
}

Result<std::vector<std::string>> names(const c::OrtSession* session, bool inputs) {
  if (!session) return std::unexpected(Error{"no session"});
  const c::Api& a = api();
  std::size_t count = 0;
  if (auto r = check(inputs ? a.SessionGetInputCount(session, &count) : a.SessionGetOutputCount(session, &count)); !r) {
    return std::unexpected(r.error());
  }
  c::OrtAllocator* allocator = nullptr;
  if (auto r = check(a.GetAllocatorWithDefaultOptions(&allocator)); !r) return std::unexpected(r.error());
  std::vector<std::string> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    char* name = nullptr;
    auto r = check(inputs ? a.SessionGetInputName(session, i, allocator, &name)
                          : a.SessionGetOutputName(session, i, allocator, &name));
    if (!r) return std::unexpected(r.error());
    out.emplace_back(name ? name : "");
    if (name) StatusPtr(a.AllocatorFree(allocator, name));  // a failed free only leaks the name
  }
  return out;
}

// What a session declares for its input or output at `index`. Dynamic dimensions read as -1.
Result<InputInfo> declared(const c::OrtSession* session, bool input, std::size_t index) {
  if (!session) return std::unexpected(Error{"no session"});
  const c::Api& a = api();
  c::OrtTypeInfo* raw = nullptr;
  auto r =
      check(input ? a.SessionGetInputTypeInfo(session, index, &raw) : a.SessionGetOutputTypeInfo(session, index, &raw));
  if (!r) return std::unexpected(r.error());
  TypeInfoPtr type_info(raw);
  InputInfo info;
  int onnx_type = 0;
  if (auto c = check(a.GetOnnxTypeFromTypeInfo(raw, &onnx_type)); !c) return std::unexpected(c.error());
  if (onnx_type != c::kOnnxTypeTensor) return info;
  const c::OrtTensorTypeAndShapeInfo* tensor = nullptr;  // owned by the type info
  if (auto c = check(a.CastTypeInfoToTensorInfo(raw, &tensor)); !c) return std::unexpected(c.error());
  if (!tensor) return info;
  info.tensor = true;
  if (auto c = check(a.GetTensorElementType(tensor, &info.element_type)); !c) return std::unexpected(c.error());
  std::size_t rank = 0;
  if (auto c = check(a.GetDimensionsCount(tensor, &rank)); !c) return std::unexpected(c.error());
  info.dims.resize(rank);
  if (auto c = check(a.GetDimensions(tensor, info.dims.data(), rank)); !c) return std::unexpected(c.error());
  return info;
}

Result<std::vector<int64_t>> declared_shape(const c::OrtSession* session, bool input, std::size_t index) {
  auto info = declared(session, input, index);
  if (!info) return std::unexpected(info.error());
  if (!info->tensor) return std::unexpected(Error{"not a tensor"});
  return std::move(info->dims);
}

}  // namespace

Result<const c::Api*> load_api() { return loaded().result; }

const c::Api& api() {
  const Loaded& l = loaded();
  if (!l.result) {
    std::fprintf(stderr, "vz_engine: %s\n", l.result.error().message.c_str());
    std::abort();
  }
  return l.api;
}

std::string version_string() {
  const c::ApiBase* base = OrtGetApiBase();
  return base ? base->GetVersionString() : "";
}

Result<void> check(c::OrtStatus* status) {
  if (!status) return {};
  StatusPtr owner(status);
  const char* message = api().GetErrorMessage(status);
  return std::unexpected(Error{message ? message : "unknown ONNX Runtime error"});
}

Result<void> check(c::OrtStatus* status, std::string_view context) {
  auto r = check(status);
  if (!r) return std::unexpected(Error{std::string(context) + ": " + r.error().message});
  return r;
}

Result<const Environment*> environment() {
  // Made once and kept for the life of the process: sessions may live until exit, and releasing the
  // environment under them would tear down the pools they run on.
  static const Result<Environment> instance = make_environment();
  if (!instance) return std::unexpected(instance.error());
  return &*instance;
}

Result<SessionOptions> SessionOptions::make(bool global_pools) {
  auto env = environment();
  if (!env) return std::unexpected(env.error());
  const c::Api& a = api();
  c::OrtSessionOptions* raw = nullptr;
  if (auto r = check(a.CreateSessionOptions(&raw)); !r) return std::unexpected(r.error());
  SessionOptions options;
  options.options_.reset(raw);
  // Without the global pools, one intra-op thread is the caller itself: the session makes no pool.
  auto threads = global_pools ? check(a.DisablePerSessionThreads(raw)) : check(a.SetIntraOpNumThreads(raw, 1));
  if (!threads) return std::unexpected(threads.error());
  return options;
}

Result<SessionOptions> SessionOptions::create() { return make(true); }

Result<SessionOptions> SessionOptions::create_on_calling_thread() { return make(false); }

Result<void> SessionOptions::set_graph_optimization_level(int level) {
  return check(api().SetSessionGraphOptimizationLevel(options_.get(), level));
}

Result<void> SessionOptions::set_intra_op_threads(int threads) {
  return check(api().SetIntraOpNumThreads(options_.get(), threads));
}

Result<void> SessionOptions::add_free_dimension_override(const std::string& name, int64_t value) {
  return check(api().AddFreeDimensionOverrideByName(options_.get(), name.c_str(), value));
}

namespace {

// The shape and data of a tensor output holding `wanted` elements; `unit` names the type in errors.
struct RawTensor {
  std::vector<int64_t> shape;
  void* data = nullptr;
  std::size_t count = 0;
};

Result<RawTensor> raw_tensor(c::OrtValue* value, int wanted, const char* unit) {
  if (!value) return std::unexpected(Error{"the output is missing"});
  const c::Api& a = api();
  int is_tensor = 0;
  if (auto r = check(a.IsTensor(value, &is_tensor)); !r) return std::unexpected(r.error());
  if (!is_tensor) return std::unexpected(Error{"the output is not a tensor"});
  c::OrtTensorTypeAndShapeInfo* raw_info = nullptr;
  if (auto r = check(a.GetTensorTypeAndShape(value, &raw_info)); !r) return std::unexpected(r.error());
  TensorInfoPtr info(raw_info);
  int type = 0;
  if (auto r = check(a.GetTensorElementType(raw_info, &type)); !r) return std::unexpected(r.error());
  if (type != wanted) {
    return std::unexpected(Error{"the output holds element type " + std::to_string(type) + ", not " + unit});
  }
  std::size_t rank = 0;
  if (auto r = check(a.GetDimensionsCount(raw_info, &rank)); !r) return std::unexpected(r.error());
  RawTensor t;
  t.shape.resize(rank);
  if (auto r = check(a.GetDimensions(raw_info, t.shape.data(), rank)); !r) return std::unexpected(r.error());
  if (auto r = check(a.GetTensorShapeElementCount(raw_info, &t.count)); !r) return std::unexpected(r.error());
  if (t.count > 0) {
    if (auto r = check(a.GetTensorMutableData(value, &t.data)); !r) return std::unexpected(r.error());
  }
  if (!t.data) t.count = 0;
  return t;
}

}  // namespace

Result<Value::FloatTensor> Value::float_tensor() const {
  auto t = raw_tensor(value_.get(), c::kElementFloat, "f32");
  if (!t) return std::unexpected(t.error());
  return FloatTensor{std::move(t->shape), std::span<const float>(static_cast<const float*>(t->data), t->count)};
}

Result<Value::HalfTensor> Value::half_tensor() const {
  auto t = raw_tensor(value_.get(), c::kElementFloat16, "f16");
  if (!t) return std::unexpected(t.error());
  return HalfTensor{std::move(t->shape), std::span<const uint16_t>(static_cast<const uint16_t*>(t->data), t->count)};
}

Result<Session> Session::create(const std::filesystem::path& model, const SessionOptions& options) {
  auto env = environment();
  if (!env) return std::unexpected(env.error());
  c::OrtSession* raw = nullptr;
  auto r = check(api().CreateSessionWithPrepackedWeightsContainer((*env)->env, model.c_str(), options.get(),
                                                                  (*env)->prepacked, &raw),
                 model.string());
  if (!r) return std::unexpected(r.error());
  return Session(SessionPtr(raw));
}

Result<std::vector<std::string>> Session::input_names() const { return names(session_.get(), true); }

Result<std::vector<std::string>> Session::output_names() const { return names(session_.get(), false); }

Result<InputInfo> Session::input_info(std::size_t index) const { return declared(session_.get(), true, index); }

Result<std::vector<int64_t>> Session::input_shape(std::size_t index) const {
  return declared_shape(session_.get(), true, index);
}

Result<std::vector<int64_t>> Session::output_shape(std::size_t index) const {
  return declared_shape(session_.get(), false, index);
}

Result<std::vector<Value>> Session::run(std::span<const TensorInput> inputs,
                                        std::span<const std::string> output_names) {
  if (!session_) return std::unexpected(Error{"no session"});
  auto env = environment();
  if (!env) return std::unexpected(env.error());
  const c::Api& a = api();

  std::vector<ValuePtr> input_values;
  std::vector<const c::OrtValue*> input_ptrs;
  std::vector<const char*> input_name_ptrs;
  input_values.reserve(inputs.size());
  for (const TensorInput& in : inputs) {
    c::OrtValue* value = nullptr;
    // ONNX Runtime does not write to input tensors; the const_cast only satisfies the signature.
    // A tensor of halves, of int64 or of f32, by which buffer the caller filled.
    const bool int64 = !in.int64_data.empty();
    void* data = in.halves ? static_cast<void*>(const_cast<uint16_t*>(in.halves->data()))
                 : int64   ? static_cast<void*>(const_cast<int64_t*>(in.int64_data.data()))
                           : static_cast<void*>(const_cast<float*>(in.data.data()));
    const std::size_t bytes = in.halves ? in.halves->size_bytes()
                              : int64   ? in.int64_data.size_bytes()
                                        : in.data.size_bytes();
    const int element = in.halves ? c::kElementFloat16 : int64 ? c::kElementInt64 : c::kElementFloat;
    auto r = check(a.CreateTensorWithDataAsOrtValue((*env)->cpu_memory, data, bytes, in.shape.data(), in.shape.size(),
                                                    element, &value),
                   "input " + in.name);
    if (!r) return std::unexpected(r.error());
    input_values.emplace_back(value);
    input_ptrs.push_back(value);
    input_name_ptrs.push_back(in.name.c_str());
  }
  std::vector<const char*> output_name_ptrs;
  for (const std::string& name : output_names) output_name_ptrs.push_back(name.c_str());
  std::vector<c::OrtValue*> outputs(output_names.size(), nullptr);
  auto r = check(a.Run(session_.get(), nullptr, input_name_ptrs.data(), input_ptrs.data(), input_ptrs.size(),
                       output_name_ptrs.data(), output_name_ptrs.size(), outputs.data()));
  std::vector<Value> result;
  result.reserve(outputs.size());
  for (c::OrtValue* out : outputs) result.emplace_back(ValuePtr(out));  // owned even when the run failed
  if (!r) return std::unexpected(r.error());
  return result;
}

}  // namespace vz::ort
