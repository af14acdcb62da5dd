#pragma once
// Opening inference sessions: the execution provider choice, the session options every model shares,
// and the per-model cache folder that an accelerator's compiled form would live in.
//
// This build of ONNX Runtime has no CoreML provider. A CoreML description is therefore accepted and
// mapped to the CPU provider (one log line per process says so); its cache folder is still worked out
// and created, so a folder problem fails the open the same way everywhere.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vz/ort/ort.h"

namespace vz::engine {

using ort::Error;
using ort::Result;

enum class ExecProvider : uint8_t { kCpu, kCoremlAll, kCoremlGpu, kCoremlAne, kCoremlCpu };

// "cpu", "coreml-all", "coreml-gpu", "coreml-ane", "coreml-cpu".
std::string_view spelling(ExecProvider provider);
// The exact spellings above; anything else is none.
std::optional<ExecProvider> parse_exec_provider(std::string_view text);

// An execution provider to register on session options: its name and its options in order.
struct ProviderDescription {
  std::string name;
  std::vector<std::pair<std::string, std::string>> options;
  bool fail_on_error = true;  // a registration failure fails the open
};

// None for "cpu"; otherwise the CoreML description for the provider and the model's cache folder.
std::optional<ProviderDescription> coreml_options(ExecProvider provider, const std::filesystem::path& cache_dir);

// Registers the description on the options. CoreML descriptions register nothing here: the session
// runs on the CPU provider, and the first such call of the process writes one line naming it.
[[nodiscard]] Result<void> apply_provider(ort::SessionOptions& options, const ProviderDescription& provider);

// The cache folder of one model file for one provider spelling ("cpu", ... or the occluder's
// "coreml-nn-gpu"). With a root: <root>/<stem>-<hash8>.coreml-<spelling>, hash8 being the first eight
// hex digits of the MD5 of "<real path>|<size>|<mtime>"; without one, the model path with its
// extension replaced by "coreml-<spelling>". Only computes the path; never fails.
std::filesystem::path model_cache_dir(const std::filesystem::path& model, std::string_view provider_spelling,
                                      const std::optional<std::filesystem::path>& cache_root);

// Opens a model with graph optimisation level 3 and 4 intra-op threads, on the given provider. For
// any provider but "cpu" the cache folder is created first. A failure of the last step reads
// "{path}: {ONNX Runtime's message}".
[[nodiscard]] Result<ort::Session> open_session(const std::filesystem::path& model, ExecProvider provider,
                                                const std::optional<std::filesystem::path>& cache_root);

// As open_session on the CPU provider, for the small models the tracker runs every frame: every
// operator runs on the calling thread instead of the shared pools, whose sleeping threads would be
// woken and waited for hundreds of times a run.
[[nodiscard]] Result<ort::Session> open_session_on_calling_thread(const std::filesystem::path& model);

// A named free dimension of a model and the value it is fixed to.
using FreeDimension = std::pair<std::string, int64_t>;

// As open_session, for models whose free dimensions are fixed by name, with a cache folder named by
// `cache_spelling` (in model_cache_dir's sense) instead of the provider's own spelling.
[[nodiscard]] Result<ort::Session> open_session(const std::filesystem::path& model, ExecProvider provider,
                                                std::string_view cache_spelling,
                                                const std::optional<std::filesystem::path>& cache_root,
                                                const std::vector<FreeDimension>& dims);

}  // namespace vz::engine
