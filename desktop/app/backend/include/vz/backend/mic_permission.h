#pragma once
// The microphone permission: decoded once from the system's word where it enters (the backend's
// mic_permission, the App's start), read as a closed set everywhere after, and written to the page
// as the same words ("mic").
#include <cstdint>
#include <string_view>

namespace vz::backend {

enum class MicPermission : std::uint8_t { kGranted, kUndetermined, kDenied };

// "granted", "undetermined" or "denied".
std::string_view mic_permission_word(MicPermission permission);
// The permission a system's word names: "granted" and "undetermined" as they are, any other denied.
MicPermission read_mic_permission(std::string_view word);

}  // namespace vz::backend
