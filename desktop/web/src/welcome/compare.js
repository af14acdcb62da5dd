// The before/after comparison: the before clip over the after clip, cut at a split the user drags
// or moves with the keys.
import { onClipEnd } from '../clip-loop.js';
import { h } from '../dom.js';
import { t } from '../i18n.js';
import { demoClip } from './clip.js';

const STEP = { ArrowLeft: -5, ArrowRight: 5, Home: -100, End: 100 };
const clamp = (v) => Math.min(100, Math.max(0, v));

export function buildCompare(media) {
  let split = 50;
  const after = demoClip(media?.welcome?.after, { loop: false, cls: 'cmp-clip' });
  const before = demoClip(media?.welcome?.before, { loop: false, cls: 'cmp-clip' });
  const el = h('div', {
    class: 'compare',
    role: 'slider',
    tabIndex: 0,
    'aria-label': `${t('welcome-before')} / ${t('welcome-after')}`,
    'aria-valuemin': '0',
    'aria-valuemax': '100',
  },
  h('div', { class: 'cmp-after' }, after, h('span', { class: 'cmp-tag right' }, t('welcome-after'))),
  h('div', { class: 'cmp-before' }, before, h('span', { class: 'cmp-tag left' }, t('welcome-before'))),
  h('div', { class: 'cmp-knob' }));

  function set(value) {
    split = clamp(value);
    el.style.setProperty('--split', `${split}%`);
    el.setAttribute('aria-valuenow', String(Math.round(split)));
  }
  const fromPointer = (event) => {
    const box = el.getBoundingClientRect();
    if (box.width > 0) set(((event.clientX - box.left) / box.width) * 100);
  };
  el.addEventListener('pointerdown', (event) => {
    try {
      el.setPointerCapture(event.pointerId);
    } catch {
      // a pointer the engine no longer tracks: follow this press only
    }
    fromPointer(event);
  });
  el.addEventListener('pointermove', (event) => {
    if (el.hasPointerCapture?.(event.pointerId)) fromPointer(event);
  });
  el.addEventListener('keydown', (event) => {
    if (!(event.key in STEP)) return;
    event.preventDefault();
    set(split + STEP[event.key]);
  });
  // The clips restart together when the before clip ends, so they stay in step.
  onClipEnd(before, () => {
    for (const clip of [before, after]) {
      clip.currentTime = 0;
      clip.play?.()?.catch?.(() => {});
    }
  });
  set(split);
  return { el, value: () => split };
}
