// Scripted face samples for the head-turn coach: segments of a few seconds each, sampled every
// 100 ms, with yaw and pitch moving linearly from one value to the next. A segment without a face
// counts lostMs up from when the face went.
//   script([{ s: 1, yaw: 0 }, { s: 2, yaw: [0, 40] }, { s: 1.5, face: false }], { pitch: 2 })
export function script(segments, { step = 0.1, pitch = 0, size = 0.3, start = 0 } = {}) {
  const samples = [];
  let t = start;
  let lostSince = null;
  let last = { yaw: 0, pitch };
  for (const seg of segments) {
    const n = Math.round(seg.s / step);
    const from = (v, fallback) => (Array.isArray(v) ? v[0] : v ?? fallback);
    const to = (v, fallback) => (Array.isArray(v) ? v[1] : v ?? fallback);
    for (let i = 0; i < n; i++) {
      const f = n > 1 ? i / (n - 1) : 1;
      const face = seg.face !== false;
      if (face) lostSince = null;
      else lostSince ??= t;
      const yaw = from(seg.yaw, last.yaw) + (to(seg.yaw, last.yaw) - from(seg.yaw, last.yaw)) * f;
      const p = from(seg.pitch, last.pitch) + (to(seg.pitch, last.pitch) - from(seg.pitch, last.pitch)) * f;
      samples.push({
        t: Math.round(t * 1000) / 1000,
        face,
        yaw: face ? yaw : 0,
        pitch: face ? p : 0,
        lostMs: face ? 0 : Math.round((t - lostSince) * 1000),
        size, cy: 0.5, bg: 0.5, luma: 0.5,
      });
      t += step;
    }
    if (seg.face !== false) last = { yaw: to(seg.yaw, last.yaw), pitch: to(seg.pitch, last.pitch) };
  }
  return samples;
}

// Feeds every sample to the coach; each event gets the sample's time.
export function run(coach, samples) {
  const events = [];
  for (const s of samples) for (const e of coach.feed(s, s.t)) events.push({ t: s.t, ...e });
  return events;
}
