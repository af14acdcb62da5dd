// The slider catalogue of the side panel: its sections, groups, sub-headings and controls with
// their kinds, the shade swatches and the tinted tracks. No DOM: the page, the node tests and the
// catalogue checker read it.
//
// Kinds: "amount" (0..100), "bipolar" (−100..100), "swatch" (named colours plus an own colour),
// "choice" (option words). A group's label comes from its key; the last control of a group with
// several controls is its amount slider. A group with no controls is a sub-heading.

const a = (id) => ({ id, kind: 'amount' });
const b = (id) => ({ id, kind: 'bipolar' });
const shades = (list) => list.map(([name, colour]) => ({ name, colour }));
const swatch = (id, list) => ({ id, kind: 'swatch', shades: list });
const choice = (id, options) => ({ id, kind: 'choice', options });

// One control per group, keyed by the control.
const single = (control) => ({ key: control.id, controls: [control] });
const group = (...controls) => ({ key: controls[0].id, controls });
const heading = (name) => ({ key: `part.${name}`, controls: [] });
const many = (kind, prefix, names) => names.map((name) => single(kind(`${prefix}.${name}`)));

export const DARK_SET = shades([
  ['black', '#1E1B1A'], ['brown', '#4A2F22'], ['navy', '#1F2A4D'], ['plum', '#5E2A44'],
  ['burgundy', '#6B1F2E'], ['olive', '#3A4A2F'], ['grey', '#6B6B6E'],
]);

const LIP_SHADES = shades([
  ['nude', '#C48A7A'], ['rose', '#C25B6E'], ['coral', '#E0695A'], ['berry', '#8E2F4E'],
  ['red', '#B3202E'], ['mauve', '#9C6577'], ['brick', '#9A3B2B'], ['plum', '#5E2A44'],
]);
const BLUSH_SHADES = shades([
  ['peach', '#F0A38A'], ['pink', '#EE8FA6'], ['rose', '#D67A86'], ['coral', '#F08470'], ['berry', '#B2506B'],
]);
const BROW_SHADES = shades([
  ['blonde', '#A88A63'], ['brown', '#6B4A33'], ['dark', '#3E2A1E'], ['black', '#24201E'], ['grey', '#6E6560'],
]);
const LENS_SHADES = shades([
  ['brown', '#6B4426'], ['hazel', '#8A6A35'], ['grey', '#8C9196'], ['blue', '#5C86B8'], ['green', '#5E8A62'],
  ['black', '#1E1B1A'],
]);

export const SECTIONS = [
  {
    key: 'light',
    groups: [
      single(b('light.brightness')), single(b('light.warmth')), single(b('light.saturation')),
      ...many(a, 'skin.retouch', ['onetouch', 'fixshadow', 'antiglare', 'structure']),
    ],
  },
  {
    key: 'skin',
    groups: [
      ...many(a, 'skin.smooth', ['even', 'blemish', 'pores']),
      single(a('skin.dark.circles')), single(a('skin.wrinkles.amount')),
      ...many(a, 'skin.retouch', ['contrast', 'sculpt']),
      single(b('skin.tone.lightness')), single(b('skin.tone.undertone')), single(a('skin.tone.glow')),
      single(b('skin.texture.finish')), single(a('skin.teeth.whiten')), single(a('skin.eyes.whiten')),
    ],
  },
  {
    key: 'face',
    groups: [
      single(a('face.balance.symmetry')), single(b('face.balance.axis')), single(b('face.jaw.lower')),
      heading('eyes'),
      ...many(b, 'face.eyes', ['size', 'position', 'width', 'length', 'distance', 'tilt', 'pupils', 'inner', 'outer',
        'tail', 'under']),
      single(a('face.eyes.clarity')),
      heading('brows'),
      ...many(b, 'face.brows', ['thickness', 'outer', 'inner', 'lift', 'spacing', 'height', 'angle']),
      heading('nose'),
      ...many(b, 'face.nose', ['size', 'width', 'nostrils', 'length', 'bridge', 'root', 'tip']),
      heading('mouth'),
      ...many(b, 'face.mouth', ['size', 'fullness', 'philtrum', 'height', 'width', 'upper', 'lower', 'bow', 'corners']),
    ],
  },
  {
    key: 'makeup',
    groups: [
      group(choice('makeup.style.preset', ['bare', 'clean', 'softglam', 'douyin', 'coquette', 'evening', 'editorial']),
        a('makeup.style.amount')),
      group(swatch('makeup.lips.shade', LIP_SHADES), a('makeup.lips.amount')),
      single(a('makeup.lips.shine')),
      group(swatch('makeup.blush.shade', BLUSH_SHADES), a('makeup.blush.amount')),
      single(a('makeup.contour.shade')), single(a('makeup.contour.highlight')),
      group(choice('makeup.liner.style', ['thin', 'wing', 'puppy', 'smudged']), swatch('makeup.liner.shade', DARK_SET),
        a('makeup.liner.amount')),
      group(choice('makeup.lashes.style', ['natural', 'curled', 'volume', 'doll']),
        swatch('makeup.lashes.shade', DARK_SET), a('makeup.lashes.amount')),
      {
        key: 'makeup.brows.shade',
        controls: [choice('makeup.brows.shape', ['natural', 'straight', 'arched', 'soft']),
          swatch('makeup.brows.shade', BROW_SHADES), a('makeup.brows.darkness')],
      },
      group(swatch('makeup.lenses.shade', LENS_SHADES), a('makeup.lenses.amount')),
    ],
  },
];

