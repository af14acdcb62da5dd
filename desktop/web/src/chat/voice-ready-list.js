// The voices that are ready now, under a voice round's offer: a search field (asked 200 ms after the
// last key; only the newest answer counts), at most 5 rows, each with a play button whose ring
// fills while its sample loads, the name (and why its sample failed), and "Use".
import { errorText } from '../bridge.js';
import { h, setText } from '../dom.js';
import { call } from '../frame.js';
import { t } from '../i18n.js';
import { icon } from '../overlay.js';
import { FIRST_LOAD_S, learnLoadTime, readyKey, ringFraction } from './voice-rules.js';

const SEARCH_WAIT_MS = 200;
const MAX_ROWS = 5;
const RING_R = 9;
const RING_LENGTH = 2 * Math.PI * RING_R;
const SVG = 'http://www.w3.org/2000/svg';

// Page-wide, with the player: each ready voice's load (since a time, or failed with a text) and
// the time a load is expected to take.
const loads = new Map();
let expectedLoad = FIRST_LOAD_S;

function ring() {
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('class', 'voice-ring');
  svg.setAttribute('viewBox', '0 0 22 22');
  svg.setAttribute('aria-hidden', 'true');
  const circle = document.createElementNS(SVG, 'circle');
  for (const [k, v] of [['cx', 11], ['cy', 11], ['r', RING_R], ['stroke-dasharray', RING_LENGTH.toFixed(2)],
    ['stroke-dashoffset', RING_LENGTH.toFixed(2)]]) circle.setAttribute(k, String(v));
  svg.append(circle);
  return svg;
}

// o: { player, about, busy(), use(voice), onPlaying() }. update(round) redraws with new round data.
export function createReadyList(o) {
  let about = o.about ?? '';
  let asked = 0;
  let timer = null;
  let answer = []; // the newest list
  let status = '';
  let frame = 0;
  const search = h('input', { type: 'search', class: 'voice-search', placeholder: t('voice-search-placeholder'),
    'aria-label': t('voice-search-placeholder') });
  const rows = h('ul', { class: 'voice-ready-rows' });
  const line = h('p', { class: 'voice-ready-status', role: 'status' });
  const el = h('div', { class: 'voice-ready' }, h('p', { class: 'voice-ready-label' }, t('voice-ready-now')), rows, line, search);

  async function ask() {
    const mine = ++asked;
    try {
      const list = await call('voice_list', { q: search.value, about });
      if (mine !== asked) return;
      answer = Array.isArray(list) ? list : [];
      status = answer.length ? '' : t('voice-search-none');
    } catch (reason) {
      if (mine !== asked) return;
      answer = [];
      status = errorText(reason);
    }
    draw();
  }

  search.addEventListener('input', () => {
    clearTimeout(timer);
    timer = setTimeout(ask, SEARCH_WAIT_MS);
  });

  function paintRings() {
    frame = 0;
    let loading = false;
    for (const row of rows.children) {
      const load = loads.get(row.dataset.id);
      const circle = row.querySelector('.voice-ring circle');
      if (!circle) continue;
      const fill = load?.since !== undefined ? ringFraction((Date.now() - load.since) / 1000, expectedLoad) : 0;
      if (load?.since !== undefined) loading = true;
      circle.setAttribute('stroke-dashoffset', ((1 - fill) * RING_LENGTH).toFixed(2));
      row.querySelector('.voice-ring').dataset.fill = fill.toFixed(2);
    }
    if (loading) frame = requestAnimationFrame(paintRings);
  }

  async function hear(voice) {
    const id = String(voice.id);
    const key = readyKey(id);
    if (loads.get(id)?.failed) return;
    const fresh = !o.player.cached(key) && o.player.playingKey() !== key;
    const since = Date.now();
    if (fresh) loads.set(id, { since });
    draw();
    try {
      await o.player.play(key, () => call('voice_list_sample', { id }));
      if (fresh) {
        expectedLoad = learnLoadTime(expectedLoad, (Date.now() - since) / 1000);
        loads.delete(id);
      }
    } catch (reason) {
      loads.set(id, { failed: errorText(reason) });
    }
    draw();
  }

  function row(voice) {
    const id = String(voice?.id ?? '');
    const name = String(voice?.name ?? '');
    const load = loads.get(id);
    const playing = o.player.playingKey() === readyKey(id);
    const label = t(playing ? 'voice-stop' : 'voice-hear', { name });
    return h('li', { class: ['voice-ready-row', playing && 'playing', load?.failed && 'failed', load?.since !== undefined && 'loading'],
      'data-id': id, onclick: (event) => {
        if (!event.target.closest('button') && !load?.failed) hear(voice);
      } },
    h('button', { type: 'button', class: 'voice-play', disabled: Boolean(load?.failed), 'aria-label': label, title: label,
      onclick: () => hear(voice) }, ring(), icon(playing ? 'pause' : 'play')),
    h('span', { class: 'voice-ready-name' }, name, load?.failed ? h('span', { class: 'voice-ready-why' }, load.failed) : null),
    h('button', { type: 'button', class: 'btn voice-use', disabled: o.busy(), 'aria-label': t('voice-use-named', { name }),
      onclick: () => o.use(voice) }, t('voice-use')));
  }

  function draw() {
    rows.replaceChildren(...answer.slice(0, MAX_ROWS).map(row));
    setText(line, status);
    line.hidden = !status;
    if (!frame) paintRings();
  }

  ask();
  return {
    el,
    update(round) {
      about = round?.about ?? '';
      draw();
    },
  };
}
