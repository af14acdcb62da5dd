#pragma once
// The content encoder's 8-bit weight copy (int8_weights.h) beside its original: written and checked
// once when a voice is installed, used by every later load whose record says it passed for that
// very original. contentvec.onnx gets contentvec.int8.onnx and the record contentvec.int8.json; the
// original is only ever read.
//
// The check converts one built-in window of voiced sound (a 150 Hz buzz with a moving envelope and
// a little noise) with the float encoder and with the copy, each through the whole voice:
//  - content features: every frame's cosine similarity to the float features must be at least
//    kInt8MinCosine;
//  - the voice's output: the copy's audio may differ from the float model's by at most
//    kInt8MaxAudioError of the float audio's RMS (both runs draw the same noise and pitch, so the
//    difference is the copy's alone).
// Otherwise the record says why and loads keep the float encoder. Runs on the caller's thread and
// takes a few seconds for a real-size encoder.
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "vz/voices/errors.h"

namespace vz::voices {

inline constexpr double kInt8MinCosine = 0.99;
inline constexpr double kInt8MaxAudioError = 0.1;

struct Int8Verdict {
  bool passed = false;
  double cosine_worst = 0.0;  // the lowest frame cosine seen (0 when not measured)
  double audio_error = 0.0;   // RMS of the difference over the float audio's RMS
  std::string reason;         // why it didn't pass; empty when it did
};

std::filesystem::path int8_copy_path(const std::filesystem::path& content_encoder);

// What one conversion of the check window gave: the content features (frames x channels) and the
// voice's audio.
struct Int8Outputs {
  std::vector<float> features;
  std::vector<float> audio;
  std::size_t frames = 0;
};
// The verdict on the copy's outputs against the float model's.
Int8Verdict judge_int8_copy(const Int8Outputs& float_run, const Int8Outputs& copy_run);

// Writes and checks the copy for the voice in `folders` (rvc_load's list) unless the record already
// answers for this original; the verdict either way. An error only when the files can't be read or
// written, or the voice doesn't load.
[[nodiscard]] Result<Int8Verdict> prepare_int8_content_encoder(std::span<const std::filesystem::path> folders);

// The install step's call: prepare_int8_content_encoder, its outcome in one log line. A failure
// only leaves the voice on float weights.
void install_int8_content_encoder(std::span<const std::filesystem::path> folders);

// The file a load opens for the content encoder found at `original`: its copy when the record passed
// for exactly this original (same size and modification time) and the copy is whole; else the
// original, and `why` says what kept the copy out.
struct ContentEncoderFile {
  std::filesystem::path file;
  bool int8 = false;
  std::string why;
};
ContentEncoderFile content_encoder_file(const std::filesystem::path& original);

}  // namespace vz::voices
