#include "vz/backend/mic_permission.h"

namespace vz::backend {

std::string_view mic_permission_word(MicPermission permission) {
  switch (permission) {
    case MicPermission::kGranted: return "granted";
    case MicPermission::kUndetermined: return "undetermined";
    case MicPermission::kDenied: return "denied";
  }
  return "denied";
}

MicPermission read_mic_permission(std::string_view word) {
  for (MicPermission permission : {MicPermission::kGranted, MicPermission::kUndetermined}) {
    if (word == mic_permission_word(permission)) return permission;
  }
  return MicPermission::kDenied;
}

}  // namespace vz::backend
