#include "vz/engine/inference.h"

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <system_error>

#include "vz/core/hash.h"
#include "vz/core/log.h"
#include "vz/core/utf8_text.h"
#include "vz/engine/eye_model.h"

namespace vz::engine {
namespace {

constexpr int kIntraOpThreads = 4;

struct ProviderRow {
  ExecProvider provider;
  std::string_view spelling;
  std::string_view compute_units;  // CoreML's MLComputeUnits
};

constexpr std::array<ProviderRow, 5> kProviders = {{
    {ExecProvider::kCpu, "cpu", ""},
    {ExecProvider::kCoremlAll, "coreml-all", "ALL"},
    {ExecProvider::kCoremlGpu, "coreml-gpu", "CPUAndGPU"},
    {ExecProvider::kCoremlAne, "coreml-ane", "CPUAndNeuralEngine"},
    {ExecProvider::kCoremlCpu, "coreml-cpu", "CPUOnly"},
}};

const ProviderRow& row(ExecProvider provider) { return kProviders[static_cast<size_t>(provider)]; }

// "<real path>|<size>|<mtime>": a changed file (new path, size or time) gets a new key.
std::string cache_key(const std::filesystem::path& model) {
  std::error_code ec;
  std::filesystem::path real = std::filesystem::canonical(model, ec);
  if (ec) real = model;
  std::string key = real.string();
  struct stat st {};
  if (::stat(model.c_str(), &st) == 0) {
    key += "|" + std::to_string(static_cast<uint64_t>(st.st_size));
    std::array<char, 48> time{};
    std::snprintf(time.data(), time.size(), "|%lld.%09ld", static_cast<long long>(st.st_mtim.tv_sec),
                  static_cast<long>(st.st_mtim.tv_nsec));
    key += time.data();
  } else {
    key += "|0|none";
  }
  return key;
}

std::atomic<bool> coreml_line_written{false};

}  // namespace

std::string_view spelling(ExecProvider provider) { return row(provider).spelling; }

std::optional<ExecProvider> parse_exec_provider(std::string_view text) {
  for (const ProviderRow& r : kProviders) {
    if (r.spelling == text) return r.provider;
  }
  return std::nullopt;
}

std::optional<ProviderDescription> coreml_options(ExecProvider provider, const std::filesystem::path& cache_dir) {
  if (provider == ExecProvider::kCpu) return std::nullopt;
  ProviderDescription d;
  d.name = "CoreML";
  d.options = {
      {"ModelFormat", "MLProgram"},
      {"RequireStaticInputShapes", "1"},
      {"MLComputeUnits", std::string(row(provider).compute_units)},
      {"SpecializationStrategy", "FastPrediction"},
      {"ModelCacheDirectory", cache_dir.string()},
  };
  d.fail_on_error = true;
  return d;
}

Result<void> apply_provider(ort::SessionOptions& options, const ProviderDescription& provider) {
  if (provider.name == "CoreML") {
    if (!coreml_line_written.exchange(true)) {
      std::string units;
      for (const auto& [key, value] : provider.options) {
        if (key == "MLComputeUnits") units = value;
      }
      core::log_line(core::kEngineLog,
                     "the CoreML provider (" + units + ") is not part of this system; its models run on the CPU");
    }
    return {};
  }
  std::vector<const char*> keys;
  std::vector<const char*> values;
  for (const auto& [key, value] : provider.options) {
    keys.push_back(key.c_str());
    values.push_back(value.c_str());
  }
  auto r = ort::check(ort::api().SessionOptionsAppendExecutionProvider(options.get(), provider.name.c_str(),
                                                                       keys.data(), values.data(), keys.size()));
  if (!r && !provider.fail_on_error) {
    core::log_line(core::kEngineLog, provider.name + " is not available (" + r.error().message + "); on the CPU");
    return {};
  }
  return r;
}

std::filesystem::path model_cache_dir(const std::filesystem::path& model, std::string_view provider_spelling,
                                      const std::optional<std::filesystem::path>& cache_root) {
  const std::string suffix = "coreml-" + std::string(provider_spelling);
  if (!cache_root) {
    std::filesystem::path p = model;
    p.replace_extension(suffix);
    return p;
  }
  const std::string stem = model.has_filename() ? vz::core::lossy_utf8(model.stem().string()) : std::string();
  const std::string hash8 = core::md5_hex(cache_key(model)).substr(0, 8);
  return *cache_root / (stem + "-" + hash8 + "." + suffix);
}

Result<ort::Session> open_session(const std::filesystem::path& model, ExecProvider provider,
                                  const std::optional<std::filesystem::path>& cache_root) {
  return open_session(model, provider, spelling(provider), cache_root, {});
}

Result<ort::Session> open_session(const std::filesystem::path& model, ExecProvider provider,
                                  std::string_view cache_spelling,
                                  const std::optional<std::filesystem::path>& cache_root,
                                  const std::vector<FreeDimension>& dims) {
  const std::filesystem::path cache = model_cache_dir(model, cache_spelling, cache_root);
  if (provider != ExecProvider::kCpu) {
    std::error_code ec;
    std::filesystem::create_directories(cache, ec);
    if (ec) return std::unexpected(Error{cache.string() + ": " + ec.message()});
  }
  auto options = ort::SessionOptions::create();
  if (!options) return std::unexpected(options.error());
  if (auto r = options->set_graph_optimization_level(ort::c::kGraphOptimizationLayout); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = options->set_intra_op_threads(kIntraOpThreads); !r) return std::unexpected(r.error());
  for (const auto& [name, value] : dims) {
    if (auto r = options->add_free_dimension_override(name, value); !r) return std::unexpected(r.error());
  }
  if (auto description = coreml_options(provider, cache)) {
    if (auto r = apply_provider(*options, *description); !r) return std::unexpected(r.error());
  }
  return ort::Session::create(model, *options);
}

Result<ort::Session> open_session_on_calling_thread(const std::filesystem::path& model) {
  auto options = ort::SessionOptions::create_on_calling_thread();
  if (!options) return std::unexpected(options.error());
  if (auto r = options->set_graph_optimization_level(ort::c::kGraphOptimizationLayout); !r) {
    return std::unexpected(r.error());
  }
  return ort::Session::create(model, *options);
}

Result<EyeModel> load_eye_model(const std::filesystem::path& model, ExecProvider provider,
                                const std::optional<std::filesystem::path>& cache_root) {
  auto session = open_session(model, provider, cache_root);
  if (!session) {
    core::log_line(core::kAppLog, "the eye model on " + std::string(spelling(provider)) + " failed (" +
                                      session.error().message + "); on the CPU instead");
    session = open_session(model, ExecProvider::kCpu, std::nullopt);
    if (!session) return std::unexpected(session.error());
  }
  auto inputs = session->input_names();
  if (!inputs) return std::unexpected(inputs.error());
  auto outputs = session->output_names();
  if (!outputs) return std::unexpected(outputs.error());
  EyeModel eye;
  eye.session = std::move(*session);
  for (const std::string& name : *inputs) eye.has_t = eye.has_t || name == "t";
  for (const std::string& name : *outputs) eye.has_flow = eye.has_flow || name == "flow";
  return eye;
}

}  // namespace vz::engine
