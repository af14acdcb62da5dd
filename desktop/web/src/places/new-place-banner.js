// The banner on the picture while she sits in front of a background her filter has not seen:
// it asks where she is now and then, and after two unknown answers in a row offers to record
// here. Closed, it stays away until a known place has been seen.
import { errorText } from '../bridge.js';
import { h, setText } from '../dom.js';
import { call } from '../frame.js';
import { t } from '../i18n.js';
import { icon } from '../overlay.js';
import { fillShotsForCells, runWords } from '../shots.js';
import { savingOn } from '../making/saving-rules.js';
import { wantedCells } from './fill-cells.js';
import { runSpeed } from '../onboard/guided-rules.js';

const FIRST_MS = 5000;
const AGAIN_MS = 10000;
const LATER_MS = 60000;

// Whether the banner may show: clips are saved, the engine runs, a personal model exists, and no
// guided recording is up, recording or sending.
export function newPlaceEligible(state) {
  const onboard = state?.onboard ?? {};
  return savingOn(state) && state?.enabled === true && state?.status === 'running'
    && (state?.shape?.model === true || state?.hair?.model === true)
    && onboard.pane !== 'capture' && onboard.recording !== true && onboard.uploading !== true;
}

export function buildNewPlaceBanner() {
  const text = h('p', { class: 'banner-text' }, t('newplace-unseen'));
  const button = h('button', { type: 'button', class: 'banner-button', onclick: () => record() }, t('newplace-record-here'));
  const close = h('button', { type: 'button', class: 'banner-close', 'aria-label': t('newplace-not-now'),
    title: t('newplace-not-now'), onclick: () => {
      dismissed = true;
      show(false);
    } }, icon('close'));
  const el = h('div', { class: 'banner newplace', inert: true, 'aria-hidden': 'true' },
    text, h('div', { class: 'banner-actions' }, button), close);

  let state = null;
  let eligible = false;
  let generation = 0; // raised whenever eligibility ends: answers of an older one are dropped
  let timer = null;
  let checking = false;
  let unknown = 0;
  let dismissed = false;
  let shown = false;
  let cells = [];

  function show(on) {
    shown = on;
    el.classList.toggle('in', on);
    el.inert = !on;
    if (on) {
      el.setAttribute('role', 'status');
      el.removeAttribute('aria-hidden');
    } else {
      el.removeAttribute('role');
      el.setAttribute('aria-hidden', 'true');
    }
  }

  function schedule(ms) {
    clearTimeout(timer);
    timer = setTimeout(check, ms / runSpeed(state));
  }

  async function check() {
    timer = null;
    if (checking || !eligible) return;
    checking = true;
    const mine = generation;
    let answer = null;
    try {
      answer = await call('current_place', {});
    } catch {}
    if (mine !== generation) return;
    try {
      if (answer?.sure === true && answer.id == null) {
        unknown += 1;
        if (unknown >= 2 && !dismissed && !shown) await offer(mine);
      } else if (answer?.sure === true) {
        unknown = 0;
        dismissed = false;
        show(false);
      }
    } finally {
      if (mine === generation) {
        checking = false;
        schedule(unknown === 1 ? AGAIN_MS : LATER_MS);
      }
    }
  }

  async function offer(mine) {
    let places = null;
    try {
      places = await call('get_places', {});
    } catch {}
    if (mine !== generation) return;
    cells = wantedCells(places);
    button.disabled = false;
    setText(button, t('newplace-record', { what: runWords(fillShotsForCells(cells), t) }));
    if (eligible && !dismissed) show(true);
  }

  async function record() {
    button.disabled = true;
    try {
      await call('capture_cells', { cells });
      dismissed = true;
      show(false);
    } catch (reason) {
      setText(button, errorText(reason));
    } finally {
      button.disabled = false;
    }
  }

  function draw(next) {
    state = next;
    const now = newPlaceEligible(next);
    if (now === eligible) return;
    eligible = now;
    if (now) {
      schedule(FIRST_MS);
      return;
    }
    generation += 1;
    clearTimeout(timer);
    timer = null;
    checking = false;
    unknown = 0;
    show(false);
  }

  return { el, draw };
}
