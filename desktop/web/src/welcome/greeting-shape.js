// The greeting's drawn parts: the waveform bars and the carousel's track positions. No DOM here.

export const WAVE_BARS = 34;

// Bar heights in pixels: 5 + |sin(0.55 i + t) · cos(0.21 i + 2t)| · n, rounded.
export function waveHeights(t, n) {
  return Array.from({ length: WAVE_BARS }, (_, i) => Math.round(5 + Math.abs(Math.sin(0.55 * i + t) * Math.cos(0.21 * i + 2 * t)) * n));
}

// The three cards in their order.
export const GREETING_CARDS = Object.freeze(['look', 'voice', 'eyes']);

// The track: a copy of the last card before the first and of the first after the last.
export const TRACK = Object.freeze(['eyes', 'look', 'voice', 'eyes', 'look']);
export const FIRST_POSITION = 1;

// The real card a copy stands for, or null for a real one.
export function realPosition(p) {
  if (p === 0) return TRACK.length - 2;
  if (p === TRACK.length - 1) return 1;
  return null;
}

export const nextPosition = (p) => Math.min(p + 1, TRACK.length - 1);
