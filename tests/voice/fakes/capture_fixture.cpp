#include "capture_fixture.h"

#include "vz/audio/pipewire_host.h"

namespace vz::voices::test {

core::Json standard_fixture() {
  return core::Json::parse(R"({
    "devices": [
      {"id": 1, "uid": "usb-mic", "name": "USB Mic", "transport": "usb", "channels": 1, "rate": 48000, "latency": 48},
      {"id": 2, "uid": "7C023A59-0F24-4D4C-AACE-6B8AA4A784FE", "name": "Vesmor Microphone", "transport": "virtual",
       "channels": 1, "rate": 48000},
      {"id": 3, "uid": "builtin-mic", "name": "Built-in Mic", "transport": "built-in", "channels": 2, "rate": 44100}
    ],
    "default_input": 1,
    "default_output": {"name": "Speakers", "transport": "built-in", "rate": 48000, "channels": 2}
  })");
}

std::shared_ptr<audio::FileAudioHost> install_host(const core::Json& fixture) {
  auto host = audio::FileAudioHost::from_json(fixture);
  if (!host) throw std::runtime_error(host.error());
  audio::set_process_audio_host(*host);
  return *host;
}

MicCallback Recorder::callback() {
  return [this](const MicEvent& event) {
    std::unique_lock lock(mutex_);
    events_.push_back({event, std::this_thread::get_id()});
    changed_.notify_all();
    if (block_ && std::holds_alternative<MicChunk>(event)) {
      block_ = false;
      blocked_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    }
  };
}

bool Recorder::wait(const std::function<bool(const std::vector<Seen>&)>& done) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return done(events_); });
}

std::vector<Seen> Recorder::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<MicChunk> Recorder::chunks() {
  std::vector<MicChunk> out;
  for (const Seen& s : events())
    if (const auto* c = std::get_if<MicChunk>(&s.event)) out.push_back(*c);
  return out;
}

std::vector<std::string> Recorder::infos() {
  std::vector<std::string> out;
  for (const Seen& s : events())
    if (const auto* d = std::get_if<backend::MicDescription>(&s.event)) out.push_back(d->info ? d->info->device : "");
  return out;
}

bool Recorder::wait_blocked() {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(5), [this] { return blocked_; });
}

void Recorder::release() {
  std::lock_guard lock(mutex_);
  released_ = true;
  changed_.notify_all();
}

}  // namespace vz::voices::test
