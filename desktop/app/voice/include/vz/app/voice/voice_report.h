#pragma once
// The voice panel's analysis: eight measured properties of the user's voice against the target
// ranges of a profile, with their gauges and the control values that would move them into range.
// Computed from the voice analysis record (voice_analysis.h) while its lock is held.
#include <string>
#include <string_view>

#include "vz/app/state/voice_analysis.h"

namespace vz::app {

// The profiles in the order of analysis_profile (commands/analysis_profile.h): neutral, feminine, masculine.
enum class VoiceProfile : uint8_t { kNeutral, kFeminine, kMasculine };

// The compact JSON answer for `profile` from the record; `listening` is the watch flag.
std::string voice_report_json(const VoiceAnalysis& record, VoiceProfile profile, bool listening);

}  // namespace vz::app
