#pragma once
// The app's door to the voice effects: the chain itself (the coach renders takes through it) and
// the conversion of a voice's values into the seventeen controls.
#include "vz/core/sliders.h"
#include "vz/voices/voice_controls.h"
#include "vz/voices/voice_fx.h"

namespace vz::app {

using voices::Shifter;
using voices::VoiceControls;
using voices::VoiceFx;

// Every "voice." + control name entry sets that control: an integer clamped to -100..100, anything
// else 0. Other keys ("voice.target" among them) are ignored; missing controls are 0.
VoiceControls voice_fx_from_sliders(const core::Sliders& values);

}  // namespace vz::app
