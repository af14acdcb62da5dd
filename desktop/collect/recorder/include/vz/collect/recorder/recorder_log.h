#pragma once
// The prefix of the lines that the recorder thread, its finishers and its audio thread write to
// the log; the steps run by the uploader use core::kCollectLog instead.
#include <string_view>

namespace vz::collect {

inline constexpr std::string_view kRecorderLog = "[vz-collect] ";

}  // namespace vz::collect
