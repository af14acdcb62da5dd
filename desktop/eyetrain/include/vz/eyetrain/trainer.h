#pragma once
// One training run of the personal eye network: the trainer record, its set-up from the starting
// pack and the take's samples, and the training step (batch, augmentation, loss, AdamW update).
// Every random choice comes from one SplitMix64 sequence, so a run is reproducible and a checkpoint
// resumes it exactly.
//
// Thread: the eye-training thread owns the trainer; nothing here locks.
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vz/eyetrain/eye_net.h"
#include "vz/eyetrain/eye_samples.h"
#include "vz/eyetrain/starting_pack.h"

namespace vz::eyetrain {

inline constexpr std::size_t kPlaneValues = kCropWidth * kCropHeight;
inline constexpr std::size_t kCropValues = 3 * kPlaneValues;  // one planar crop

struct TrainConfig {
  std::uint64_t steps = 1000;
  std::uint64_t batch = 32;
  std::uint64_t seed = 0;
  std::uint64_t passes = 3;  // synthetic crops made from every at-camera crop
  float lr = 1e-4f;
};

struct Moments {
  Tensor first;
  Tensor second;
};

struct EyeTrainer {
  EyeNet net;                                                 // trainable, with fixed statistics
  std::map<std::string, std::vector<int64_t>> stored_shapes;  // the starting pack's shape per parameter
  std::optional<AnchorSet> anchors;
  EyeSamples samples;
  std::vector<float> synthetic;                 // planar crops
  std::vector<std::uint64_t> synthetic_source;  // the at-camera crop each was made from
  std::map<std::string, Moments> moments;
  float lr = 1e-4f;
  float weight_decay = 1e-4f;
  float beta1 = 0.9f;
  float beta2 = 0.999f;
  float eps = 1e-8f;
  std::int32_t updates = 0;
  std::uint64_t rng = 0;  // generator state
  TrainConfig config;
  std::uint64_t step = 0;
  float last_loss = std::numeric_limits<float>::quiet_NaN();
};

// The generator state of a seed.
[[nodiscard]] std::uint64_t seeded_state(std::uint64_t seed);
// The seed of the synthetic pass's second generator.
[[nodiscard]] std::uint64_t synthetic_seed(std::uint64_t seed);

// Appends stored crop `k` of `pool` to `out` as a planar crop (plane c = byte c / 255).
void crop_planes(std::span<const std::uint8_t> pool, std::size_t k, std::vector<float>& out);

// The set-up. Errors, in this order: "the take has {n} at-camera and {m} screen crops", the
// network's missing or misshapen tensors (see assemble_eye_net), a failure of the synthetic pass.
// An anchor set without a whole crop is taken as absent.
[[nodiscard]] std::expected<EyeTrainer, std::string> build_eye_trainer(const WeightMap& weights, EyeSamples samples,
                                                                       std::optional<AnchorSet> anchors,
                                                                       const TrainConfig& config);

// One optimisation step; the loss, or the library's message when the loss can't be read back (the
// parameters have advanced then, `last_loss` has not).
[[nodiscard]] std::expected<float, std::string> train_step(EyeTrainer& trainer);

// --- The step's parts, for its tests -------------------------------------------------------------
struct TrainingBatch {
  std::vector<float> inputs;   // planar crops
  std::vector<float> targets;  // planar crops
  std::vector<float> points;   // target point pairs
  std::vector<float> weights;  // one 64 x 128 plane per pair: 1 or 5
  [[nodiscard]] std::size_t pairs() const { return points.size() / 2; }
};

struct PairCounts {
  std::uint64_t synthetic = 0;
  std::uint64_t identity = 0;
  std::uint64_t anchor = 0;
};
[[nodiscard]] PairCounts pair_counts(std::uint64_t batch, bool with_anchors);

// Stages 1 to 11: the pairs, colour gains, shift, loss weights, glare, rescaling, blur and noise,
// `trainer.rng` advanced after each.
[[nodiscard]] TrainingBatch augmented_batch(EyeTrainer& trainer);

// Rolls every plane by (dx, dy) and moves the target points with it.
void shift_batch(TrainingBatch& batch, int dx, int dy);
// The plane (64 x 128) reduced to rows x cols by adaptive average pooling and enlarged back bilinearly.
void rescale_plane(std::span<float> plane, int rows, int cols, std::span<float> scratch);
// The glare overlay of one pair: 19 draws of `rng` whether it is laid or not.
void glare_overlay(std::span<float> input, std::span<float> target, std::span<const std::uint8_t> reflections,
                   std::uint64_t& rng);

// Cb and Cr of an RGB tensor [N, 3, H, W]: [N, 2, H, W].
[[nodiscard]] Tensor to_chroma(const Tensor& rgb);
// Mean over 4 x 4 blocks.
[[nodiscard]] Tensor pool4(const Tensor& x);
// One AdamW update of every parameter that has a gradient; `updates` grows even when none has.
void adamw_update(EyeTrainer& trainer);

}  // namespace vz::eyetrain
