#include "vz/app/onboard/eye_training_job.h"

#include "vz/eyetrain/eye_training.h"

namespace vz::app {

vz::backend::EyeTrainingJob product_eye_training() {
  return [](const vz::backend::EyeTrainingRun& run) {
    vz::eyetrain::EyeTrainingArgs args;
    args.eye_dir = run.eye_dir;
    args.models_dir = run.models_dir;
    args.shared = {&run.takes->generation,      &run.takes->progress,    &run.takes->eta_s,
                   &run.takes->training_paused, &run.takes->file_lock(), run.takes};
    args.busy = run.busy;
    args.generation = run.generation;
    vz::eyetrain::run_eye_training(args);
  };
}

}  // namespace vz::app
