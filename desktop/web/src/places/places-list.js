// The list of recorded places in Settings' clips page, each with a delete action behind a
// question. It reloads on "vz:clips-changed" while it is on the page; its host row shows only
// when there are places.
import { errorText } from '../bridge.js';
import { h, setText } from '../dom.js';
import { call } from '../frame.js';
import { t } from '../i18n.js';
import { CLIPS_CHANGED_EVENT, dispatchPageEvent } from '../window-events.js';
import { listedPlaces } from './fill-cells.js';
import './places.css';

export function buildPlacesList(row) {
  const rows = h('ul', { class: 'places-rows' });
  const error = h('p', { class: 'places-error', role: 'alert', hidden: true });
  const el = h('div', { class: 'places-list' }, rows, error);
  row.hidden = true;

  let places = [];
  let asking = null; // the id of the place whose row asks, or null
  let deleting = false;
  let generation = 0;
  let loaded = false; // the first answer came (by then the panel has put the list on the page)

  const showError = (text) => {
    setText(error, text ?? '');
    error.hidden = !text;
  };

  function placeRow(place) {
    const thumb = typeof place.thumb_url === 'string' && place.thumb_url
      ? h('img', { class: 'place-thumb', src: place.thumb_url, alt: '' })
      : h('span', { class: 'place-thumb empty', 'aria-hidden': 'true' });
    const id = String(place.id);
    if (asking !== id) {
      return h('li', { class: 'place-row', 'data-place': id }, thumb,
        h('button', { type: 'button', class: 'text-link', 'aria-label': t('clips-delete-place'),
          onclick: () => ask(id) }, t('clips-delete')));
    }
    const yes = h('button', { type: 'button', class: 'btn primary', disabled: deleting,
      onclick: () => remove(id) }, t('clips-delete'));
    const no = h('button', { type: 'button', class: 'btn', onclick: () => ask(null) }, t('clips-cancel'));
    return h('li', { class: 'place-row asking', 'data-place': id }, thumb,
      h('div', { class: 'place-question', role: 'group', 'aria-label': t('clips-delete-place') }, yes, no));
  }

  function draw() {
    rows.replaceChildren(...places.map(placeRow));
    row.hidden = places.length === 0;
  }

  function ask(id) {
    if (deleting) return;
    asking = id;
    draw();
    rows.querySelector(asking === null ? 'button' : '.place-question button')?.focus({ preventScroll: true });
  }

  async function remove(id) {
    if (deleting) return;
    deleting = true;
    draw();
    try {
      await call('delete_place', { id });
      showError(null);
      deleting = false;
      asking = null;
      draw();
      dispatchPageEvent(CLIPS_CHANGED_EVENT);
    } catch (reason) {
      showError(errorText(reason));
      deleting = false;
      asking = null;
      draw();
    }
  }

  async function load() {
    const mine = ++generation;
    let answer = null;
    try {
      answer = await call('get_places', {});
    } catch {}
    loaded = true;
    if (mine !== generation) return;
    places = listedPlaces(answer);
    if (asking !== null && !places.some((place) => String(place.id) === asking)) asking = null;
    draw();
  }

  // An event that finds the list off the page after its first answer removes the listener.
  const onChanged = () => {
    if (loaded && !el.isConnected) {
      window.removeEventListener(CLIPS_CHANGED_EVENT, onChanged);
      return;
    }
    load();
  };
  window.addEventListener(CLIPS_CHANGED_EVENT, onChanged);
  load();
  return el;
}
