#pragma once
// The part of ONNX Runtime's C interface that we call, declared here from the library's documented
// ABI so that no vendor header is needed.
//
// The library exports one symbol, OrtGetApiBase. Its GetApi(version) returns a table of function
// pointers that only ever grows at the end, so a slot keeps its index in every later release. We read
// the table as an array of void* and cast the slots we use to typed function pointers; kSlot* below
// are those indices. The self-check test calls each kind of slot against the shipped library, so a
// wrong index fails there rather than in a model run.
#include <cstddef>
#include <cstdint>

namespace vz::ort::c {

// Opaque handles.
struct OrtEnv;
struct OrtStatus;
struct OrtMemoryInfo;
struct OrtSession;
struct OrtValue;
struct OrtRunOptions;
struct OrtTypeInfo;
struct OrtTensorTypeAndShapeInfo;
struct OrtSessionOptions;
struct OrtThreadingOptions;
struct OrtPrepackedWeightsContainer;
struct OrtAllocator;

// The API version we ask for: the oldest table that holds every slot below.
inline constexpr uint32_t kApiVersion = 27;

enum ElementType : int {
  kElementFloat = 1,
  kElementUint8 = 2,
  kElementInt64 = 7,
  kElementFloat16 = 10,
  kElementDouble = 11,
};

enum OnnxType : int { kOnnxTypeTensor = 1 };

enum LoggingLevel : int {
  kLogVerbose = 0,
  kLogInfo = 1,
  kLogWarning = 2,
  kLogError = 3,
  kLogFatal = 4,
};

enum ErrorCode : int { kOk = 0, kFail = 1 };

enum AllocatorType : int { kDeviceAllocator = 0, kArenaAllocator = 1 };
enum MemType : int { kMemTypeDefault = 0 };

// 3 turns on the basic, extended and layout optimisations (99 would be "all").
inline constexpr int kGraphOptimizationLayout = 3;

using LoggingFunction = void (*)(void* param, int severity, const char* category, const char* logid,
                                 const char* code_location, const char* message);

struct ApiBase {
  const void* const* (*GetApi)(uint32_t version) noexcept;
  const char* (*GetVersionString)() noexcept;
};

// Slot indices in the function table.
enum Slot : std::size_t {
  kSlotCreateStatus = 0,
  kSlotGetErrorCode = 1,
  kSlotGetErrorMessage = 2,
  kSlotCreateSession = 7,
  kSlotRun = 9,
  kSlotCreateSessionOptions = 10,
  kSlotSetSessionGraphOptimizationLevel = 23,
  kSlotSetIntraOpNumThreads = 24,
  kSlotSessionGetInputCount = 30,
  kSlotSessionGetOutputCount = 31,
  kSlotSessionGetInputTypeInfo = 33,
  kSlotSessionGetOutputTypeInfo = 34,
  kSlotSessionGetInputName = 36,
  kSlotSessionGetOutputName = 37,
  kSlotCreateTensorWithDataAsOrtValue = 49,
  kSlotIsTensor = 50,
  kSlotGetTensorMutableData = 51,
  kSlotCastTypeInfoToTensorInfo = 55,
  kSlotGetOnnxTypeFromTypeInfo = 56,
  kSlotGetTensorElementType = 60,
  kSlotGetDimensionsCount = 61,
  kSlotGetDimensions = 62,
  kSlotGetTensorShapeElementCount = 64,
  kSlotGetTensorTypeAndShape = 65,
  kSlotCreateCpuMemoryInfo = 69,
  kSlotAllocatorFree = 76,
  kSlotGetAllocatorWithDefaultOptions = 78,
  kSlotReleaseEnv = 92,
  kSlotReleaseStatus = 93,
  kSlotReleaseMemoryInfo = 94,
  kSlotReleaseSession = 95,
  kSlotReleaseValue = 96,
  kSlotReleaseRunOptions = 97,
  kSlotReleaseTypeInfo = 98,
  kSlotReleaseTensorTypeAndShapeInfo = 99,
  kSlotReleaseSessionOptions = 100,
  kSlotDisablePerSessionThreads = 120,
  kSlotCreateThreadingOptions = 121,
  kSlotReleaseThreadingOptions = 122,
  kSlotAddFreeDimensionOverrideByName = 124,
  kSlotSetGlobalIntraOpNumThreads = 147,
  kSlotSetGlobalInterOpNumThreads = 148,
  kSlotSetGlobalSpinControl = 149,
  kSlotCreateEnvWithCustomLoggerAndGlobalThreadPools = 151,
  kSlotCreatePrepackedWeightsContainer = 166,
  kSlotReleasePrepackedWeightsContainer = 167,
  kSlotCreateSessionWithPrepackedWeightsContainer = 168,
  kSlotSessionOptionsAppendExecutionProvider = 216,
  kSlotGetBuildInfoString = 254,
};

// The typed view of the slots. A null status pointer means success; a non-null one is owned by the
// caller and released with ReleaseStatus.
struct Api {
  OrtStatus* (*CreateStatus)(int code, const char* message) noexcept;
  int (*GetErrorCode)(const OrtStatus* status) noexcept;
  const char* (*GetErrorMessage)(const OrtStatus* status) noexcept;
  OrtStatus* (*CreateSession)(const OrtEnv* env, const char* model_path, const OrtSessionOptions* options,
                              OrtSession** out) noexcept;
  OrtStatus* (*Run)(OrtSession* session, const OrtRunOptions* run_options, const char* const* input_names,
                    const OrtValue* const* inputs, std::size_t input_count, const char* const* output_names,
                    std::size_t output_count, OrtValue** outputs) noexcept;
  OrtStatus* (*CreateSessionOptions)(OrtSessionOptions** out) noexcept;
  OrtStatus* (*SetSessionGraphOptimizationLevel)(OrtSessionOptions* options, int level) noexcept;
  OrtStatus* (*SetIntraOpNumThreads)(OrtSessionOptions* options, int threads) noexcept;
  OrtStatus* (*SessionGetInputCount)(const OrtSession* session, std::size_t* out) noexcept;
  OrtStatus* (*SessionGetOutputCount)(const OrtSession* session, std::size_t* out) noexcept;
  OrtStatus* (*SessionGetInputTypeInfo)(const OrtSession* session, std::size_t index, OrtTypeInfo** out) noexcept;
  OrtStatus* (*SessionGetOutputTypeInfo)(const OrtSession* session, std::size_t index, OrtTypeInfo** out) noexcept;
  OrtStatus* (*SessionGetInputName)(const OrtSession* session, std::size_t index, OrtAllocator* allocator,
                                    char** out) noexcept;
  OrtStatus* (*SessionGetOutputName)(const OrtSession* session, std::size_t index, OrtAllocator* allocator,
                                     char** out) noexcept;
  OrtStatus* (*CreateTensorWithDataAsOrtValue)(const OrtMemoryInfo* info, void* data, std::size_t data_bytes,
                                               const int64_t* shape, std::size_t shape_len, int element_type,
                                               OrtValue** out) noexcept;
  OrtStatus* (*IsTensor)(const OrtValue* value, int* out) noexcept;
  OrtStatus* (*GetTensorMutableData)(OrtValue* value, void** out) noexcept;
  OrtStatus* (*CastTypeInfoToTensorInfo)(const OrtTypeInfo* info, const OrtTensorTypeAndShapeInfo** out) noexcept;
  OrtStatus* (*GetOnnxTypeFromTypeInfo)(const OrtTypeInfo* info, int* out) noexcept;
  OrtStatus* (*GetTensorElementType)(const OrtTensorTypeAndShapeInfo* info, int* out) noexcept;
  OrtStatus* (*GetDimensionsCount)(const OrtTensorTypeAndShapeInfo* info, std::size_t* out) noexcept;
  OrtStatus* (*GetDimensions)(const OrtTensorTypeAndShapeInfo* info, int64_t* values, std::size_t count) noexcept;
  OrtStatus* (*GetTensorShapeElementCount)(const OrtTensorTypeAndShapeInfo* info, std::size_t* out) noexcept;
  OrtStatus* (*GetTensorTypeAndShape)(const OrtValue* value, OrtTensorTypeAndShapeInfo** out) noexcept;
  OrtStatus* (*CreateCpuMemoryInfo)(int allocator_type, int mem_type, OrtMemoryInfo** out) noexcept;
  OrtStatus* (*AllocatorFree)(OrtAllocator* allocator, void* p) noexcept;
  OrtStatus* (*GetAllocatorWithDefaultOptions)(OrtAllocator** out) noexcept;
  void (*ReleaseEnv)(OrtEnv*) noexcept;
  void (*ReleaseStatus)(OrtStatus*) noexcept;
  void (*ReleaseMemoryInfo)(OrtMemoryInfo*) noexcept;
  void (*ReleaseSession)(OrtSession*) noexcept;
  void (*ReleaseValue)(OrtValue*) noexcept;
  void (*ReleaseRunOptions)(OrtRunOptions*) noexcept;
  void (*ReleaseTypeInfo)(OrtTypeInfo*) noexcept;
  void (*ReleaseTensorTypeAndShapeInfo)(OrtTensorTypeAndShapeInfo*) noexcept;
  void (*ReleaseSessionOptions)(OrtSessionOptions*) noexcept;
  OrtStatus* (*DisablePerSessionThreads)(OrtSessionOptions* options) noexcept;
  OrtStatus* (*CreateThreadingOptions)(OrtThreadingOptions** out) noexcept;
  void (*ReleaseThreadingOptions)(OrtThreadingOptions*) noexcept;
  OrtStatus* (*AddFreeDimensionOverrideByName)(OrtSessionOptions* options, const char* dim_name,
                                               int64_t dim_value) noexcept;
  OrtStatus* (*SetGlobalIntraOpNumThreads)(OrtThreadingOptions* options, int threads) noexcept;
  OrtStatus* (*SetGlobalInterOpNumThreads)(OrtThreadingOptions* options, int threads) noexcept;
  OrtStatus* (*SetGlobalSpinControl)(OrtThreadingOptions* options, int allow_spinning) noexcept;
  OrtStatus* (*CreateEnvWithCustomLoggerAndGlobalThreadPools)(LoggingFunction logger, void* logger_param, int level,
                                                              const char* logid, const OrtThreadingOptions* threading,
                                                              OrtEnv** out) noexcept;
  OrtStatus* (*CreatePrepackedWeightsContainer)(OrtPrepackedWeightsContainer** out) noexcept;
  void (*ReleasePrepackedWeightsContainer)(OrtPrepackedWeightsContainer*) noexcept;
  OrtStatus* (*CreateSessionWithPrepackedWeightsContainer)(const OrtEnv* env, const char* model_path,
                                                           const OrtSessionOptions* options,
                                                           OrtPrepackedWeightsContainer* container,
                                                           OrtSession** out) noexcept;
  OrtStatus* (*SessionOptionsAppendExecutionProvider)(OrtSessionOptions* options, const char* provider_name,
                                                      const char* const* keys, const char* const* values,
                                                      std::size_t count) noexcept;
  const char* (*GetBuildInfoString)() noexcept;
};

}  // namespace vz::ort::c

extern "C" const vz::ort::c::ApiBase* OrtGetApiBase() noexcept;
