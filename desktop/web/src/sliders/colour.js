// Colours of the colour wheel: HSV to and from "#rrggbb". No DOM.

const HEX = /^#[0-9a-fA-F]{6}$/;

// A colour text the page accepts: "#" and six hex digits, nothing else.
export const isHexColour = (value) => typeof value === 'string' && HEX.test(value);

const hex2 = (n) => Math.round(Math.min(255, Math.max(0, n))).toString(16).padStart(2, '0');

// h in degrees (any), s and v in 0..1; the standard formula. Lower-case "#rrggbb".
export function hsvToHex(h, s, v) {
  const hue = ((h % 360) + 360) % 360;
  const c = v * s;
  const x = c * (1 - Math.abs(((hue / 60) % 2) - 1));
  const m = v - c;
  const [r, g, b] = hue < 60 ? [c, x, 0] : hue < 120 ? [x, c, 0] : hue < 180 ? [0, c, x]
    : hue < 240 ? [0, x, c] : hue < 300 ? [x, 0, c] : [c, 0, x];
  return '#' + hex2((r + m) * 255) + hex2((g + m) * 255) + hex2((b + m) * 255);
}

// { h, s, v } of a "#rrggbb" colour, or null for anything else.
export function hexToHsv(text) {
  if (!isHexColour(text)) return null;
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(text.slice(i, i + 2), 16) / 255);
  const max = Math.max(r, g, b);
  const d = max - Math.min(r, g, b);
  let h = 0;
  if (d > 0) {
    if (max === r) h = 60 * (((g - b) / d) % 6);
    else if (max === g) h = 60 * ((b - r) / d + 2);
    else h = 60 * ((r - g) / d + 4);
  }
  return { h: (h + 360) % 360, s: max === 0 ? 0 : d / max, v: max };
}
