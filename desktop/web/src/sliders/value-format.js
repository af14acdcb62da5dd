// The value a slider shows beside it and speaks: scaled, rounded, signed and suffixed. No DOM.
import { controlOf } from './catalogue.js';
import { voiceControlOf } from './voice-controls.js';

const DEGREES = { factor: 0.068, suffix: '°', decimals: 1 };
const db = (factor) => ({ factor, suffix: ' dB', decimals: 1 });
const PLAIN = { factor: 1, suffix: '%', decimals: 0 };

export const VALUE_DISPLAY = {
  'face.eyes.tilt': DEGREES,
  'face.brows.angle': DEGREES,
  'voice.pitch': { factor: 0.06, suffix: ' st', decimals: 1 },
  'voice.resonance': { factor: 0.02, suffix: ' st', decimals: 1 },
  'voice.warmth': db(0.035),
  'voice.presence': db(0.035),
  'voice.brightness': db(0.035),
  'voice.body': db(0.03),
  'voice.air': db(0.03),
  'voice.boxiness': db(-0.05),
  'voice.harshness': db(-0.045),
  'voice.level': db(0.09),
};

const MINUS = '\u2212';
const formats = new Map();

function numberFormat(lang, decimals) {
  const key = `${lang}/${decimals}`;
  if (!formats.has(key)) {
    formats.set(key, new Intl.NumberFormat(lang, { minimumFractionDigits: decimals, maximumFractionDigits: decimals }));
  }
  return formats.get(key);
}

export const isBipolar = (id) => (controlOf(id) ?? voiceControlOf(id))?.kind === 'bipolar';

// "+3.4°", "−2.0 dB", "40%": the sign from the rounded number ("−", never a hyphen; "+" only for
// bipolar controls), the number in the page language.
export function formatValue(id, v, lang) {
  const { factor, suffix, decimals: wanted } = VALUE_DISPLAY[id] ?? PLAIN;
  const value = Number(v) || 0;
  const decimals = value === 0 ? 0 : wanted;
  const scale = 10 ** decimals;
  const rounded = Math.round(Math.abs(value * factor) * scale) / scale;
  const negative = value * factor < 0 && rounded !== 0;
  const sign = negative ? MINUS : rounded !== 0 && isBipolar(id) ? '+' : '';
  return sign + numberFormat(lang, decimals).format(rounded) + suffix;
}
