#include "vz/voices/step_turn.h"

namespace vz::voices {

std::shared_mutex& voice_step_turn() {
  static std::shared_mutex turn;
  return turn;
}

}  // namespace vz::voices
