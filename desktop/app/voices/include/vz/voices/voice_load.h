#pragma once
// Loading the wanted voice in the background. load_voice() (called by the push step under the App
// lock) raises the slot's generation, empties it and, for a voice, starts a "vz-voice-load" thread;
// that thread loads the model under VOICE_LOAD_LOCK, warms it up on fixed noise, starts its
// conversion thread and publishes the stream in the slot unless a newer request came meanwhile.
// Nothing waits for a model on the caller's thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vz/engine/inference.h"
#include "vz/voices/loaded_voice.h"
#include "vz/voices/rvc_model.h"
#include "vz/voices/rvc_options.h"
#include "vz/voices/voice_fit.h"
#include "vz/voices/voice_thread.h"
#include "vz/voices/wanted_voice.h"

namespace vz::voices {

// VZ_VOICE_RVC_EP: "cpu", "coreml-all", "coreml-gpu", "coreml-ane" or "coreml-cpu"; else coreml-gpu.
engine::ExecProvider voice_provider_from_env();
// The loader's options for a voice; VZ_VOICE_DENOISE "0" turns the denoiser off and
// VZ_VOICE_RVC_BLOCK_MS (1..1000, an optional "+" then digits) sets the block length.
RvcOptions rvc_options_from_env(const WantedVoice& voice);
// The block length VZ_VOICE_RVC_BLOCK_MS names, when it names one: it replaces the fit's ladder.
std::optional<uint32_t> block_override_from_env();

// Whoever loads voice models holds this for the whole load, so loads run one at a time.
std::mutex& voice_load_lock();
// The compiled-model cache base, set once at start-up; none until then.
void set_voice_cache_dir(std::filesystem::path dir);
std::optional<std::filesystem::path> voice_cache_dir();

// What a load is for. A replacement of the running voice (fitted again, or loaded again with its
// content encoder's 8-bit copy) that comes to nothing leaves the running voice converting as it was;
// only a voice fitted again because it falls behind stops converting when no rung keeps up now.
enum class LoadPurpose { kChosen, kRefit, kRefitFallingBehind, kInt8Reload };

struct LoadRequest {
  WantedVoice voice;
  RvcOptions options;
  engine::ExecProvider provider = engine::ExecProvider::kCoremlGpu;
  std::optional<std::filesystem::path> cache_dir;
  uint64_t generation = 0;
  std::optional<uint32_t> block_override;  // only this block is tried
  LoadPurpose purpose = LoadPurpose::kChosen;
};

// The process's listener for load outcomes, set once by the application; none until then. It is
// told on the load thread, holding no lock of the voice side.
using VoiceOutcomeListener = std::function<void(const VoiceOutcome&)>;
void set_voice_outcome_listener(VoiceOutcomeListener listener);
// The outcome of the newest load request once it has one (also kept in the slot).
std::optional<VoiceOutcome> last_voice_outcome(LoadedVoiceSlot& slot = loaded_voice_slot());

// What a load reaches outside itself; the defaults are the product's.
struct VoiceLoadPorts {
  LoadedVoiceSlot* slot = &loaded_voice_slot();
  std::function<Result<std::unique_ptr<VoiceModel>>(const LoadRequest&)> load_model;  // default: rvc_load
  std::function<void(const std::string&)> log;                                        // default: standard error
  // Starts the detached load thread; false when it couldn't be created.
  std::function<bool(std::function<void()>)> spawn;
  VoiceClock clock = monotonic_ns;                   // times the fit's steps
  std::function<void(const VoiceOutcome&)> outcome;  // default: the process's listener
  // Once a voice is loaded: makes and checks its content encoder's 8-bit copy when none answers for
  // this original yet (in the background, the float encoder meanwhile); true when a copy was made
  // and passed, and the voice then loads again with it. Default: the product's, under the load lock.
  std::function<bool(const LoadRequest&)> make_int8_copy;
};
VoiceLoadPorts product_voice_load_ports();

// N samples of the warm-up noise: Gaussian, standard deviation 0.05, the same on every call.
std::vector<float> warm_up_noise(std::size_t n);

// Records a load request (none: no conversion) and starts its thread.
void load_voice(const std::optional<WantedVoice>& voice, const VoiceLoadPorts& ports = product_voice_load_ports());
// The body of the "vz-voice-load" thread.
void run_voice_load(const LoadRequest& request, const VoiceLoadPorts& ports);

}  // namespace vz::voices