// The range's track as a gradient, for the controls whose value is a colour or a tone.
export const TINTED_TRACKS = {
  'light.brightness': 'linear-gradient(90deg, #4a3d38, #fff3e0)',
  'light.warmth': 'linear-gradient(90deg, #8fb0d6, #efe6df 50%, #f0b066)',
  'light.saturation': 'linear-gradient(90deg, #b5aca8, #e2665f)',
  'skin.tone.lightness': 'linear-gradient(90deg, #6b3f2c, #c08a6c 45%, #f7e0d1)',
  'skin.tone.undertone': 'linear-gradient(90deg, #e59a9f, #efd9cc 50%, #b9b071)',
  'skin.texture.finish': 'linear-gradient(90deg, #fff, #f2ece8 40%, #bdb3ad)',
};

// The message id of a section's, group's or heading's key: "sl-" + the key with "." as "-".
export const labelId = (key) => 'sl-' + key.replaceAll('.', '-');
export const shadeLabelId = (name) => `sl-shade-${name}`;
export const OWN_SHADE_LABEL = 'sl-shade-own';
export const optionLabelId = (word) => `sl-opt-${word}`;

// Every control with its section and group, in the order the rows are built.
const PLACES = new Map();
for (const section of SECTIONS) {
  for (const g of section.groups) {
    for (const control of g.controls) PLACES.set(control.id, { control, section: section.key, group: g });
  }
}

export const SLIDER_IDS = [...PLACES.keys()];
export const isSliderId = (id) => PLACES.has(id);
export const controlOf = (id) => PLACES.get(id)?.control ?? null;
export const sectionOf = (id) => PLACES.get(id)?.section ?? null;

// The amount slider that goes with a shade or style: the last control of its group, when the
// group has several.
export function amountFor(id) {
  const place = PLACES.get(id);
  if (!place || place.group.controls.length < 2) return null;
  const last = place.group.controls.at(-1);
  return last.id === id || last.kind !== 'amount' ? null : last.id;
}

// The message ids the catalogue builds: sections, groups and headings, shades and options.
export function catalogueMessageIds() {
  const ids = new Set();
  for (const section of SECTIONS) {
    ids.add(labelId(section.key));
    for (const g of section.groups) {
      ids.add(labelId(g.key));
      for (const control of g.controls) {
        for (const shade of control.shades ?? []) ids.add(shadeLabelId(shade.name));
        for (const word of control.options ?? []) ids.add(optionLabelId(word));
      }
    }
  }
  ids.add(OWN_SHADE_LABEL);
  return [...ids];
}
