// The face-analysis view's rules without the DOM: which section a metric belongs to, the held
// slider sets, which metrics show and for how long, the gauge's smoothing and fallbacks, the
// applied history with its hand-over on undo, and the overlay's tweening.
import { controlOf } from '../sliders/catalogue.js';

export const BD_SECTIONS = ['light', 'skin', 'face'];
const SECTION_OF = new Map([
  ['lighting_balance', 'light'],
  ...['facial_contrast', 'periorbital_skin_and_lines', 'teeth_whiteness'].map((id) => [id, 'skin']),
]);
export const FACE_METRICS = Object.freeze(['facial_thirds', 'facial_fifths', 'midface_ratio', 'fwhr', 'eme_angle',
  'facial_index_tfwhr', 'ogee_cheekbone', 'jaw_gonial', 'jaw_frontal_and_neck', 'bilateral_symmetry',
  'structural_harmony', 'dimorphism_axis', 'canthal_tilt', 'eye_spacing_esr', 'palpebral_ratio', 'scleral_and_brow',
  'brow_arch', 'eyelid_and_brow_harmony', 'nasal_proportions', 'lower_third_split', 'lip_vermilion',
  'lip_fullness_and_smile']);
export const KNOWN_METRICS = Object.freeze([...SECTION_OF.keys(), ...FACE_METRICS]);

// Every metric the table does not place is a face metric.
export const sectionOfMetric = (id) => SECTION_OF.get(id) ?? 'face';

export const LINGER_MS = 4000;
export const SMOOTHING = 0.45;
const FALLBACK = { in_range: 0.5, near: 0.72 };

const clamp = (x, lo, hi) => Math.min(hi, Math.max(lo, x));
const num = (x) => (typeof x === 'number' && Number.isFinite(x) ? x : null);

// The metric's suggestions for sliders of kind amount or bipolar, without the zeros; null if none.
export function heldSetOf(metric) {
  const set = {};
  for (const [id, value] of Object.entries(metric?.sliders ?? {})) {
    const kind = controlOf(id)?.kind;
    if ((kind === 'amount' || kind === 'bipolar') && num(Number(value)) !== null && Number(value) !== 0) set[id] = Number(value);
  }
  return Object.keys(set).length ? set : null;
}

// The gauge with fallbacks: a missing position sits by the status, with a target of 0.35..0.65.
export function gaugeOf(metric) {
  const g = metric?.gauge;
  if (g && num(g.pos) !== null) {
    return { pos: g.pos, lo: num(g.target_lo) ?? 0.35, hi: num(g.target_hi) ?? 0.65 };
  }
  return { pos: FALLBACK[metric?.status] ?? 0.85, lo: 0.35, hi: 0.65 };
}

export const smoothed = (previous, next) =>
  (previous === undefined || previous === null ? next : previous + (next - previous) * SMOOTHING);

// The applied history: metric → the values before and the values applied, in order.
export function createHistory() {
  const entries = []; // { id, before, applied }
  return {
    has: (id) => entries.some((e) => e.id === id),
    appliedOf: (id) => entries.find((e) => e.id === id)?.applied ?? null,
    ids: () => entries.map((e) => e.id),
    // Records the metric's set over `current`; returns the values to apply.
    apply(id, set, current) {
      const before = {};
      for (const key of Object.keys(set)) before[key] = current[key] ?? 0;
      const at = entries.findIndex((e) => e.id === id);
      if (at >= 0) entries.splice(at, 1);
      entries.push({ id, before, applied: { ...set } });
      return { ...set };
    },
    // Forgets the metric; returns the values to restore (those no later entry also set: that
    // entry takes over the value from before).
    undo(id) {
      const at = entries.findIndex((e) => e.id === id);
      if (at < 0) return {};
      const [entry] = entries.splice(at, 1);
      const restore = {};
      for (const [key, value] of Object.entries(entry.before)) {
        const later = entries.slice(at).find((e) => Object.hasOwn(e.applied, key));
        if (later) later.before[key] = value;
        else restore[key] = value;
      }
      return restore;
    },
    // The look's values came: entries whose sliders are all back where they were (while some
    // differ from what was applied) or all at 0 are dropped.
    sync(current) {
      for (let i = entries.length - 1; i >= 0; i--) {
        const { before, applied } = entries[i];
        const keys = Object.keys(applied);
        const now = (key) => current[key] ?? 0;
        const back = keys.every((key) => now(key) === before[key]) && keys.some((key) => now(key) !== applied[key]);
        const zero = keys.every((key) => now(key) === 0);
        if (back || zero) entries.splice(i, 1);
      }
    },
  };
}

