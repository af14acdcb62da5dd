#pragma once
// A small kept eye take for the training job's tests: six seconds of video (camera, turn, screen) of
// a face with open, level eyes, its take.json, and a models folder with the stand-in starting pack,
// template, stock eye model and face models.
#include <filesystem>
#include <string>
#include <vector>

namespace vz::eyetrain::testing {

// The canonical face's 956 landmark values with level eyes whose corners lie 10 px apart around
// (100, 100) and (150, 100), lids `open` corner distances apart, and each eye's iris `iris_dx` px
// from its centre.
std::vector<float> eye_landmarks(float open = 0.3f, float iris_dx = 0);

// Writes take.mp4 and take.json into `eyes`; empty on success, else what failed.
std::string write_eye_take(const std::filesystem::path& eyes);
// Copies the stand-in models into `models`, with `pack` (a file of the test models' eyetrain folder)
// as eye_personal.safetensors.
void copy_eye_models(const std::filesystem::path& models, const std::string& pack = "eye_personal.safetensors");
// A fresh temporary folder `name`_<pid> holding eyes/ with the take and models/ with the stand-in
// models, as the product's data and resources lay them out; empty when the take couldn't be made.
std::filesystem::path kept_take_folder(const std::string& name);

}  // namespace vz::eyetrain::testing
