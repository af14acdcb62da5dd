#pragma once
// The personal eye network: a small convolutional encoder-decoder with skip connections that turns
// an eye crop [N, 3, 64, 128] (colours 0..1) and its gaze target map into a corrected crop and a
// change mask. The parameter names here are the keys of the starting pack, the checkpoint and the
// exported model.
//
// Thread: the training thread only, one call at a time. Every operation reads the net and makes new
// tensors; a missing name or a wrong shape gives a failed tensor (see tensor.h).
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vz/eyetrain/tensor.h"

namespace vz::eyetrain {

struct EyeLayer {
  std::string_view name;
  int64_t in_channels;
  int64_t out_channels;
  int64_t rows;
  int64_t cols;
};

// The seven stages in the order the set-up, the checkpoint and the export walk them. The decoder's
// inputs are the up-sampled deeper stage followed by the skip connection (240 = 144 + 96, ...).
inline constexpr EyeLayer EYE_LAYERS[] = {
    {"e1", 6, 24, 64, 128},  {"e2", 24, 48, 32, 64},  {"e3", 48, 96, 16, 32},  {"e4", 96, 144, 8, 16},
    {"d3", 240, 96, 16, 32}, {"d2", 144, 48, 32, 64}, {"d1", 72, 24, 64, 128},
};
inline constexpr std::string_view kOutputLayer = "out";  // 24 channels to 7, a 1 x 1 kernel
// Each stage's blocks: convolutions 0 and 3, normalisations 1 and 4 (2 and 5 are activations).
inline constexpr int kStageBlocks[] = {0, 1, 3, 4};
inline constexpr int kNormBlocks[] = {1, 4};

// "{layer}.{block}", e.g. "e1.1".
[[nodiscard]] std::string block_name(std::string_view layer, int block);
// The 58 trainable names in set-up order: per stage and block "….weight" then "….bias", then the
// output layer's two.
[[nodiscard]] std::vector<std::string> trainable_names();

struct NormStats {
  Tensor mean;     // [1, C, 1, 1]
  Tensor inv_std;  // [1, C, 1, 1], 1 / sqrt(running_var + 1e-5)
};

struct EyeNet {
  Tensor cols;                             // [1, 1, 1, 128]: 0, 1, ..., 127
  Tensor rows;                             // [1, 1, 64, 1]: 0, 1, ..., 63
  std::map<std::string, Tensor> params;    // by name; rank-1 parameters held as [n, 1, 1, 1]
  std::map<std::string, NormStats> stats;  // by block name ("e1.1"), fixed
};

// A stored tensor of the starting pack: its shape and row-major values.
struct StoredTensor {
  std::vector<int64_t> shape;
  std::vector<float> values;
};
using WeightMap = std::map<std::string, StoredTensor>;

enum class Gradients { kTracked, kNone };

// The network from the starting weights: every trainable name (tracking gradients or not), the
// fixed statistics of every normalisation and the coordinate planes. Errors, in this order: "no
// tensor {name}" or "rank {r}" per parameter, then "no tensor {name}" per statistic, and a value
// count that doesn't fill its shape.
[[nodiscard]] std::expected<EyeNet, std::string> assemble_eye_net(const WeightMap& weights, Gradients gradients);

// --- The building blocks ------------------------------------------------------------------------
// Convolution `layer` ("e1.0", "out") with zero padding `padding`.
[[nodiscard]] Tensor eye_conv(const EyeNet& net, std::string_view layer, const Tensor& x, int64_t padding);
// Normalisation `layer` ("e1.1") with the fixed statistics: (x - mean) * (inv_std * w) + b.
[[nodiscard]] Tensor eye_norm(const EyeNet& net, std::string_view layer, const Tensor& x);
// Convolution, normalisation and SiLU, twice.
[[nodiscard]] Tensor eye_stage(const EyeNet& net, std::string_view stage, const Tensor& x);
// Mean over f x f blocks of x [N, C, H, W].
[[nodiscard]] Tensor block_pool(const Tensor& x, int64_t factor);
// Doubles dimension `dim` with bilinear weights, half-pixel centres and repeated borders.
[[nodiscard]] Tensor upsample2(const Tensor& x, int64_t dim);
// The network up to its output convolution: [N, 7, 64, 128].
[[nodiscard]] Tensor eye_trunk(const EyeNet& net, const Tensor& picture, const Tensor& target_map);

// --- The output stage ---------------------------------------------------------------------------
struct EyeOutput {
  Tensor corrected;  // [N, 3, 64, 128]
  Tensor mask;       // [N, 1, 64, 128]
};
// The trunk's seven channels read as synthesised colours, change mask, displacement and warp share:
// the picture warped along the displacement, mixed with the colours, and put in where the mask says.
[[nodiscard]] EyeOutput eye_forward(const EyeNet& net, const Tensor& picture, const Tensor& target_map);
// Pixels of flat [N, C, H*W] at the given row and column numbers ([N, 1, H, W] floats holding whole
// numbers): [N, C, H, W].
[[nodiscard]] Tensor sample_corner(const Tensor& flat, const Tensor& row, const Tensor& col, int64_t height,
                                   int64_t width);

}  // namespace vz::eyetrain
