// A button that acts only when held: 1200 ms of the primary pointer button (captured) or of Space
// or Enter (key repeat ignored). Letting go earlier cancels; a release by the user (not a lost
// capture, a cancel or a blur) says "Hold to delete" for 1800 ms.
import { h, setText } from '../dom.js';
import { t } from '../i18n.js';

const HOLD_MS = 1200;
const HINT_MS = 1800;
const KEYS = new Set([' ', 'Enter']);

// run(): the action, awaited; the button is disabled while it runs. Returns { el, stop() }.
export function buildHoldButton(run) {
  let holding = false;
  let running = false;
  let holdTimer = null;
  let hintTimer = null;
  const label = h('span', { class: 'hold-label' }, t('delete-clips'));
  const el = h('button', { type: 'button', class: 'btn hold-delete' }, h('span', { class: 'hold-fill' }), label);

  function start() {
    if (holding || running || el.disabled) return;
    holding = true;
    clearTimeout(hintTimer);
    setText(label, t('delete-clips'));
    el.classList.add('holding');
    holdTimer = setTimeout(fire, HOLD_MS);
  }

  function release(byUser) {
    if (!holding) return;
    holding = false;
    clearTimeout(holdTimer);
    el.classList.remove('holding');
    if (!byUser) return;
    setText(label, t('hold-to-delete'));
    clearTimeout(hintTimer);
    hintTimer = setTimeout(() => setText(label, t('delete-clips')), HINT_MS);
  }

  async function fire() {
    holding = false;
    el.classList.remove('holding');
    running = true;
    el.disabled = true;
    try {
      await run();
    } finally {
      running = false;
      el.disabled = false;
    }
  }

  el.addEventListener('pointerdown', (event) => {
    if (event.button !== 0) return;
    try {
      el.setPointerCapture(event.pointerId);
    } catch {
      // a pointer the engine no longer tracks: hold without capture
    }
    start();
  });
  el.addEventListener('pointerup', () => release(true));
  el.addEventListener('pointercancel', () => release(false));
  el.addEventListener('lostpointercapture', () => release(false));
  el.addEventListener('blur', () => release(false));
  el.addEventListener('keydown', (event) => {
    if (!KEYS.has(event.key)) return;
    event.preventDefault();
    if (!event.repeat) start();
  });
  el.addEventListener('keyup', (event) => {
    if (!KEYS.has(event.key)) return;
    event.preventDefault();
    release(true);
  });

  return {
    el,
    stop() {
      clearTimeout(holdTimer);
      clearTimeout(hintTimer);
      holding = false;
    },
  };
}
