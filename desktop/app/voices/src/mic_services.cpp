#include "vz/voices/mic_services.h"

#include <unistd.h>

#include <algorithm>

#include "vz/voices/mic_capture.h"

namespace vz::voices {

const std::vector<std::string_view> kInputIgnorePrefixes = {
    "com.vesmor.",  // our own processes
    "com.apple.siri",
    "com.apple.audio.",
    "com.apple.SiriTTS",
    "com.apple.speech.",
    "systemsoundserverd",
    "com.apple.CoreSpeech",
    "com.apple.assistantd",
    "com.apple.VoiceMemos",
    "com.apple.corespeechd",
    "com.apple.DictationIM",
    "com.electron.wispr-flow",
    "com.apple.mediaanalysisd",
    "com.goodsnooze.MacWhisper",
    "com.apple.universalaccessd",
    "com.superduper.superwhisper",
    "com.prakashjoshipax.VoiceInk",
    "com.apple.accessibility.heard",
    "com.apple.SpeechRecognitionCore",
    // The desktop's own level meters: the volume control's and the sound settings' peak streams.
    "org.PulseAudio.pavucontrol",
    "pavucontrol",
    "org.gnome.VolumeControl",
    "org.gnome.Settings",
    "gnome-control-center",
};

std::vector<MicEntry> list_microphones(audio::AudioHost& host) {
  std::vector<MicEntry> entries;
  for (const audio::InputDevice& device : capture_devices(host))
    if (!device.uid.empty() && !device.name.empty()) entries.push_back({device.uid, device.name});
  return entries;
}

std::vector<MicEntry> list_microphones() { return list_microphones(*audio::process_audio_host()); }

void request_mic_access() { audio::process_audio_host()->request_access(); }

bool mic_in_use_elsewhere(audio::AudioHost& host) {
  const std::optional<std::vector<uint32_t>> objects = host.process_objects();
  if (!objects || objects->empty()) return false;
  audio::InputProcessCursor cursor{host, *objects, getpid()};
  while (const std::optional<std::string> id = next_input_process(cursor)) {
    const bool ignored = std::any_of(kInputIgnorePrefixes.begin(), kInputIgnorePrefixes.end(),
                                     [&](std::string_view prefix) { return id->starts_with(prefix); });
    if (!ignored) return true;
  }
  return false;
}

bool mic_in_use_elsewhere() { return mic_in_use_elsewhere(*audio::process_audio_host()); }

}  // namespace vz::voices
