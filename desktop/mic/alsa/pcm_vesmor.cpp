// libasound_module_pcm_vesmor.so: the virtual microphone as an ALSA external PCM (ioplug, type
// "vesmor", capture only). ALSA programs, and PipeWire's ALSA source, record "Vesmor Microphone"
// through it.
//
// The device's clock is the host clock counted in ring frames, so the PCM is paced by a timerfd on
// CLOCK_MONOTONIC: the hardware pointer is the ring frame of now minus the device's anchor and
// safety offset, measured from half a buffer before this PCM started. Every transfer hands out
// the frames at their sample time; frames the writer has not committed read as silence.
//
// The callbacks run on the application's threads under ALSA's PCM lock; they return negative
// errno values and never throw. The module stays loaded once opened (linked -z nodelete): the
// feed's watchdog thread and the ring mappings outlive any one PCM.
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "vz/core/unique_fd.h"
#include "vz/mic/device.h"

namespace {

using vz::mic::Driver;
using vz::mic::TheDriver;

// PCMs of this process whose I/O runs: the host's client count.
std::atomic<uint32_t> g_started{0};

struct VesmorPcm {
  snd_pcm_ioplug_t io{};
  Driver* driver = nullptr;
  vz::core::UniqueFd timer;  // the PCM's poll descriptor (io.poll_fd borrows it)
  bool running = false;
  int64_t base = 0;  // device sample time of this PCM's frame 0
};

VesmorPcm* pcm_of(snd_pcm_ioplug_t* io) { return static_cast<VesmorPcm*>(io->private_data); }

int64_t frame_now(const Driver& driver) { return vz_mic_frame_at(vz_mic_host_ticks(), driver.device->rate.load()); }

// Device sample time up to which input is complete now.
int64_t captured_until(const Driver& driver) {
  const auto& d = *driver.device;
  return frame_now(driver) - d.anchor.load() - int64_t(d.GetSafetyOffset());
}

int arm_timer(VesmorPcm* p, bool on) {
  itimerspec spec{};
  if (on) {
    const uint64_t period_ns = uint64_t(p->io.period_size) * 1000000000ull / p->io.rate;
    spec.it_interval.tv_sec = time_t(period_ns / 1000000000ull);
    spec.it_interval.tv_nsec = long(period_ns % 1000000000ull);
    spec.it_value = spec.it_interval;
  }
  return timerfd_settime(p->timer.get(), 0, &spec, nullptr) == 0 ? 0 : -errno;
}

int vesmor_start(snd_pcm_ioplug_t* io) noexcept {
  VesmorPcm* p = pcm_of(io);
  if (p->running) return 0;
  const uint32_t count = g_started.fetch_add(1);
  if (count == 0) p->driver->handler->OnStartIO();
  p->driver->device->StartIOImpl(uint32_t(reinterpret_cast<uintptr_t>(p)), count);
  // The PCM starts half a buffer in the past (the ring keeps that much history). A reader that
  // holds a fixed fill (PipeWire as a follower) then skips down to that fill on its first cycle,
  // and keeps the slack it asks for from the start, instead of climbing up to it from wherever in
  // a graph cycle the start fell: from there a cycle read a little early finds less than a
  // quantum and is lost as silence.
  p->base = captured_until(*p->driver) - int64_t(io->buffer_size / 2);
  p->running = true;
  return arm_timer(p, true);
}

int vesmor_stop(snd_pcm_ioplug_t* io) noexcept {
  VesmorPcm* p = pcm_of(io);
  if (!p->running) return 0;
  p->running = false;
  arm_timer(p, false);
  const uint32_t count = g_started.fetch_sub(1) - 1;
  p->driver->device->StopIOImpl(uint32_t(reinterpret_cast<uintptr_t>(p)), count);
  if (count == 0) p->driver->handler->OnStopIO();
  return 0;
}

snd_pcm_sframes_t vesmor_pointer(snd_pcm_ioplug_t* io) noexcept {
  VesmorPcm* p = pcm_of(io);
  if (!p->running) return 0;
  const int64_t hw = captured_until(*p->driver) - p->base;
  if (hw <= 0) return 0;
  // The application fell a whole buffer behind: an overrun.
  if (hw - int64_t(io->appl_ptr) > int64_t(io->buffer_size)) return -EPIPE;
  return snd_pcm_sframes_t(hw);
}

// Fills `count` frames at `out` with the device's input from PCM frame `frame` on.
void read_input(VesmorPcm* p, int64_t frame, float* out, snd_pcm_uframes_t count) {
  const double sample_time = double(p->base + frame);
  p->driver->handler->OnReadClientInput(1, p->driver->stream.get(), 0, sample_time, out, uint32_t(count * 4));
}

// Read access hands over the caller's buffer, whose frames begin at the application pointer. Mmap
// access hands over the PCM's own buffer at the offset of a PCM frame at or after it; a reader
// that follows another clock (PipeWire as a follower) takes any number of frames per cycle, so
// its reads cross the buffer's end at any point. alsa-lib asks only for the part up to the end,
// and the frames after the wrap are filled here too: every frame that is available holds input.
snd_pcm_sframes_t vesmor_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas, snd_pcm_uframes_t offset,
                                  snd_pcm_uframes_t size) noexcept {
  VesmorPcm* p = pcm_of(io);
  const snd_pcm_channel_area_t& a = areas[0];
  if (a.step != 32 || a.first % 8 != 0) return -EINVAL;  // one float channel, packed
  float* buffer = reinterpret_cast<float*>(static_cast<char*>(a.addr) + a.first / 8);
  const bool mmap = io->access == SND_PCM_ACCESS_MMAP_INTERLEAVED || io->access == SND_PCM_ACCESS_MMAP_NONINTERLEAVED;
  const snd_pcm_uframes_t appl = io->appl_ptr;
  if (!mmap || io->buffer_size == 0) {
    read_input(p, int64_t(appl), buffer + offset, size);
    return snd_pcm_sframes_t(size);
  }
  const snd_pcm_uframes_t buffer_size = io->buffer_size;
  const snd_pcm_uframes_t ahead = (offset + buffer_size - appl % buffer_size) % buffer_size;
  read_input(p, int64_t(appl + ahead), buffer + offset, size);
  const snd_pcm_uframes_t avail = snd_pcm_ioplug_avail(io, io->hw_ptr, appl);
  if (offset + size == buffer_size && avail > ahead + size) {
    const snd_pcm_uframes_t rest = std::min(avail - ahead - size, buffer_size - size);
    read_input(p, int64_t(appl + ahead + size), buffer, rest);
  }
  return snd_pcm_sframes_t(size);
}

