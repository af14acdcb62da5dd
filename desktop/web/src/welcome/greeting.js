// The sign-in greeting: three cards (look, voice, eyes) on a track that glides one card at a time,
// with a copy at each end so that the loop never shows a jump.
import { h } from '../dom.js';
import { t } from '../i18n.js';
import { reducedMotion } from '../motion.js';
import { demoClip } from './clip.js';
import { FIRST_POSITION, TRACK, nextPosition, realPosition, waveHeights } from './greeting-shape.js';
import './greeting.css';

const ADVANCE_MS = 3500;
const JUMP_MS = 750;

function waveform(t0, n, caption, cls) {
  return h('figure', { class: ['wave', cls] },
    h('div', { class: 'wave-bars' }, waveHeights(t0, n).map((px) => h('i', { style: { height: `${px}px` } }))),
    h('figcaption', {}, caption));
}

function cardPicture(card, media) {
  if (card === 'look') {
    return h('div', { class: 'greet-pic greet-look' },
      h('figure', {}, demoClip(media?.welcome?.before), h('figcaption', {}, t('welcome-before'))),
      h('figure', {}, demoClip(media?.welcome?.after), h('figcaption', {}, t('welcome-after'))));
  }
  if (card === 'voice') {
    return h('div', { class: 'greet-pic greet-voice' },
      waveform(1.3, 20, t('welcome-before')),
      waveform(2.1, 15, t('gate-softer'), 'soft'));
  }
  return h('div', { class: 'greet-pic greet-eyes' }, demoClip(media?.welcome?.eyes));
}

// { el, stop() }: stop clears both timers for good.
export function buildGreeting(media) {
  let at = FIRST_POSITION;
  let hovering = false;
  let jumpTimer = null;
  const cards = TRACK.map((card, i) => h('article', {
    class: 'greet-card',
    'data-card': card,
    'aria-hidden': realPosition(i) === null ? null : 'true',
    onclick: () => goTo(i),
  }, cardPicture(card, media), h('h2', {}, t(`gate-${card}-title`)), h('p', {}, t(`gate-${card}-line`))));
  const track = h('div', { class: 'greet-track' }, cards);
  const el = h('div', {
    class: 'greeting',
    onpointerenter: () => { hovering = true; },
    onpointerleave: () => { hovering = false; },
  }, track);

  function show(p, animate) {
    at = p;
    track.classList.toggle('glide', animate && !reducedMotion());
    track.style.setProperty('--at', String(p));
    cards.forEach((card, i) => card.classList.toggle('on', i === p));
  }

  function goTo(p) {
    clearTimeout(jumpTimer);
    jumpTimer = null;
    show(p, true);
    const real = realPosition(p);
    if (real === null) return;
    if (reducedMotion()) show(real, false);
    else jumpTimer = setTimeout(() => show(real, false), JUMP_MS);
  }

  show(at, false);
  const advance = reducedMotion() ? null : setInterval(() => {
    if (!hovering && !document.hidden) goTo(nextPosition(at));
  }, ADVANCE_MS);

  return {
    el,
    position: () => at,
    stop() {
      clearInterval(advance);
      clearTimeout(jumpTimer);
      for (const video of el.querySelectorAll('video')) video.pause();
    },
  };
}
