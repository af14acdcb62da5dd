// The look presets: what applying each one sets (every other preset key becomes 0), its chip's
// colours, and which chip is pressed. No DOM.

const gradient = (from, to) => `linear-gradient(135deg, ${from}, ${to})`;
const halves = (left, right) => `linear-gradient(90deg, ${left} 50%, ${right} 50%)`;

export const PRESETS = [
  { id: 'good-light', chip: gradient('#fff3dc', '#f2c98f'), makeup: false,
    values: { 'light.brightness': 14, 'skin.retouch.fixshadow': 65, 'skin.retouch.antiglare': 42 } },
  { id: 'soft-glam', chip: halves('#9C6577', '#D67A86'), makeup: true,
    values: { 'makeup.lips.shade': 'mauve', 'makeup.lips.amount': 44, 'makeup.blush.shade': 'rose',
      'makeup.blush.amount': 35, 'makeup.liner.amount': 40, 'makeup.lashes.style': 'volume',
      'makeup.lashes.amount': 51, 'makeup.contour.shade': 32, 'makeup.contour.highlight': 35 } },
  { id: 'statement-lip', chip: '#B3202E', makeup: true,
    values: { 'makeup.lips.shade': 'red', 'makeup.lips.amount': 82, 'makeup.lips.shine': 22 } },
  { id: 'fresh-natural', chip: gradient('#f6d8c8', '#e7a59a'), makeup: false,
    values: { 'skin.smooth.blemish': 24, 'skin.dark.circles': 32, 'skin.tone.glow': 24, 'makeup.blush.shade': 'rose',
      'makeup.blush.amount': 22 } },
  { id: 'winged-liner', chip: halves('#1E1B1A', '#6B6B6E'), makeup: true,
    values: { 'makeup.liner.shade': 'black', 'makeup.liner.amount': 85, 'makeup.lashes.style': 'curled',
      'makeup.lashes.amount': 38 } },
  { id: 'evening-glam', chip: halves('#8E2F4E', '#B2506B'), makeup: true,
    values: { 'makeup.lips.shade': 'berry', 'makeup.lips.amount': 72, 'makeup.blush.shade': 'berry',
      'makeup.blush.amount': 28, 'makeup.liner.amount': 65, 'makeup.lashes.style': 'volume',
      'makeup.lashes.amount': 65, 'makeup.contour.shade': 48, 'makeup.contour.highlight': 36 } },
  { id: 'balanced', chip: gradient('#f3e1da', '#d9b5aa'), makeup: false,
    values: { 'face.balance.symmetry': 28, 'skin.retouch.contrast': 22, 'skin.retouch.sculpt': 18,
      'skin.smooth.even': 20 } },
  { id: 'bright-eyes', chip: gradient('#e7eef6', '#b7cde6'), makeup: false,
    values: { 'face.eyes.clarity': 36, 'skin.eyes.whiten': 28, 'skin.dark.circles': 32, 'face.eyes.tilt': 16,
      'face.eyes.length': 12, 'face.brows.height': 12 } },
  { id: 'sculpted', chip: gradient('#ebd6cc', '#b88a7d'), makeup: false,
    values: { 'skin.retouch.sculpt': 38, 'face.balance.axis': 30, 'face.jaw.lower': -18,
      'skin.retouch.structure': 20, 'skin.retouch.contrast': 22 } },
  { id: 'soft-harmony', chip: gradient('#fbe8ec', '#e8b5be'), makeup: false,
    values: { 'face.balance.axis': -28, 'face.balance.symmetry': 26, 'skin.smooth.even': 30, 'skin.tone.glow': 24 } },
];

// Every key any preset names, in first-seen order.
export const PRESET_KEYS = [...new Set(PRESETS.flatMap((preset) => Object.keys(preset.values)))];

export const MAKEUP_PRESETS = PRESETS.filter((preset) => preset.makeup);
export const presetLabelId = (id) => `preset-${id}`;

// A chip is pressed when every preset key holds that preset's value (absent counts as 0).
export function presetPressed(preset, values) {
  return PRESET_KEYS.every((key) => (values?.[key] ?? 0) === (preset.values[key] ?? 0));
}
