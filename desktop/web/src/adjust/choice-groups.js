// Shade swatches and style choices: radio buttons that set a name (or clear it), with the amount
// rule of their group; the own colour opens the colour wheel.
import { h } from '../dom.js';
import { t } from '../i18n.js';
import { closeOverlay, hoverLabel } from '../overlay.js';
import { amountFor, optionLabelId, OWN_SHADE_LABEL, shadeLabelId } from '../sliders/catalogue.js';
import { openColourWheel } from './colour-wheel.js';
import { setAttr, setStyle, toggleClass } from './draw-helpers.js';

const checkedAttr = (el, on) => setAttr(el, 'aria-checked', on ? 'true' : 'false');

// values(): the shown values now.
function amountOf(id, values) {
  const amountId = amountFor(id);
  return { amountId, amount: amountId ? Number(values()[amountId] ?? 0) : 0 };
}

export function buildSwatchGroup({ control, label, sender, values }) {
  const { id, shades } = control;
  let current = null;
  const buttons = shades.map((shade) => hoverLabel(h('button', {
    type: 'button', class: 'swatch', role: 'radio', 'aria-checked': 'false',
    'aria-label': t(shadeLabelId(shade.name)), style: { '--swatch': shade.colour },
    onclick: () => sender.choose(id, current === shade.name ? null : shade.name, amountOf(id, values)),
  })));
  let wheel = null; // the open wheel's popover
  const own = hoverLabel(h('button', {
    type: 'button', class: 'swatch own', role: 'radio', 'aria-checked': 'false', 'aria-label': t(OWN_SHADE_LABEL),
    'aria-haspopup': 'dialog', 'aria-expanded': 'false',
    onclick: () => {
      if (wheel) {
        closeOverlay();
        return;
      }
      const named = shades.find((shade) => shade.name === current);
      const start = current?.startsWith?.('#') ? current : (named ?? shades[0]).colour.toLowerCase();
      let first = true;
      wheel = openColourWheel(own, t(OWN_SHADE_LABEL), start, (colour) => {
        const merge = !first;
        first = false;
        sender.choose(id, colour, merge ? { merge: true } : amountOf(id, values));
      }, () => {
        wheel = null;
      });
    },
  }));
  const el = h('div', { class: 'swatches', role: 'radiogroup', 'aria-label': label }, buttons, own);

  function draw(value) {
    current = value ?? null;
    shades.forEach((shade, i) => checkedAttr(buttons[i], current === shade.name));
    const isOwn = typeof current === 'string' && current.startsWith('#');
    checkedAttr(own, isOwn);
    toggleClass(own, 'set', isOwn);
    if (isOwn) setStyle(own, '--swatch', current);
  }
  draw(null);
  return { id, el, set: draw, draw };
}

export function buildChoiceGroup({ control, label, sender, values }) {
  const { id, options } = control;
  const clears = id === 'makeup.style.preset';
  let current = null;
  const checked = () => current ?? (clears ? null : options[0]);
  const buttons = options.map((word) => h('button', {
    type: 'button', class: 'choice', role: 'radio', 'aria-checked': 'false',
    onclick: () => {
      if (checked() === word) {
        if (clears) sender.choose(id, null);
        else if (current === null) sender.choose(id, word, amountOf(id, values));
        return;
      }
      sender.choose(id, word, amountOf(id, values));
    },
  }, t(optionLabelId(word))));
  const el = h('div', { class: 'choices', role: 'radiogroup', 'aria-label': label }, buttons);

  function draw(value) {
    current = typeof value === 'string' && options.includes(value) ? value : null;
    options.forEach((word, i) => checkedAttr(buttons[i], checked() === word));
  }
  draw(null);
  return { id, el, set: draw, draw };
}
