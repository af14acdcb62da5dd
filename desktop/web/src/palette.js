// Colour themes: the built-in list, id resolution, the next free own name, and the contrast-checked
// derivation of a theme's tokens from its three colours. No DOM here.

export const BUILTIN_PALETTES = Object.freeze([
  { id: 'strawberry', name: 'palette-strawberry', accent: '#d46a6a', from: '#f3b7ae', to: '#fbe1d6' },
  { id: 'sunset', name: 'palette-sunset', accent: '#e0603f', from: '#ff9a62', to: '#f2668b' },
  { id: 'butter', name: 'palette-butter', accent: '#c7862a', from: '#f7cd5d', to: '#f59e7b' },
  { id: 'matcha', name: 'palette-matcha', accent: '#4f8a5b', from: '#9cc58a', to: '#d9e7a6' },
  { id: 'lagoon', name: 'palette-lagoon', accent: '#2f7fb8', from: '#5ec8d8', to: '#6f8cf0' },
  { id: 'lavender', name: 'palette-lavender', accent: '#8257c9', from: '#8e6cd8', to: '#e08ad0' },
  { id: 'midnight', name: 'palette-midnight', accent: '#4d5bd6', from: '#323a5c', to: '#6b4f8f' },
].map(Object.freeze));

// The built-in with that id, else the user's own, else the first built-in.
export function resolvePalette(id, own) {
  return (
    BUILTIN_PALETTES.find((p) => p.id === id) ??
    (Array.isArray(own) ? own.find((p) => p && p.id === id) : undefined) ??
    BUILTIN_PALETTES[0]
  );
}

// The first "palette-mine" text (n = 1, 2, ...) that no own theme is named.
export function nextOwnName(own, t) {
  const taken = new Set((Array.isArray(own) ? own : []).map((p) => p?.name));
  for (let n = 1; ; n++) {
    const name = t('palette-mine', { n });
    if (!taken.has(name)) return name;
  }
}

// ---- colour arithmetic: channels 0..255, unrounded between steps ----

const HEX = /^#[0-9a-fA-F]{6}$/;
export const isColour = (text) => typeof text === 'string' && HEX.test(text);

export function parse(text) {
  return [1, 3, 5].map((i) => parseInt(text.slice(i, i + 2), 16));
}

const channel = (c) => Math.min(255, Math.max(0, Math.round(c)));
export const hex = (c) => '#' + c.map((v) => channel(v).toString(16).padStart(2, '0')).join('');
export const triple = (c) => c.map((v) => Math.round(v)).join(' ');
export const mix = (a, b, w) => a.map((v, i) => w * v + (1 - w) * b[i]);

export function luminance(c) {
  const [r, g, b] = c.map((v) => {
    const s = v / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

// The contrast ratio of two colours as they are shown (their hex forms).
export function contrast(x, y) {
  const a = luminance(parse(hex(x)));
  const b = luminance(parse(hex(y)));
  return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
}

// The first of 50 steps from `c` toward `toward` (w = 1 − 0.02k, k = 0…49) that contrasts with
// every colour of `others` by at least `ratio`; `toward` itself when none does. Each w is computed
// from k: subtracting 0.02 over and over drifts and can add a 51st step near w = 0.
export const ENSURE_STEPS = 50;
export function ensure(c, others, ratio, toward) {
  for (let k = 0; k < ENSURE_STEPS; k++) {
    const candidate = mix(c, toward, 1 - 0.02 * k);
    if (others.every((o) => contrast(candidate, o) >= ratio)) return candidate;
  }
  return toward;
}

// ---- token derivation ----

const W = [255, 255, 255];
const K = [0, 0, 0];
const C = (text) => parse(text);

function lightTokens(F, T, M, A) {
  const sheet = mix(M, W, 0.05);
  const field = mix(M, W, 0.02);
  const [F2, T2] = [F, T].map((X) => ensure(mix(X, W, 0.36), [C('#1c1b1f')], 8, W));
  const behind = [sheet, field, F2, T2];
  const ink = ensure(mix(M, C('#1c1b1f'), 0.12), behind, 7, K);
  const accent = ensure(A, [sheet], 3, K);
  return {
    '--chrome': hex(mix(M, W, 0.12)),
    '--sheet': hex(sheet),
    '--field': hex(field),
    '--ink': hex(ink),
    '--ink-2': hex(ensure(mix(M, C('#3d3b41'), 0.15), behind, 7, K)),
    '--muted': hex(ensure(mix(M, C('#67656c'), 0.15), behind, 4.5, K)),
    '--faint': hex(mix(M, C('#c4c2c8'), 0.22)),
    '--line': hex(mix(M, C('#ececef'), 0.16)),
    '--hover': hex(mix(M, W, 0.09)),
    '--active': hex(mix(M, W, 0.15)),
    '--accent': hex(accent),
    '--accent-fill': hex(ensure(accent, [field], 4.5, K)),
    // The focus ring: 3:1 with everything it is drawn on, the bars included.
    '--focus': hex(ensure(ensure(accent, [field], 4.5, K), [...behind, mix(M, W, 0.12)], 3, K)),
    '--on-accent': hex(field),
    '--glass': triple(mix(M, W, 0.03)),
    '--edge': triple(ink),
    '--bar': `linear-gradient(100deg, ${hex(F2)}, ${hex(T2)})`,
  };
}

function darkTokens(F, T, M, A) {
  const D = C('#1c1b1f');
  const sheet = mix(M, D, 0.1);
  const field = mix(M, C('#26252a'), 0.1);
  const [F2, T2] = [F, T].map((X) => ensure(mix(X, sheet, 0.38), [C('#f4f3f6')], 8, D));
  const deep = mix(M, C('#141316'), 0.12);
  const light = mix(M, W, 0.2);
  const accent = ensure(A, [sheet, field, deep], 4.5, W);
  const behind = [sheet, field, F2, T2];
  const ink = ensure(mix(M, C('#f4f3f6'), 0.06), behind, 7, W);
  return {
    '--chrome': hex(mix(M, C('#161519'), 0.08)),
    '--sheet': hex(sheet),
    '--field': hex(field),
    '--ink': hex(ink),
    '--ink-2': hex(ensure(mix(M, C('#d4d2d9'), 0.1), behind, 7, W)),
    '--muted': hex(ensure(mix(M, C('#a3a1a9'), 0.12), behind, 4.5, W)),
    '--faint': hex(mix(M, C('#6c6a72'), 0.15)),
    '--line': `rgb(${triple(light)} / 10%)`,
    '--hover': `rgb(${triple(light)} / 5%)`,
    '--active': `rgb(${triple(light)} / 9%)`,
    '--accent': hex(accent),
    '--accent-fill': hex(accent),
    '--focus': hex(ensure(accent, [...behind, mix(M, C('#161519'), 0.08)], 3, W)),
    '--on-accent': hex(deep),
    '--toast': hex(mix(M, C('#3a383f'), 0.15)),
    '--glass': triple(field),
    '--edge': triple(light),
    '--bar': `linear-gradient(100deg, ${hex(F2)}, ${hex(T2)})`,
  };
}

// Both modes' tokens of a colour theme, or null when the stylesheet's own values stand (the
// default theme, or a theme with a colour that isn't "#" and six hex digits).
export function deriveTokens(palette) {
  if (!palette || palette.id === 'strawberry') return null;
  const { accent, from, to } = palette;
  if (![accent, from, to].every(isColour)) return null;
  const F = parse(from);
  const T = parse(to);
  const M = mix(F, T, 0.5);
  const A = parse(accent);
  return { light: lightTokens(F, T, M, A), dark: darkTokens(F, T, M, A) };
}
