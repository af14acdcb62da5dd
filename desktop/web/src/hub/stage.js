// The stage: the live picture's canvas, a still laid over it (peek), the camera-off box, the
// paused tag and the call banner, redrawn from each snapshot and the frames' liveness.
import { call } from '../frame.js';
import { h, setText } from '../dom.js';
import { t } from '../i18n.js';
import { buildCallBanner } from './call-banner.js';
import { effectsKeys, viewBox, viewState } from './stage-rules.js';
import { createStageDrawing } from './stage-drawing.js';
import './stage.css';

const PEEK_MS = 460;
const reducedMotion = () => window.matchMedia?.('(prefers-reduced-motion: reduce)').matches === true;

export function buildStage({ isLive }) {
  const canvas = h('canvas', { class: 'stage-canvas', width: 1280, height: 720 });
  const still = h('img', { class: 'stage-still', alt: '', hidden: true, draggable: false });
  const boxText = h('p', { class: 'stage-off-text' });
  const boxButton = h('button', { type: 'button', class: 'stage-off-button', hidden: true });
  const box = h('div', { class: 'stage-off', hidden: true }, boxText, boxButton);
  const paused = h('p', { class: 'stage-paused', hidden: true });
  const banner = buildCallBanner();
  const el = h('div', { class: 'stage' }, canvas, still, box, paused, banner.el);
  const drawing = createStageDrawing(canvas);

  let boxCommand = null;
  boxButton.addEventListener('click', () => {
    if (boxCommand) call(boxCommand, {}).catch(() => {});
  });

  let lastView = null;
  function draw(state) {
    const view = viewState(state.status, isLive());
    if (view !== lastView) {
      el.classList.toggle('live', view === 'live');
      el.dataset.view = view;
      lastView = view;
    }
    const content = viewBox(view, state.statusMessage, state.camera);
    if (box.hidden !== !content) box.hidden = !content;
    if (content) {
      setText(boxText, t(...content.text));
      boxCommand = content.button?.command ?? null;
      if (boxButton.hidden !== !content.button) boxButton.hidden = !content.button;
      if (content.button) setText(boxButton, t(content.button.label));
    }
    const showPaused = view === 'live' && state.enabled === false;
    if (paused.hidden !== !showPaused) paused.hidden = !showPaused;
    if (showPaused) setText(paused, t('hub-paused', { keys: effectsKeys(navigator.platform) }));
    banner.draw(state);
  }

  // A still over the live picture: p = null removes it; { src, pinned, fit, filter }.
  function peek(p) {
    if (!p || !p.src) {
      still.hidden = true;
      still.removeAttribute('src');
      still.getAnimations?.().forEach((a) => a.cancel());
      el.classList.remove('peeking', 'pinned');
      return;
    }
    const wasShown = el.classList.contains('peeking') || el.classList.contains('pinned');
    const changed = still.getAttribute('src') !== p.src;
    if (changed) still.src = p.src;
    still.classList.toggle('contain', p.fit === 'contain');
    const filter = typeof p.filter === 'string' ? p.filter : '';
    still.style.setProperty('filter', filter || 'none');
    still.hidden = false;
    el.classList.toggle('pinned', Boolean(p.pinned));
    el.classList.toggle('peeking', !p.pinned);
    if ((changed || !wasShown) && !reducedMotion()) {
      const base = filter && filter !== 'none' ? `${filter} ` : '';
      still.animate([
        { opacity: 0, filter: `${base}blur(14px)` },
        { opacity: 1, filter: `${base}blur(14px)`, offset: 0.3 },
        { opacity: 1, filter: `${base}blur(0px)` },
      ], { duration: PEEK_MS, easing: 'cubic-bezier(.2, .7, .2, 1)' });
    }
  }

  return { el, canvas, drawing, draw, peek };
}
