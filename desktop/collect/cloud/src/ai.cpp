#include "vz/collect/cloud/ai.h"

#include <atomic>

namespace vz::collect {
namespace {

std::atomic<std::shared_ptr<VoiceCloud>>& voice_slot() {
  // Never destroyed: the voice watches on detached threads may still look at the door while the
  // process exits.
  static auto* const slot = new std::atomic<std::shared_ptr<VoiceCloud>>();
  return *slot;
}

}  // namespace

void set_voice_cloud(std::shared_ptr<VoiceCloud> cloud) {
  std::shared_ptr<VoiceCloud> empty;
  voice_slot().compare_exchange_strong(empty, std::move(cloud));
}

std::shared_ptr<VoiceCloud> voice_cloud() { return voice_slot().load(); }

}  // namespace vz::collect
