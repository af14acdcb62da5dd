// vz-audio-probe: looks at the audio host the way the app does.
//
//   vz-audio-probe [--fake FIXTURE] list                  microphones, defaults, other programs' capture
//   vz-audio-probe [--fake FIXTURE] record SECONDS FILE.wav   capture slot 1 into a mono float WAV
//   vz-audio-probe [--fake FIXTURE] monitor SECONDS       a 440 Hz tone through the monitor's ring
//
// --fake runs on a file audio host (a fixture with "paced": true delivers and plays in real time).
#include <time.h>

#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

#include "vz/audio/file_host.h"
#include "vz/collect/recorder/wav.h"
#include "vz/voices/mic_capture.h"
#include "vz/voices/mic_services.h"
#include "vz/voices/monitor.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: vz-audio-probe [--fake FIXTURE] list | record SECONDS FILE.wav | monitor SECONDS\n");
  return 2;
}

std::optional<double> seconds_arg(const char* text) {
  double value = 0;
  auto [end, error] = std::from_chars(text, text + std::strlen(text), value);
  if (error != std::errc() || *end != '\0' || !(value > 0) || value > 3600) return std::nullopt;
  return value;
}

int list() {
  auto host = vz::audio::process_audio_host();
  for (const vz::audio::InputDevice& d : host->input_devices())
    std::printf("input\t%s\t%s\t%s\t%u ch\t%.0f Hz\n", d.uid.c_str(), d.name.c_str(), d.transport.c_str(),
                d.input_channels, d.nominal_rate);
  for (const vz::voices::MicEntry& m : vz::voices::list_microphones())
    std::printf("microphone\t%s\t%s\n", m.uid.c_str(), m.name.c_str());
  if (auto chosen = vz::voices::choose_device(*host)) std::printf("capture\t%s\n", chosen->name.c_str());
  if (auto out = host->default_output())
    std::printf("output\t%s\t%s\t%.0f Hz\t%u ch\n", out->name.c_str(), out->transport.c_str(), out->rate,
                out->channels);
  std::printf("in use elsewhere\t%s\n", vz::voices::mic_in_use_elsewhere() ? "yes" : "no");
  return 0;
}

int record(double seconds, const std::string& path) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<float> samples;
  uint32_t rate = 0;
  auto id = vz::voices::mic_subscribe(1, [&](const vz::voices::MicEvent& event) {
    if (const auto* info = std::get_if<vz::backend::MicDescription>(&event)) {
      if (info->info)
        std::printf("device\t%s\t%s\n", info->info->device.c_str(), info->info->transport.c_str());
      else
        std::printf("device\tnone\n");
      std::fflush(stdout);
      return;
    }
    const auto& chunk = std::get<vz::voices::MicChunk>(event);
    std::lock_guard lock(mutex);
    if (rate != 0 && chunk.rate != rate) return;  // one rate per file
    rate = chunk.rate;
    samples.insert(samples.end(), chunk.samples.begin(), chunk.samples.end());
    changed.notify_all();
  });
  if (!id) {
    std::fprintf(stderr, "vz-audio-probe: %s\n", id.error().c_str());
    return 1;
  }
  {
    std::unique_lock lock(mutex);
    // The capture may take a moment to start: wait for SECONDS of audio, a little longer at most.
    changed.wait_for(lock, std::chrono::duration<double>(seconds + 5),
                     [&] { return rate != 0 && samples.size() >= static_cast<size_t>(seconds * rate); });
  }
  vz::voices::mic_unsubscribe(1, *id);
  std::lock_guard lock(mutex);
  if (rate == 0) {
    std::fprintf(stderr, "vz-audio-probe: no audio came\n");
    return 1;
  }
  samples.resize(std::min(samples.size(), static_cast<size_t>(seconds * rate)));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const auto header = vz::collect::wav_header(rate, samples.size());
  out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
  out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
  if (!out.flush()) {
    std::fprintf(stderr, "vz-audio-probe: %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  std::printf("recorded\t%zu samples\t%u Hz\n", samples.size(), rate);
  return 0;
}

int monitor(double seconds) {
  if (auto switched = vz::voices::output_monitor(true); !switched) {
    std::fprintf(stderr, "vz-audio-probe: %s\n", switched.error().message.c_str());
    return 1;
  }
  constexpr uint32_t kRate = 48000, kBlock = 480;
  std::vector<float> block(kBlock);
  const uint64_t start = vz::audio::host_now_ns();
  for (uint64_t frame = 0; frame < static_cast<uint64_t>(seconds * kRate); frame += kBlock) {
    for (uint32_t i = 0; i < kBlock; ++i)
      block[i] =
          static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(frame + i) / kRate));
    vz::voices::monitor_write(block, kRate);
    const uint64_t due = start + (frame + kBlock) * 1'000'000'000ull / kRate;
    timespec ts{static_cast<time_t>(due / 1'000'000'000ull), static_cast<long>(due % 1'000'000'000ull)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
  }
  (void)vz::voices::output_monitor(false);
  std::printf("monitor\t%llu glitches\n", static_cast<unsigned long long>(vz::voices::MONITOR_GLITCHES.load()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int i = 1;
  if (i + 1 < argc && std::strcmp(argv[i], "--fake") == 0) {
    auto host = vz::audio::FileAudioHost::load(argv[i + 1]);
    if (!host) {
      std::fprintf(stderr, "vz-audio-probe: %s\n", host.error().c_str());
      return 1;
    }
    vz::audio::set_process_audio_host(*host);
    i += 2;
  }
  if (i >= argc) return usage();
  const std::string command = argv[i];
  if (command == "list" && i + 1 == argc) return list();
  if (command == "record" && i + 3 == argc) {
    auto seconds = seconds_arg(argv[i + 1]);
    return seconds ? record(*seconds, argv[i + 2]) : usage();
  }
  if (command == "monitor" && i + 2 == argc) {
    auto seconds = seconds_arg(argv[i + 1]);
    return seconds ? monitor(*seconds) : usage();
  }
  return usage();
}
