#include "welcome_looks.h"

namespace vz::media {

core::LookParams welcome_after_look() {
  return core::LookParams{
      {"skin.tone.lightness", 35}, {"skin.smooth.even", 40},       {"skin.smooth.blemish", 35},
      {"skin.dark.circles", 35},   {"skin.tone.glow", 20},         {"face.jaw.lower", -35},
      {"face.eyes.size", 40},      {"skin.eyes.whiten", 20},       {"makeup.lips.shade", "mauve"},
      {"makeup.lips.amount", 45},  {"makeup.blush.shade", "rose"}, {"makeup.blush.amount", 25},
  };
}

core::LookParams welcome_eyes_look() {
  return core::LookParams{
      {"face.eyes.contact", 100},
      {"face.eyes.clarity", 40},
      {"skin.eyes.whiten", 30},
      {"skin.dark.circles", 35},
  };
}

}  // namespace vz::media