int vesmor_hw_params(snd_pcm_ioplug_t* io, snd_pcm_hw_params_t*) noexcept {
  VesmorPcm* p = pcm_of(io);
  if (io->rate != p->driver->device->rate.load()) p->driver->device->SetNominalSampleRateImpl(double(io->rate));
  return 0;
}

int vesmor_prepare(snd_pcm_ioplug_t* io) noexcept {
  VesmorPcm* p = pcm_of(io);
  if (p->running) vesmor_stop(io);
  return 0;
}

int vesmor_poll_revents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds, unsigned short* revents) noexcept {
  VesmorPcm* p = pcm_of(io);
  uint64_t expirations;
  while (read(p->timer.get(), &expirations, sizeof expirations) > 0) {
  }
  *revents = (nfds > 0 && (pfd[0].revents & POLLIN)) ? POLLIN : 0;
  return 0;
}

void vesmor_dump(snd_pcm_ioplug_t* io, snd_output_t* out) noexcept {
  VesmorPcm* p = pcm_of(io);
  try {
    snd_output_printf(out, "%s: %s\n", vz::mic::kDeviceParameters.name, p->driver->device->GetStatus().c_str());
  } catch (...) {
    snd_output_printf(out, "%s\n", vz::mic::kDeviceParameters.name);
  }
}

