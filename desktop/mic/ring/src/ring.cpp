#include "vz/mic/ring.h"

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <bit>
#include <cstring>

#include "ring_impl.h"

static_assert(offsetof(MicRing, magic) == 0);
static_assert(offsetof(MicRing, version) == 4);
static_assert(offsetof(MicRing, capacity) == 8);
static_assert(offsetof(MicRing, data_offset) == 12);
static_assert(offsetof(MicRing, rate) == 16);
static_assert(offsetof(MicRing, writer_pid) == 20);
static_assert(offsetof(MicRing, generation) == 24);
static_assert(offsetof(MicRing, start) == 32);
static_assert(offsetof(MicRing, reserved) == 40);
static_assert(offsetof(MicRing, head) == 48);
static_assert(offsetof(MicRing, last_commit) == 56);
static_assert(offsetof(MicRing, spare) == 64);
static_assert(offsetof(MicRing, data) == VZ_MIC_DATA_OFFSET);
static_assert(sizeof(MicRing) == 128 + 16384 * 4);
static_assert(offsetof(MicRingWriter, ring) == 0 && offsetof(MicRingWriter, fade_origin) == 8);
static_assert(std::endian::native == std::endian::little, "the ring's layout is little-endian");

namespace vz::mic::detail {
namespace {

pid_t g_pid = 0;  // 0: not yet known in this process

void forget_pid_in_child() { __atomic_store_n(&g_pid, pid_t(0), __ATOMIC_RELAXED); }

[[gnu::constructor]] void watch_forks() { pthread_atfork(nullptr, nullptr, forget_pid_in_child); }

}  // namespace

pid_t cached_pid() noexcept {
  pid_t pid = __atomic_load_n(&g_pid, __ATOMIC_RELAXED);
  if (pid == 0) {
    pid = getpid();
    __atomic_store_n(&g_pid, pid, __ATOMIC_RELAXED);
  }
  return pid;
}

}  // namespace vz::mic::detail

extern "C" {

uint64_t vz_mic_host_ticks(void) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

size_t vz_mic_bytes(void) {
  const long page = sysconf(_SC_PAGESIZE);
  const size_t unit = page > 0 ? size_t(page) : 4096;
  return (sizeof(MicRing) + unit - 1) / unit * unit;
}

void vz_mic_init(MicRing* ring) {
  std::memset(static_cast<void*>(ring), 0, vz_mic_bytes());
  ring->version = VZ_MIC_VERSION;
  ring->capacity = VZ_MIC_CAPACITY;
  ring->data_offset = VZ_MIC_DATA_OFFSET;
  __atomic_store_n(&ring->magic, VZ_MIC_MAGIC, __ATOMIC_RELEASE);
}

bool vz_mic_valid(const MicRing* ring) { return vz::mic::detail::header_valid(ring); }

double vz_mic_ticks_per_frame(uint32_t rate) { return rate == 0 ? 0.0 : VZ_MIC_TICKS_PER_SECOND / double(rate); }

int64_t vz_mic_frame_at(uint64_t host_ticks, uint32_t rate) {
  const double tpf = vz_mic_ticks_per_frame(rate);
  return tpf > 0.0 ? int64_t(std::trunc(double(host_ticks) / tpf)) : 0;
}

uint64_t vz_mic_host_of(int64_t frame, uint32_t rate) {
  if (frame <= 0 || rate == 0) return 0;
  return uint64_t(std::ceil(vz_mic_ticks_per_frame(rate) * double(frame)));
}

uint32_t vz_mic_fade_frames(uint32_t rate) {
  const uint32_t n = uint32_t(std::trunc(double(rate) * 2.5 / 1000.0));
  return n > 1 ? n : 1;
}

int64_t vz_mic_write(MicRingWriter* writer, uint32_t rate, int64_t pos, const float* samples, uint32_t count,
                     int64_t now_frame) {
  return vz::mic::detail::write_impl<vz::mic::detail::PlainSlots>(writer, rate, pos, samples, count, now_frame);
}

uint32_t vz_mic_read(const MicRing* ring, uint32_t rate, int64_t pos, float* out, uint32_t count) {
  return vz::mic::detail::read_impl<vz::mic::detail::PlainSlots>(ring, rate, pos, out, count);
}

}  // extern "C"
