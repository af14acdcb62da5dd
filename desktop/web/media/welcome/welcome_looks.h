#pragma once
// The looks the welcome cards show on the portrait. The look card promises fairer skin, a smaller
// face and bigger eyes; the eyes card keeps eye contact, with eyes made a little clearer.
#include "vz/core/sliders.h"

namespace vz::media {

core::LookParams welcome_after_look();
core::LookParams welcome_eyes_look();

}  // namespace vz::media
