// The ring's write and read rules, written once over a slot-access policy so that the shipped
// functions and the benchmark's alternative run the same code.
//
// Slots are shared with other processes and are read while the writer may be storing them: the
// header protocol (generation, reserved, head) is what makes such a read detectable, and the reader
// throws those frames away. Two policies exist for the slot accesses themselves:
//  - PlainSlots: ordinary loads and stores, which the compiler vectorises. Their races are by design,
//    so their loops are left out of ThreadSanitizer's instrumentation.
//  - RelaxedSlots: relaxed atomic loads and stores; clean under any race checker, but scalar.
// Every header access is an atomic with the ordering the protocol needs, in both policies.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "vz/mic/ring.h"

namespace vz::mic::detail {

static_assert(__atomic_always_lock_free(sizeof(uint64_t), 0), "ring header needs lock-free 64-bit atomics");
static_assert(__atomic_always_lock_free(sizeof(uint32_t), 0), "ring header needs lock-free 32-bit atomics");

inline constexpr int64_t kWindow = VZ_MIC_WINDOW;

// The process id for writer_pid without a system call per block; reset in a forked child.
pid_t cached_pid() noexcept;

template <class T>
inline T load_acquire(const T* p) noexcept {
  return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}
template <class T>
inline T load_relaxed(const T* p) noexcept {
  return __atomic_load_n(p, __ATOMIC_RELAXED);
}
template <class T>
inline void store_release(T* p, T v) noexcept {
  __atomic_store_n(p, v, __ATOMIC_RELEASE);
}
inline void full_fence() noexcept { __atomic_thread_fence(__ATOMIC_SEQ_CST); }

#if defined(__SANITIZE_THREAD__)
#define VZ_MIC_NO_TSAN __attribute__((no_sanitize("thread"), noinline))
#else
#define VZ_MIC_NO_TSAN
#endif

struct PlainSlots {
  VZ_MIC_NO_TSAN static void copy_out(const float* slots, float* out, int64_t n) noexcept {
    for (int64_t i = 0; i < n; ++i) out[i] = slots[i];
  }
  VZ_MIC_NO_TSAN static void copy_in(float* slots, const float* in, int64_t n) noexcept {
    for (int64_t i = 0; i < n; ++i) slots[i] = in[i];
  }
  // slots[i] = in[i] * (d0 + i) / fade, the fade-in ramp.
  // Ramps are at most one fade length long, so 32-bit counters do (and vectorise on plain SSE2).
  VZ_MIC_NO_TSAN static void ramp_in(float* slots, const float* in, int32_t n, int32_t d0, uint32_t fade) noexcept {
    const float f = float(fade);
    for (int32_t i = 0; i < n; ++i) slots[i] = in[i] * (float(d0 + i) / f);
  }
  // slots[i] *= (top - i) / fade, the fade-out before a gap.
  VZ_MIC_NO_TSAN static void ramp_down(float* slots, int32_t n, int32_t top, uint32_t fade) noexcept {
    const float f = float(fade);
    for (int32_t i = 0; i < n; ++i) slots[i] = slots[i] * (float(top - i) / f);
  }
  VZ_MIC_NO_TSAN static void zero(float* slots, int64_t n) noexcept {
    for (int64_t i = 0; i < n; ++i) slots[i] = 0.0f;
  }
};

struct RelaxedSlots {
  static float load(const float* p) noexcept {
    float v;
    __atomic_load(p, &v, __ATOMIC_RELAXED);
    return v;
  }
  static void store(float* p, float v) noexcept { __atomic_store(p, &v, __ATOMIC_RELAXED); }
  static void copy_out(const float* slots, float* out, int64_t n) noexcept {
    for (int64_t i = 0; i < n; ++i) out[i] = load(slots + i);
  }
  static void copy_in(float* slots, const float* in, int64_t n) noexcept {
    for (int64_t i = 0; i < n; ++i) store(slots + i, in[i]);
  }
  static void ramp_in(float* slots, const float* in, int32_t n, int32_t d0, uint32_t fade) noexcept {
    const float f = float(fade);
    for (int32_t i = 0; i < n; ++i) store(slots + i, in[i] * (float(d0 + i) / f));
  }
  static void ramp_down(float* slots, int32_t n, int32_t top, uint32_t fade) noexcept {
    const float f = float(fade);
    for (int32_t i = 0; i < n; ++i) store(slots + i, load(slots + i) * (float(top - i) / f));
  }
  static void zero(float* slots, int64_t n) noexcept {
    for (int64_t i = 0; i < n; ++i) store(slots + i, 0.0f);
  }
};

// Calls body(slot_pointer, first_frame, length) for each run of frames [from, to) that does not
// wrap around the end of the data area.
template <class T, class Body>
inline void for_each_run(T* data, int64_t from, int64_t to, Body&& body) noexcept {
  while (from < to) {
    const int64_t slot = from & VZ_MIC_SLOT_MASK;
    const int64_t n = std::min<int64_t>(to - from, int64_t(VZ_MIC_CAPACITY) - slot);
    body(data + slot, from, n);
    from += n;
  }
}

inline bool header_valid(const MicRing* r) noexcept {
  return r != nullptr && load_acquire(&r->magic) == VZ_MIC_MAGIC && load_relaxed(&r->version) == VZ_MIC_VERSION &&
         load_relaxed(&r->capacity) == VZ_MIC_CAPACITY && load_relaxed(&r->data_offset) == VZ_MIC_DATA_OFFSET;
}

template <class Slots>
int64_t write_impl(MicRingWriter* writer, uint32_t rate, int64_t pos, const float* samples, uint32_t count,
                   int64_t now_frame) noexcept {
  if (writer == nullptr) return 0;
  MicRing* r = writer->ring;
  if (!header_valid(r) || rate == 0) return 0;
  const uint32_t fade = vz_mic_fade_frames(rate);

  // A block longer than the window keeps only its last kWindow samples.
  int64_t p = pos;
  int64_t n = count;
  if (n > kWindow) {
    p = pos + (n - kWindow);
    n = kWindow;
  }
  const int64_t end = p + n;

  int64_t first = p;  // the first frame this call stores
  const int64_t head = load_acquire(&r->head);
  const uint32_t ring_rate = load_acquire(&r->rate);
  bool reset = !(ring_rate == rate && head > 0 && end >= load_acquire(&r->start));
  if (!reset) {
    if (p < head) {
      // Committed frames are never rewritten: keep only the part from head on.
      if (head - p >= n) return head;
      first = head;
      store_release(&r->reserved, end);
      full_fence();
    } else if (p - head > kWindow - n) {
      reset = true;  // the new end would lie more than a window past the old head
    } else {
      store_release(&r->reserved, end);
      full_fence();
      if (p > head) {
        // A gap: fade out the committed frames nobody has played yet, then silence until p.
        const int64_t from = std::max({load_relaxed(&r->start), now_frame + 1, head - int64_t(fade)});
        for_each_run(r->data, from, head, [&](float* s, int64_t k, int64_t len) {
          Slots::ramp_down(s, int32_t(len), int32_t(head - k), fade);
        });
        for_each_run(r->data, head, p, [&](float* s, int64_t, int64_t len) { Slots::zero(s, len); });
        writer->fade_origin = p;
      }
    }
  }
  if (reset) {
    store_release(&r->head, int64_t(0));
    __atomic_fetch_add(&r->generation, uint64_t(1), __ATOMIC_SEQ_CST);
    store_release(&r->rate, rate);
    store_release(&r->start, p);
    store_release(&r->reserved, p);
    writer->fade_origin = p;
    store_release(&r->reserved, end);
    full_fence();
  }

  const int64_t origin = writer->fade_origin;
  const int64_t ramp_end = std::clamp(origin + int64_t(fade), first, end);
  for_each_run(r->data, first, ramp_end, [&](float* s, int64_t k, int64_t len) {
    Slots::ramp_in(s, samples + (k - pos), int32_t(len), int32_t(k - origin), fade);
  });
  for_each_run(r->data, ramp_end, end,
               [&](float* s, int64_t k, int64_t len) { Slots::copy_in(s, samples + (k - pos), len); });

  full_fence();
  store_release(&r->head, end);
  store_release(&r->last_commit, vz_mic_host_ticks());
  const uint32_t pid = uint32_t(cached_pid());
  if (load_relaxed(&r->writer_pid) != pid) store_release(&r->writer_pid, pid);
  return end;
}

template <class Slots>
uint32_t read_impl(const MicRing* r, uint32_t rate, int64_t pos, float* out, uint32_t count) noexcept {
  for (uint32_t i = 0; i < count; ++i) out[i] = 0.0f;
  if (!header_valid(r) || count == 0 || rate == 0) return 0;
  const uint32_t fade = vz_mic_fade_frames(rate);

  const uint64_t generation = load_acquire(&r->generation);
  if (load_acquire(&r->rate) != rate) return 0;
  const int64_t head = load_acquire(&r->head);
  const int64_t start = load_acquire(&r->start);
  if (head <= 0) return 0;

  const int64_t lo = std::max({start, pos, head - kWindow});
  const int64_t hi = std::min(pos + int64_t(count), head);
  if (lo >= hi) return 0;

  for_each_run(r->data, lo, hi,
               [&](const float* s, int64_t k, int64_t len) { Slots::copy_out(s, out + (k - pos), len); });

  // The copy may have overlapped a reset or a writer lapping us; the checks must come after it.
  __atomic_thread_fence(__ATOMIC_ACQUIRE);
  if (load_acquire(&r->generation) != generation || load_acquire(&r->rate) != rate) {
    for (uint32_t i = 0; i < count; ++i) out[i] = 0.0f;
    return 0;
  }
  // Another process wrote the header: a reserved end within a window of the lowest value would
  // wrap around when the window is taken off it.
  const int64_t reserved = load_acquire(&r->reserved);
  const int64_t lo2 = reserved > std::numeric_limits<int64_t>::min() + kWindow ? std::max(lo, reserved - kWindow) : lo;
  for (int64_t k = lo; k < std::min(lo2, hi); ++k) out[k - pos] = 0.0f;
  if (lo2 >= hi) return 0;

  // A reader that catches up with the writer hears the stream fade out over the last frames.
  if (head - int64_t(fade) < hi) {
    const float f = float(fade);
    const int64_t from = std::max(lo2, head - int64_t(fade));
    float* tail = out + (from - pos);
    const int32_t n = int32_t(hi - from), top = int32_t(head - from);
    for (int32_t i = 0; i < n; ++i) tail[i] *= float(top - i) / f;
  }
  return uint32_t(hi - lo2);
}

}  // namespace vz::mic::detail
