#pragma once
// A loaded voice: its configuration (rvc.json), its model sessions, its pitch memory, and the one
// conversion step that turns a 16 kHz window of the user's voice into the newest out_frames × 10 ms
// of the chosen voice at 48 kHz.
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vz/core/json.h"
#include "vz/engine/inference.h"
#include "vz/voices/errors.h"
#include "vz/voices/pitch.h"
#include "vz/voices/rvc_options.h"
#include "vz/voices/synthesis.h"

namespace vz::voices {

// The values kept from rvc.json.
struct RvcConfig {
  bool has_reference = false;
  float reference_f0_hz = 0.0f;
  uint64_t upp = 0;
  uint64_t inter_channels = 0;
  uint32_t sr = 0;
  float sine_amp = 0.0f;
  float noise_std = 0.0f;
  float source_w = 0.0f;
  float source_b = 0.0f;
  float f0_min = 0.0f;
  float f0_max = 0.0f;
  float prior_scale = 0.0f;
};

// The largest inter_channels a voice may declare (it sizes z_p).
inline constexpr uint64_t kMaxInterChannels = 4096;

// What the conversion thread drives a loaded voice through.
class VoiceModel {
 public:
  virtual ~VoiceModel() = default;
  // One step on exactly window_len samples at 16 kHz; the audio at 48 kHz lives in the model until
  // its next call.
  [[nodiscard]] virtual Result<std::span<const float>> convert(std::span<const float> window) = 0;
  // Clears the pitch memory.
  virtual void reset() = 0;
  // The window moved on by one block without a step (the thread skipped it).
  virtual void skip_block() {}
  // The last step's stage times: "f0", "contentvec", "enc_p", "flow_dec", in milliseconds.
  virtual std::vector<std::pair<std::string, double>> timings() const = 0;
};

// The first folder, in order, holding a regular file `name`; else "no {name} in {A} or {B}".
[[nodiscard]] Result<std::filesystem::path> find_model_file(std::span<const std::filesystem::path> folders,
                                                            std::string_view name);

// Opens "{part}.onnx" from the folders with its free dimensions fixed; its compiled-model cache is
// tagged "{provider}-{cache_tag}".
[[nodiscard]] Result<ort::Session> open_voice_session(std::span<const std::filesystem::path> folders,
                                                      const std::optional<std::filesystem::path>& cache_base,
                                                      std::string_view cache_tag, std::string_view part,
                                                      engine::ExecProvider provider,
                                                      const std::vector<engine::FreeDimension>& dims);

// The value of the first key holding a number greater than 0.
std::optional<double> rvc_config_num(const core::Json& object, std::initializer_list<std::string_view> keys);

// Only 32, 40 and 48 kHz voices with 10 ms frames (sr = upp × 100) play.
[[nodiscard]] Result<void> rvc_check_rate(const RvcConfig& config);

// Reads rvc.json's keys (the required ones in order; "rvc.json: no {}" for the first missing one).
[[nodiscard]] Result<RvcConfig> parse_rvc_config(const core::Json& value);

// Which content encoder file a load opens: the one content_encoder_file chooses (its 8-bit copy
// when that passed its check), or the float original, or the copy whatever its record says.
enum class ContentWeights { kChosen, kFloat, kInt8Copy };

class RvcModel final : public VoiceModel {
 public:
  enum class Tracker { kRmvpe, kFcpe };

  [[nodiscard]] Result<std::span<const float>> convert(std::span<const float> window) override;
  void reset() override;
  void skip_block() override;
  std::vector<std::pair<std::string, double>> timings() const override;

  const RvcConfig& config() const { return config_; }
  const WindowGeometry& geometry() const { return geometry_; }
  Tracker tracker() const { return tracker_; }
  float shift_semitones() const { return shift_semitones_; }
  void set_shift_semitones(float semitones) { shift_semitones_ = semitones; }
  const std::optional<PitchStats>& pitch_stats() const { return stats_; }
  void set_pitch_stats(std::optional<PitchStats> stats) { stats_ = std::move(stats); }
  const std::shared_ptr<PitchReport>& pitch_report() const { return report_; }
  std::span<const float> pitch_cache() const { return pitchf_; }
  std::span<const int64_t> coarse_cache() const { return coarse_; }
  bool has_output_resampler() const { return resampler_.has_value(); }
  // The last step's content features at the doubled frame rate (frames x C), and whether the
  // content encoder runs on its 8-bit weight copy.
  std::span<const float> content_features() const { return phone_; }
  bool int8_content_encoder() const { return int8_content_; }

 private:
  friend Result<RvcModel> rvc_load_with(std::span<const std::filesystem::path>, const RvcOptions&, engine::ExecProvider,
                                        const std::optional<std::filesystem::path>&, ContentWeights);
  Result<void> pitch_stage(std::span<const float> window);
  Result<void> estimate_pitch(std::span<const float> pitch_window);
  Result<void> content_stage(std::span<const float> window);
  void slide_pitch();

  ort::Session contentvec_;
  ort::Session enc_p_;
  ort::Session flow_dec_;
  Tracker tracker_ = Tracker::kFcpe;
  ort::Session rmvpe_mel_;
  ort::Session rmvpe_;
  ort::Session fcpe_;
  std::vector<int64_t> coarse_;
  std::vector<float> pitchf_;
  std::vector<float> mel_;
  std::vector<float> phone_;
  // The content rows of the whole window (rows x row_channels_), when the encoder reads a tail.
  std::vector<float> rows_;
  std::size_t row_channels_ = 0;
  std::size_t stale_rows_ = 0;  // rows at the end of rows_ that skipped blocks left unwritten
  bool rows_filled_ = false;
  std::vector<float> z_p_;
  std::vector<float> source_;
  std::vector<float> f0_;
  std::vector<float> audio_;
  std::optional<PitchStats> stats_;
  std::shared_ptr<PitchReport> report_ = std::make_shared<PitchReport>();
  std::optional<OutputResampler> resampler_;
  RvcConfig config_;
  NoiseGenerator noise_;
  WindowGeometry geometry_;
  double times_[4] = {0, 0, 0, 0};
  float shift_semitones_ = 0.0f;
  float voicing_threshold_ = 0.0f;
  bool int8_content_ = false;
};

// Loads a voice from the ordered folders: rvc.json, then the sessions (contentvec, the pitch tracker,
// enc_p, flow_dec). The rmvpe pair is used when both files are found and VZ_VOICE_RMVPE is not "0";
// otherwise fcpe. All or nothing: any failure returns its message.
[[nodiscard]] Result<RvcModel> rvc_load(std::span<const std::filesystem::path> folders, const RvcOptions& options,
                                        engine::ExecProvider provider,
                                        const std::optional<std::filesystem::path>& cache_base);
// As rvc_load, with the content encoder's file chosen by `weights` (rvc_load is kChosen, and logs
// which file it opened and why).
[[nodiscard]] Result<RvcModel> rvc_load_with(std::span<const std::filesystem::path> folders, const RvcOptions& options,
                                             engine::ExecProvider provider,
                                             const std::optional<std::filesystem::path>& cache_base,
                                             ContentWeights weights);

}  // namespace vz::voices