int vesmor_close(snd_pcm_ioplug_t* io) noexcept {
  VesmorPcm* p = pcm_of(io);
  vesmor_stop(io);
  delete p;
  return 0;
}

const snd_pcm_ioplug_callback_t kCallbacks = [] {
  snd_pcm_ioplug_callback_t c{};
  c.start = vesmor_start;
  c.stop = vesmor_stop;
  c.pointer = vesmor_pointer;
  c.transfer = vesmor_transfer;
  c.close = vesmor_close;
  c.hw_params = vesmor_hw_params;
  c.prepare = vesmor_prepare;
  c.poll_revents = vesmor_poll_revents;
  c.dump = vesmor_dump;
  return c;
}();

int set_constraints(VesmorPcm* p) {
  snd_pcm_ioplug_t* io = &p->io;
  static const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED, SND_PCM_ACCESS_MMAP_INTERLEAVED};
  static const unsigned int formats[] = {SND_PCM_FORMAT_FLOAT_LE};
  // While input runs in this process the device has one rate; otherwise either published rate.
  unsigned int rates[2] = {44100, 48000};
  unsigned int nrates = 2;
  if (g_started.load() > 0) {
    rates[0] = p->driver->device->rate.load();
    nrates = 1;
  }
  int err;
  if ((err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 2, access)) < 0) return err;
  if ((err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats)) < 0) return err;
  if ((err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 1)) < 0) return err;
  if ((err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_RATE, nrates, rates)) < 0) return err;
  // Buffers stay well inside the ring's readable window.
  if ((err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64 * 4, 4096 * 4)) < 0) return err;
  if ((err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 128 * 4, 8192 * 4)) < 0) return err;
  if ((err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64)) < 0) return err;
  return 0;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) SND_PCM_PLUGIN_DEFINE_FUNC(vesmor) {
  (void)root;
  // Accept only the fields every PCM definition may carry.
  snd_config_iterator_t i, next;
  snd_config_for_each(i, next, conf) {
    snd_config_t* n = snd_config_iterator_entry(i);
    const char* id;
    if (snd_config_get_id(n, &id) < 0) continue;
    if (strcmp(id, "comment") == 0 || strcmp(id, "type") == 0 || strcmp(id, "hint") == 0) continue;
    SNDERR("Unknown field %s", id);
    return -EINVAL;
  }
  // A microphone: nobody plays into it.
  if (stream != SND_PCM_STREAM_CAPTURE) return -EINVAL;

  VesmorPcm* p = new (std::nothrow) VesmorPcm();
  if (p == nullptr) return -ENOMEM;
  try {
    p->driver = &TheDriver();
  } catch (...) {
    delete p;
    return -ENOMEM;
  }
  p->timer.reset(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  if (!p->timer) {
    const int err = -errno;
    delete p;
    return err;
  }
  p->io.version = SND_PCM_IOPLUG_VERSION;
  p->io.name = vz::mic::kDeviceParameters.name;
  p->io.flags = SND_PCM_IOPLUG_FLAG_MONOTONIC | SND_PCM_IOPLUG_FLAG_BOUNDARY_WA;
  p->io.poll_fd = p->timer.get();
  p->io.poll_events = POLLIN;
  p->io.mmap_rw = 0;
  p->io.callback = &kCallbacks;
  p->io.private_data = p;
  int err = snd_pcm_ioplug_create(&p->io, name, stream, mode);
  if (err < 0) {
    delete p;
    return err;
  }
  if ((err = set_constraints(p)) < 0) {
    snd_pcm_ioplug_delete(&p->io);  // calls vesmor_close, which frees p
    return err;
  }
  *pcmp = p->io.pcm;
  return 0;
}

#pragma GCC visibility push(default)
SND_PCM_PLUGIN_SYMBOL(vesmor)
#pragma GCC visibility pop

}  // extern "C"
