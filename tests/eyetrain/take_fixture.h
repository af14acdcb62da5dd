#pragma once
// A small kept eye take for the training job's tests: six seconds of video (camera, turn, screen) of
// a face with open, level eyes, its take.json, and a models folder with the stand-in starting pack,
// template, stock eye model and face models.
#include <filesystem>
#include <string>

namespace vz::eyetrain::testing {

// Writes take.mp4 and take.json into `eyes`; empty on success, else what failed.
std::string write_eye_take(const std::filesystem::path& eyes);
// Copies the stand-in models into `models`, with `pack` (a file of the test models' eyetrain folder)
// as eye_personal.safetensors.
void copy_eye_models(const std::filesystem::path& models, const std::string& pack = "eye_personal.safetensors");

}  // namespace vz::eyetrain::testing
