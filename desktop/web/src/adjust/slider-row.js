// One slider row: a range input (step 1) with its label and value text. It reports each move to
// the panel's sender and draws values from snapshots, animated when the panel gives an order.
import { h, setText } from '../dom.js';
import { lang } from '../i18n.js';
import { TINTED_TRACKS } from '../sliders/catalogue.js';
import { formatValue } from '../sliders/value-format.js';
import { reducedMotion, setStyle, toggleClass } from './draw-helpers.js';

const STAGGER_MS = 70;
const ANIMATION_MS = 420;
const easeOutCubic = (t) => 1 - (1 - t) ** 3;

// Where the fill of a value starts and ends (0..1): from the centre for bipolar, else from the left.
export function trackPlaces(kind, v) {
  if (kind === 'bipolar') {
    const p = (v + 100) / 200;
    return { p, from: Math.min(p, 0.5), to: Math.max(p, 0.5) };
  }
  const p = v / 100;
  return { p, from: 0, to: p };
}

// id, kind ("amount" | "bipolar"), label (text), note (text or null), sender (the panel's).
export function buildSliderRow({ id, kind, label, note = null, sender, labelled = true }) {
  const min = kind === 'bipolar' ? -100 : 0;
  const value = h('output', { class: 'sl-value' });
  const input = h('input', {
    type: 'range', class: ['sl-range', kind, TINTED_TRACKS[id] ? 'tinted' : null], min, max: 100, step: 1, value: 0,
    'aria-label': label, style: TINTED_TRACKS[id] ? { '--track': TINTED_TRACKS[id] } : null,
  });
  const head = labelled
    ? h('div', { class: 'sl-head' }, h('span', { class: 'sl-name' }, label), note ? h('span', { class: 'sl-note' }, note) : null, value)
    : null;
  const el = h('div', { class: ['sl-row', kind, labelled ? null : 'bare'], 'data-id': id }, head, input, labelled ? null : value);

  let shown = null; // the value drawn now
  let anim = null; // { target, frame }

  function draw(v) {
    shown = v;
    const text = String(v);
    if (input.value !== text) input.value = text;
    toggleClass(input, 'off', v === 0);
    toggleClass(el, 'on', v !== 0);
    const { p, from, to } = trackPlaces(kind, v);
    setStyle(el, '--p', String(p));
    setStyle(el, '--from', String(from));
    setStyle(el, '--to', String(to));
    const spoken = formatValue(id, v, lang);
    setText(value, spoken);
    if (input.getAttribute('aria-valuetext') !== spoken) input.setAttribute('aria-valuetext', spoken);
  }

  function stop() {
    if (anim) cancelAnimationFrame(anim.frame);
    anim = null;
  }

  // A value from a snapshot: jumps, or with an order animates after 70 ms per position.
  function set(v, order) {
    if (sender.dragging === id) return;
    if (order === undefined || order === null || reducedMotion() || shown === null) {
      stop();
      if (shown !== v) draw(v);
      return;
    }
    if (anim?.target === v) return;
    if (!anim && shown === v) return;
    stop();
    const start = Date.now() + order * STAGGER_MS;
    const from = shown;
    const step = () => {
      const t = Math.min(1, Math.max(0, (Date.now() - start) / ANIMATION_MS));
      const now = t >= 1 ? v : Math.round(from + (v - from) * easeOutCubic(t));
      if (now !== shown) draw(now);
      if (t >= 1) anim = null;
      else anim.frame = requestAnimationFrame(step);
    };
    anim = { target: v, frame: requestAnimationFrame(step) };
  }

  input.addEventListener('pointerdown', () => sender.begin(id));
  input.addEventListener('input', () => {
    stop();
    const v = Number(input.value);
    draw(v);
    sender.move(id, v);
  });
  for (const name of ['change', 'pointerup', 'pointercancel']) input.addEventListener(name, () => sender.end(id));
  input.addEventListener('dblclick', () => {
    stop();
    draw(0);
    sender.clear(id);
  });

  return { id, el, set, draw, get shown() { return shown; } };
}
