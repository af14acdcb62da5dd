#pragma once
// train.ckpt, the resume checkpoint of a training run, in the eye folder: "meta" (step, updates,
// generator state as U64) first, then the parameters ("p."), first moments ("m.") and second moments
// ("v.") as F32 in byte order of their names. Written every so many steps through train.tmp and a
// rename; read once, right after the set-up, and applied whole or not at all.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "vz/eyetrain/safetensors.h"
#include "vz/eyetrain/trainer.h"

namespace vz::eyetrain {

inline constexpr std::uint64_t kMaxCheckpointBytes = 64ull << 20;

// A device tensor of `shape` from the named entry's F32 bytes; fails when the name is missing or the
// value count differs from the shape's.
[[nodiscard]] std::expected<Tensor, std::string> load_stored_tensor(const SafetensorsFile& file,
                                                                    const std::string& name,
                                                                    const std::vector<int64_t>& shape);
// A device tensor's values on the host.
[[nodiscard]] std::expected<std::vector<float>, std::string> tensor_values(const Tensor& t);

// Writes the trainer's state; the temporary file stays behind on a failure, an existing checkpoint
// is then unchanged.
[[nodiscard]] std::expected<void, std::string> save_checkpoint(const EyeTrainer& trainer,
                                                               const std::filesystem::path& path);

struct NoCheckpoint {};
struct Resumed {
  std::uint64_t step = 0;
};
struct ResumeFailed {
  std::string cause;
};
using ResumeOutcome = std::variant<NoCheckpoint, Resumed, ResumeFailed>;
[[nodiscard]] ResumeOutcome load_checkpoint(EyeTrainer& trainer, const std::filesystem::path& path);

}  // namespace vz::eyetrain
