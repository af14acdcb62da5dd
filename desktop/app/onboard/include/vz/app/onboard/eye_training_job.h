#pragma once
// The product's eye training: the eye takes' training runs handed to the trainer's job.
#include "vz/backend/eye_takes.h"

namespace vz::app {

[[nodiscard]] vz::backend::EyeTrainingJob product_eye_training();

}  // namespace vz::app
