// A round group of the chat: "As you are" and the two variations, each one picture or three
// (left, front, right) when the round has side pictures. Pictures come from the backend's file
// paths and only ever become an image's source on the vzframe scheme.
import { h } from '../dom.js';
import { fileSrc } from '../frame.js';
import { t } from '../i18n.js';
import { icon } from '../overlay.js';
import { hasSides } from './chat-rules.js';

export const tileName = (i) => (i === 0 ? t('chat-as-you-are') : t('chat-variation', { n: i }));

function pictures(set, sides) {
  const img = (s, cls) => (s?.tile ? h('img', { class: ['chat-pic', cls], src: fileSrc(String(s.tile)), alt: '', draggable: false }) : null);
  if (!sides) return [img(set, 'front')];
  return [img(set.left, 'left'), img(set, 'front'), img(set.right, 'right')];
}

// A variation with a made filter: its tile, the "On" or "Made" badge and the copy button.
function madeTile(tile, live, onCopy) {
  const copy = h('button', { type: 'button', class: 'chat-copy', 'aria-label': t('chat-use-in-label'), title: t('chat-use-in-label'),
    onclick: (event) => onCopy(event.currentTarget) }, icon('copy'));
  return h('div', { class: 'chat-tile-made' }, tile,
    h('span', { class: ['chat-badge', live && 'live'] }, t(live ? 'chat-filter-on' : 'chat-filter-made')), copy);
}

const sameIndex = (at, round, i) => at?.round === round && at?.i === i;

// An element entering for `ms` milliseconds so far (null: not entering): its class, and the time as
// a negative delay, so a rebuilt element goes on with the animation where the one before was.
export function markEntry(el, cls, ms) {
  if (ms === null || ms === undefined) return;
  el.classList.add(cls);
  el.style.setProperty(`--${cls}-at`, `${-Math.round(ms)}ms`);
}

// round: the view's round; o: { current, choosing, held, pressable, kept, filters, live, filling, onPick(i), peek(src),
// onCopy(i, button), marks(i, set, gone) → { class: milliseconds entering or null } }. `filling`: side pictures are
// coming, so missing tiles show ghosts.
export function buildRound(round, o) {
  const sides = hasSides(round);
  const sets = [round.now ?? null, round.pics?.[0] ?? null, round.pics?.[1] ?? null];
  const kept = round.back ? null : (o.current ? o.kept : round.kept) ?? null;
  const tiles = sets.map((set, i) => {
    const on = o.current && (o.choosing ? o.held === i : kept === i);
    const gone = o.choosing ? o.held !== null && o.held !== i : kept !== null && kept !== i;
    const classes = ['chat-tile', on && 'on', kept === i && 'kept', gone && 'gone', !set && 'none', !set && o.filling && 'ghost'];
    const label = tileName(i);
    const body = [set ? pictures(set, sides) : h('span', { class: 'chat-pic none', 'aria-hidden': 'true' }),
      h('span', { class: 'chat-tile-name' }, label)];
    const show = () => (set?.frame ? o.peek(fileSrc(String(set.frame))) : undefined);
    const made = i > 0 && set && (o.filters ?? []).some((f) => sameIndex(f, round.round, i));
    const wrap = (tile) => (made ? madeTile(tile, sameIndex(o.live, round.round, i), (button) => o.onCopy?.(i, button)) : tile);
    const el = !set || !o.pressable ? h('div', { class: classes, 'data-i': i, onmouseenter: show }, body) : h('button', {
      type: 'button', class: classes, 'data-i': i, 'aria-label': label,
      'aria-pressed': o.choosing ? String(o.held === i) : null, title: o.choosing ? null : t('chat-go-back'),
      onclick: () => o.onPick(i), onmouseenter: show, onfocus: show,
    }, body);
    for (const [cls, ms] of Object.entries(o.marks?.(i, set, gone) ?? {})) markEntry(el, cls, ms);
    return wrap(el);
  });
  return h('div', {
    class: ['chat-round', sides && 'sides', o.current && 'current'], 'data-round': round.round,
    role: o.choosing ? 'group' : null, 'aria-label': o.choosing ? t('chat-choose-keep-label') : null,
    onmouseleave: () => o.peek(null),
  }, tiles);
}
