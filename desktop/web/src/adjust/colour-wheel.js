// The colour wheel popover of a swatch group's own colour: hue by angle and saturation by
// distance on a 168 px wheel, a lightness range (15..100) and the eyedropper.
import { h, setText } from '../dom.js';
import { call } from '../frame.js';
import { t } from '../i18n.js';
import { icon, openPopover, withPicker } from '../overlay.js';
import { hexToHsv, hsvToHex, isHexColour } from '../sliders/colour.js';
import { setAttr, setStyle } from './draw-helpers.js';

const SIZE = 168;
const MIN_VALUE = 0.15;

// The wheel's pixels: hue by angle, saturation by distance, full value; transparent outside the
// circle, the rim anti-aliased over one pixel.
function paintWheel(canvas) {
  const side = Math.round(SIZE * Math.min(globalThis.devicePixelRatio || 1, 2));
  canvas.width = side;
  canvas.height = side;
  const ctx = canvas.getContext('2d');
  if (!ctx) return;
  const image = ctx.createImageData(side, side);
  const r = side / 2;
  for (let y = 0; y < side; y++) {
    for (let x = 0; x < side; x++) {
      const dx = x + 0.5 - r;
      const dy = y + 0.5 - r;
      const d = Math.hypot(dx, dy);
      const alpha = Math.min(1, Math.max(0, r - d + 0.5));
      if (alpha <= 0) continue;
      const hex = hsvToHex((Math.atan2(dy, dx) * 180) / Math.PI, Math.min(1, d / r), 1);
      const i = (y * side + x) * 4;
      image.data[i] = parseInt(hex.slice(1, 3), 16);
      image.data[i + 1] = parseInt(hex.slice(3, 5), 16);
      image.data[i + 2] = parseInt(hex.slice(5, 7), 16);
      image.data[i + 3] = Math.round(alpha * 255);
    }
  }
  ctx.putImageData(image, 0, 0);
}

// Opens the wheel under `button`, starting from `start` ("#rrggbb"); `onChange(colour)` on every
// change, `onClosed()` when the popover goes.
export function openColourWheel(button, title, start, onChange, onClosed) {
  const hsv = hexToHsv(start) ?? { h: 0, s: 0, v: 1 };
  hsv.v = Math.max(MIN_VALUE, hsv.v);
  const colour = () => hsvToHex(hsv.h, hsv.s, hsv.v);

  const canvas = h('canvas', { class: 'wheel-canvas', width: SIZE, height: SIZE, 'aria-hidden': 'true' });
  const knob = h('span', { class: 'wheel-knob', 'aria-hidden': 'true' });
  const wheel = h('div', {
    class: 'wheel', role: 'slider', tabIndex: 0, 'aria-label': t('sl-wheel-hue'),
    'aria-valuemin': 0, 'aria-valuemax': 360,
  }, canvas, knob);
  const dot = h('span', { class: 'wheel-dot', 'aria-hidden': 'true' });
  const light = h('input', {
    type: 'range', class: 'wheel-light', min: 15, max: 100, step: 1, 'aria-label': t('sl-wheel-light'),
  });
  const dropper = h('button', {
    type: 'button', class: 'wheel-dropper', 'aria-label': t('sl-wheel-dropper'), title: t('sl-wheel-dropper'),
  }, icon('dropper'));
  const code = h('span', { class: 'wheel-code' });

  function draw() {
    const hex = colour();
    const rad = (hsv.h * Math.PI) / 180;
    setStyle(knob, 'left', `${50 + 50 * hsv.s * Math.cos(rad)}%`);
    setStyle(knob, 'top', `${50 + 50 * hsv.s * Math.sin(rad)}%`);
    setStyle(knob, '--colour', hsvToHex(hsv.h, hsv.s, 1));
    setStyle(dot, '--colour', hex);
    setStyle(light, '--track', `linear-gradient(90deg, ${hsvToHex(hsv.h, hsv.s, MIN_VALUE)}, ${hsvToHex(hsv.h, hsv.s, 1)})`);
    setAttr(wheel, 'aria-valuenow', Math.round(hsv.h));
    setAttr(wheel, 'aria-valuetext', hex);
    const v = String(Math.round(hsv.v * 100));
    if (light.value !== v) light.value = v;
    setText(code, hex);
  }
  const changed = () => {
    draw();
    onChange(colour());
  };

  function fromPointer(event) {
    const box = wheel.getBoundingClientRect();
    const dx = event.clientX - (box.left + box.width / 2);
    const dy = event.clientY - (box.top + box.height / 2);
    hsv.h = (((Math.atan2(dy, dx) * 180) / Math.PI) + 360) % 360;
    hsv.s = Math.min(1, Math.hypot(dx, dy) / (box.width / 2));
    changed();
  }
  wheel.addEventListener('pointerdown', (event) => {
    wheel.setPointerCapture?.(event.pointerId);
    fromPointer(event);
  });
  wheel.addEventListener('pointermove', (event) => {
    if (wheel.hasPointerCapture?.(event.pointerId)) fromPointer(event);
  });
  wheel.addEventListener('keydown', (event) => {
    const turn = event.shiftKey ? 15 : 5;
    if (event.key === 'ArrowLeft') hsv.h = (hsv.h - turn + 360) % 360;
    else if (event.key === 'ArrowRight') hsv.h = (hsv.h + turn) % 360;
    else if (event.key === 'ArrowUp') hsv.s = Math.min(1, Math.round((hsv.s + 0.05) * 100) / 100);
    else if (event.key === 'ArrowDown') hsv.s = Math.max(0, Math.round((hsv.s - 0.05) * 100) / 100);
    else return;
    event.preventDefault();
    changed();
  });
  light.addEventListener('input', () => {
    hsv.v = Math.max(MIN_VALUE, Number(light.value) / 100);
    changed();
  });
  dropper.addEventListener('click', async () => {
    let answer = null;
    try {
      answer = await withPicker(call('pick_screen_color', {}));
    } catch {
      answer = null; // a failed pick is no colour
    }
    if (!isHexColour(answer) || !popover.isConnected) return;
    const picked = hexToHsv(answer);
    Object.assign(hsv, picked, { v: Math.max(MIN_VALUE, picked.v) });
    changed();
  });

  const popover = openPopover(button, title, (el) => {
    el.classList.add('wheel-popover');
    el.append(h('p', { class: 'wheel-title' }, title), wheel,
      h('div', { class: 'wheel-row' }, dot, light, dropper), code);
    paintWheel(canvas);
    draw();
    return onClosed;
  });
  wheel.focus();
  return popover;
}