// Which metrics show in a section, redraw by redraw: activity times and held sets per metric.
export function createShowRules(history) {
  const active = new Map(); // id → time last active
  const held = new Map(); // id → held slider set
  return {
    heldOf: (id) => held.get(id) ?? null,
    // metrics: the section's metrics; may: whether a metric may become active now; frozen: rows
    // may not be added or removed; shown: the ids shown now. Returns the ids to show, in order.
    pick(metrics, { now, may, frozen, shown }) {
      const out = [];
      for (const metric of metrics) {
        const id = metric.id;
        // Out of range with something to hold: active now (its set held from the first time).
        const set = may && metric.status !== 'in_range' ? heldSetOf(metric) : null;
        if (set) {
          active.set(id, now);
          if (!held.has(id)) held.set(id, set);
        }
        const recent = active.has(id) && now - active.get(id) <= LINGER_MS;
        // Frozen rows are only updated: none is added or removed.
        const show = frozen ? shown.has(id) : history.has(id) || (held.has(id) && recent);
        if (show) {
          out.push(id);
        } else {
          active.delete(id);
          if (!history.has(id)) held.delete(id);
        }
      }
      return out;
    },
    // A tab change or a profile change: activity forgotten, held sets not applied dropped.
    forget() {
      active.clear();
      for (const id of [...held.keys()]) if (!history.has(id)) held.delete(id);
    },
  };
}

// The overlay items moved 0.45 of the way from the previous frame's when both frames have the
// same items of the same kinds and point counts; else the new items as they are.
export function tweenOverlay(previous, next) {
  const items = Array.isArray(next) ? next : [];
  if (!Array.isArray(previous) || previous.length !== items.length) return items;
  const same = items.every((item, i) => {
    const old = previous[i];
    if (!old || old.kind !== item.kind) return false;
    if (item.kind === 'trace') return Array.isArray(old.pts) && Array.isArray(item.pts) && old.pts.length === item.pts.length;
    return true;
  });
  if (!same) return items;
  const mix = (a, b) => (Array.isArray(a) && Array.isArray(b) ? [a[0] + (b[0] - a[0]) * SMOOTHING, a[1] + (b[1] - a[1]) * SMOOTHING] : b);
  return items.map((item, i) => {
    const old = previous[i];
    if (item.kind === 'trace') return { ...item, pts: item.pts.map((p, k) => mix(old.pts[k], p)) };
    if (item.kind === 'measure') return { ...item, a: mix(old.a, item.a), b: mix(old.b, item.b) };
    return { ...item, point: mix(old.point, item.point), pos: mix(old.pos, item.pos) };
  });
}

// The cubic pieces of a smooth trace through pts: each piece [p1, c1, c2, p2], the control points
// one sixth of the neighbouring chord away (closed traces wrap around).
export function smoothPieces(pts, closed) {
  const n = pts.length;
  const at = (i) => (closed ? pts[(i + n) % n] : pts[clamp(i, 0, n - 1)]);
  const pieces = [];
  for (let i = 0; i < (closed ? n : n - 1); i++) {
    const p0 = at(i - 1);
    const p1 = at(i);
    const p2 = at(i + 1);
    const p3 = at(i + 2);
    const c1 = [p1[0] + (p2[0] - p0[0]) / 6, p1[1] + (p2[1] - p0[1]) / 6];
    const c2 = [p2[0] - (p3[0] - p1[0]) / 6, p2[1] - (p3[1] - p1[1]) / 6];
    pieces.push([p1, c1, c2, p2]);
  }
  return pieces;
}

export { clamp };

// A reading as the app words it (a metric's value or target, "78% exp · +6% wb · 7% glare") in the
// page's language: every run of lower-case words is the catalogue's word `bd-w-<words>`, where it
// has one; numbers, signs and measurement symbols (W:H, JFA, k) stay as they are.
const READING_WORDS = /[a-z][a-z-]*[a-z](?: [a-z][a-z-]*[a-z])*/g;
export const readingWordId = (words) => `bd-w-${words.replaceAll(' ', '-')}`;
export function readingWords(text) {
  return String(text ?? '').match(READING_WORDS) ?? [];
}
export function readingText(text, t, has) {
  return String(text ?? '').replace(READING_WORDS, (words) => (has(readingWordId(words)) ? t(readingWordId(words)) : words));
}
