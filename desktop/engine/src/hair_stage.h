#pragma once
// The hair stage, run by hair_stage_loop on the thread "vz-hair". Per tracked
// frame: the students' fades, the hair student on the stage's own thread and, beside it, the face
// student on the "vz-face" helper when both run (else on the stage's thread) and the occluder on
// the "vz-occluder" helper; both students share one crop when their inputs match. In: a
// TrackedFrame. Out: the RenderJob for the editor stage, the working copy with the students' patches
// blended in.
//
// The stage uses the models it is lent (the loop swaps them between frames) and reads only its
// inputs of the engine. One thread calls process(), one frame at a time.
#include <atomic>
#include <expected>
#include <optional>
#include <string>

#include "vz/engine/occluder.h"
#include "vz/engine/stages.h"

#include "side_helper.h"

namespace vz::engine {

// What the stage reads, lent for its life.
struct HairInputs {
  FrameRing& ring;        // the older frame the students see
  StudentModels& models;  // the current students
  Instant started;        // the engine's: frame times count from it
  const std::atomic<bool>& enabled;
  const std::atomic<float>& hairline_amount;
  const std::atomic<float>& shape_amount;
  OccluderContext occluder;
};

// The stage's inputs of the engine, with the ring and the models it is lent.
HairInputs hair_inputs(Engine& engine, FrameRing& ring, StudentModels& models);

class HairStage {
 public:
  // Opens the stage: starts its "vz-occluder" and "vz-face" helpers (std::system_error when the
  // system can't).
  explicit HairStage(HairInputs inputs);

  // One frame; fails with a student's error (the frame is dropped).
  [[nodiscard]] std::expected<RenderJob, std::string> process(TrackedFrame tracked);

 private:
  // One student's run on one frame: on the input both students share when `shared` is set, else
  // on its own crop of the frame and the older one.
  struct StudentJob {
    StudentModel* model = nullptr;
    const StudentInput* shared = nullptr;
    const Frame* source = nullptr;
    const Frame* older = nullptr;
    StudentWindow window{};
    float strength = 0;
  };
  // The occluder's inputs for one frame.
  struct OccluderJob {
    const Frame* frame = nullptr;
    const FaceLandmarks* landmarks = nullptr;
    double t_ms = 0;
  };
  static std::expected<StudentPatch, std::string> run_student(const StudentJob& job);

  HairInputs in_;
  Fade hair_fade_;
  Fade face_fade_;
  std::optional<StudentInput> shared_input_;  // kept between frames while its kind and size stay
  SideHelper<OccluderJob, std::optional<OccluderMask>> occluder_helper_;
  SideHelper<StudentJob, std::expected<StudentPatch, std::string>> face_helper_;  // last: the rest exists first
};

}  // namespace vz::engine
