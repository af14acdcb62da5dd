/*
 * The microphone ring: one shared-memory region through which the app's processed voice reaches
 * the virtual microphone. Audio is addressed by absolute frame number on the host clock: frame n
 * is the sample to be heard at host time n x ticks-per-frame at the ring's rate, and it lives in
 * slot n & 0x3FFF. One writer process and any number of reader processes share the region without
 * locks; the header's generation, reserved end and committed end let a reader tell absent, stale
 * or half-written frames apart, and it reads those as silence.
 *
 * Host ticks are CLOCK_MONOTONIC nanoseconds. That clock is system-wide, so every process agrees
 * on frame numbers.
 *
 * Plain C so that the app, the broker and the device module can all call it. None of the ring
 * functions allocates, blocks or takes a lock; vz_mic_write and vz_mic_read are safe on real-time
 * audio threads.
 */
#ifndef VZ_MIC_RING_H
#define VZ_MIC_RING_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VZ_MIC_MAGIC 0x434D5A56u /* the bytes "VZMC" */
#define VZ_MIC_VERSION 1u
#define VZ_MIC_CAPACITY 16384u
#define VZ_MIC_DATA_OFFSET 128u
#define VZ_MIC_SLOT_MASK 0x3FFFu
/* Readable frames lie within this many frames below both the committed and the reserved end:
 * capacity minus 512, so a writer running a little ahead never overwrites what a reader copies. */
#define VZ_MIC_WINDOW 15872
#define VZ_MIC_TICKS_PER_SECOND 1000000000.0

/* The region's header and data. Little-endian, no gaps; the layout is shared by every process. */
typedef struct MicRing {
  uint32_t magic;       /* VZ_MIC_MAGIC, stored last by vz_mic_init */
  uint32_t version;     /* 1 */
  uint32_t capacity;    /* 16384 frames */
  uint32_t data_offset; /* 128 */
  uint32_t rate;        /* Hz of the current generation; 0 until the first write */
  uint32_t writer_pid;  /* the process that last committed frames (informational) */
  uint64_t generation;  /* +1 at every reset of the stream */
  int64_t start;        /* first frame of the current generation */
  int64_t reserved;     /* end (exclusive) of the frames a writer is about to write or writing */
  int64_t head;         /* end (exclusive) of the committed frames; <= 0 means empty */
  uint64_t last_commit; /* host ticks of the last commit */
  uint8_t spare[64];    /* zero */
  float data[VZ_MIC_CAPACITY];
} MicRing;

/* The writer's private handle: the ring it writes and where its current run began, after a reset
 * or a gap; frames less than the fade length after fade_origin are faded in. */
typedef struct MicRingWriter {
  MicRing* ring; /* null when not connected */
  int64_t fade_origin;
} MicRingWriter;

/* Host clock now, in ticks (CLOCK_MONOTONIC nanoseconds). */
uint64_t vz_mic_host_ticks(void);

/* Region size: header and data rounded up to whole pages of this process (69632 with 4 KiB). */
size_t vz_mic_bytes(void);

/* Zeroes the whole region, then stores version, capacity, data_offset and last magic. For fresh
 * memory that nobody else sees yet. */
void vz_mic_init(MicRing* ring);

/* True when ring is not null and its fixed header fields hold exactly the expected values. */
bool vz_mic_valid(const MicRing* ring);

double vz_mic_ticks_per_frame(uint32_t rate);                /* 0.0 at rate 0 */
int64_t vz_mic_frame_at(uint64_t host_ticks, uint32_t rate); /* truncated; 0 at rate 0 */
uint64_t vz_mic_host_of(int64_t frame, uint32_t rate);       /* ceil; 0 for frame <= 0 or rate 0 */
uint32_t vz_mic_fade_frames(uint32_t rate);                  /* max(1, trunc(rate * 2.5 ms)) */

/* Writes count samples whose first belongs at absolute frame pos at the given rate. now_frame is
 * the caller's current frame at that rate; frames at or before it are never faded out. Returns
 * the committed end after the call, or 0 when nothing could be written (no ring, invalid ring,
 * rate 0). Calls on one writer must not overlap. */
int64_t vz_mic_write(MicRingWriter* writer, uint32_t rate, int64_t pos, const float* samples, uint32_t count,
                     int64_t now_frame);

/* Fills out[0, count) with frames pos .. pos + count - 1 at the given rate and returns how many
 * are valid audio; every other frame reads 0.0. Only loads from the ring, so a read-only mapping
 * will do. */
uint32_t vz_mic_read(const MicRing* ring, uint32_t rate, int64_t pos, float* out, uint32_t count);

#ifdef __cplusplus
}
#endif

#endif /* VZ_MIC_RING_H */
