// The voice analysis block's rules without the DOM: the profiles, the progress bar, which metrics
// show, the gauge's clamps, and the Apply/Undo bookkeeping of the metrics' suggested values.

export const VOICE_METRICS = ['voice_pitch', 'voice_resonance', 'voice_warmth', 'voice_clarity', 'voice_noise',
  'voice_evenness', 'voice_boxiness', 'voice_sibilance'];
export const metricLabelId = (id) => `va-m-${id}`;

export const PROFILES = ['neutral', 'feminine', 'masculine'];
export const profileLabelId = (profile) => `bd-profile-${profile}`;
export const knownProfile = (value) => (PROFILES.includes(value) ? value : 'neutral');

export const VOICED_MS_FULL = 1800;

const clamp = (x, lo, hi) => Math.min(hi, Math.max(lo, x));
const percent = (x) => Math.round(x * 10000) / 100;
const number = (x, fallback) => (Number.isFinite(x) ? x : fallback);

// How full the "keep talking" bar is, 0..1.
export const voicedFill = (voicedMs) => clamp(number(voicedMs, 0) / VOICED_MS_FULL, 0, 1);

// The gauge in per cent: the target zone [from, to] and the dot.
export function gaugePlaces(gauge) {
  const lo = Math.max(0.02, Math.min(number(gauge?.target_lo, 0), 0.96));
  const hi = Math.max(lo + 0.02, Math.min(number(gauge?.target_hi, 1), 0.98));
  const pos = clamp(number(gauge?.pos, 0.5), 0.04, 0.96);
  return { from: percent(lo), to: percent(hi), at: percent(pos) };
}

const suggests = (metric) => Object.values(metric?.sliders ?? {}).some((v) => Number(v) !== 0);

// The metrics the block shows: the applied ones, and those out of range that suggest a change.
export function shownMetrics(metrics, applied) {
  return (Array.isArray(metrics) ? metrics : []).filter(
    (metric) => applied.has(metric.id) || (metric.status !== 'in_range' && suggests(metric)),
  );
}

// Edits as edit_voice takes them: 0 removes the value.
const edit = (value) => (value === 0 ? null : value);

// The metrics applied so far, in the order they were applied, each with the values its keys had
// before: Undo gives those back, or hands them to a later metric that set the same key.
export function createApplied() {
  const marks = []; // { id, before: { key: value } }
  return {
    has: (id) => marks.some((mark) => mark.id === id),
    ids: () => marks.map((mark) => mark.id),
    // Remembers what the metric's keys hold now; returns the edits that apply its suggestions.
    apply(metric, current) {
      const before = {};
      const edits = {};
      for (const [key, value] of Object.entries(metric.sliders ?? {})) {
        before[key] = current?.[key] ?? 0;
        edits[key] = edit(Number(value));
      }
      const at = marks.findIndex((mark) => mark.id === metric.id);
      if (at >= 0) marks.splice(at, 1);
      marks.push({ id: metric.id, before });
      return edits;
    },
    // Forgets the metric; returns the edits that restore the keys no later metric also set.
    undo(id) {
      const at = marks.findIndex((mark) => mark.id === id);
      if (at < 0) return {};
      const [mark] = marks.splice(at, 1);
      const edits = {};
      for (const [key, value] of Object.entries(mark.before)) {
        const later = marks.slice(at).find((other) => Object.hasOwn(other.before, key));
        if (later) later.before[key] = value;
        else edits[key] = edit(value);
      }
      return edits;
    },
    clear() {
      marks.length = 0;
    },
  };
}
