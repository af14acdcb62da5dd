// The Settings panel: it takes the side panel's place in the preview section while open. Built on
// opening and thrown away on closing; while open it follows the state through its own subscription.
import { errorText } from '../bridge.js';
import { h, setText } from '../dom.js';
import { call, snapshot, subscribe } from '../frame.js';
import { list, t } from '../i18n.js';
import { reducedMotion } from '../motion.js';
import { closeOverlay, hoverLabel, icon, overlayOpen, toast } from '../overlay.js';
import { registerScreen, screen } from '../screens/registry.js';
import { guidedRunning } from '../onboard/running.js';
import { deletionBurst } from '../places/deletion-burst.js';
import { buildPlacesList } from '../places/places-list.js';
import { BINS, MAIN_SHOTS, runMinutes } from '../shots.js';
import { previewPalette } from '../theme.js';
import { CLIPS_CHANGED_EVENT, SETTINGS_EVENT, dispatchPageEvent, onPageEvent } from '../window-events.js';
import { signOutAndReload } from '../welcome/account-card.js';
import { buildHoldButton } from './hold-button.js';
import { buildPaletteSettings } from './palettes.js';
import './settings.css';

const CLOSE_MS = 500;
const BURST_MS = 900;
const THEMES = ['light', 'dark', 'system'];
const themeLabel = (theme) => ({ light: t('theme-light'), dark: t('theme-dark'), system: t('theme-system') })[theme];
let panels = 0;

const previewSection = () => document.querySelector('section.preview');
// The top bar's gear: the button labelled like the panel's title.
const gear = () => [...document.querySelectorAll('header.top button')].find((b) => b.getAttribute('aria-label') === t('settings-title')) ?? null;

function checkboxRow(id, note, onchange) {
  const box = h('input', { type: 'checkbox', onchange: () => onchange(box) });
  const row = h('label', { class: 'set-row' }, h('span', { class: 'set-words' }, h('span', { class: 'set-label' }, t(id)),
    note ? h('span', { class: 'set-note' }, t(note)) : null), box);
  return { row, box };
}

// A setting the app may refuse: the box flips back when the command fails.
function switchRow(id, note, command) {
  return checkboxRow(id, note, (box) => {
    const on = box.checked;
    call(command, { on }).catch(() => {
      box.checked = !on;
    });
  });
}

function buildPanel(close) {
  const titleId = `settings-title-${++panels}`;
  const cleanups = [];
  let alive = true;
  let gaps = null; // the last get_gaps answer, or { failed: text }
  let gapsAsked = 0;
  let recording = false;
  let lastKey = null;

  // ---- account ----
  const who = h('span', { class: 'set-email' });
  const signOut = h('button', {
    type: 'button',
    class: 'btn',
    onclick: () => signOutAndReload((text) => toast(text)),
  }, t('sign-out'));
  const account = h('div', { class: 'set-account' }, who, signOut);

  // ---- general ----
  const launch = switchRow('launch-at-login', null, 'set_launch_at_login');
  const early = switchRow('early-updates', 'early-updates-note', 'set_early_updates');
  const themeName = `appearance-${panels}`;
  const themeInputs = THEMES.map((theme) => h('input', {
    type: 'radio', name: themeName, value: theme,
    onchange: () => call('set_theme', { theme }).catch((reason) => toast(errorText(reason))),
  }));
  const appearance = h('div', { class: 'set-themes', role: 'radiogroup', 'aria-label': t('appearance') },
    THEMES.map((theme, i) => h('label', { class: 'set-theme' }, themeInputs[i],
      h('span', { class: ['theme-pic', theme], 'aria-hidden': 'true' }, h('i', {}), h('b', {})),
      h('span', {}, themeLabel(theme)))));
  const palettes = buildPaletteSettings();
  cleanups.push(() => palettes.close());

  // ---- clips ----
  const saving = checkboxRow('save-words', 'save-note', (box) => {
    call('set_improve', { on: box.checked }).catch((reason) => {
      box.checked = !box.checked;
      toast(errorText(reason));
    });
  });
  const micRow = h('p', { class: 'set-mic', hidden: true }, t('saving-off-mic'), ' ',
    h('button', { type: 'button', class: 'text-link', onclick: () => call('open_mic_settings', {}).catch(() => {}) },
      t('saving-off-mic-link')));
  const fillNote = h('p', { class: 'set-note' });
  const record = h('button', { type: 'button', class: 'btn primary', 'aria-label': t('fill-in'), disabled: true,
    onclick: () => recordGaps() }, t('record'));
  const fillRow = h('div', { class: 'set-fill', hidden: true },
    h('div', { class: 'set-words' }, h('span', { class: 'set-label' }, t('fill-in')), fillNote), record);
  const placesRow = h('div', { class: 'set-places' }, h('span', { class: 'set-label' }, t('delete-place-clips')));
  placesRow.append(buildPlacesList(placesRow));
  const hold = buildHoldButton(deleteClips);
  cleanups.push(() => hold.stop());
  const deleteRow = h('div', { class: 'set-delete' },
    h('div', { class: 'set-words' }, h('span', { class: 'set-label' }, t('delete-clips')),
      h('span', { class: 'set-note' }, t('delete-clips-note'))), hold.el);

  const closeButton = hoverLabel(h('button', { type: 'button', class: 'set-close', 'aria-label': t('settings-close'),
    onclick: () => close() }, icon('close')));
  const el = h('section', { class: 'set-panel', role: 'region', 'aria-labelledby': titleId, tabIndex: -1 },
    h('header', { class: 'set-head' }, h('h2', { id: titleId }, t('settings-title')), closeButton),
    account,
    h('div', { class: 'set-group', 'data-at': 'general' },
      h('h3', {}, t('general')), launch.row, early.row,
      h('h4', {}, t('appearance')), appearance,
      h('h4', {}, t('color-theme')), palettes.el),
    h('div', { class: 'set-group', 'data-at': 'clips' },
      h('h3', {}, t('clips')), saving.row, micRow, fillRow, placesRow, deleteRow));

  const savingOn = (state) => state?.settings?.improve === true && state?.settings?.improveVoice === true;
  const setChecked = (box, on) => {
    if (box.checked !== on) box.checked = on;
  };

  function drawGaps() {
    const state = lastState;
    const on = savingOn(state);
    let text = '';
    if (gaps?.failed !== undefined) text = gaps.failed || t('gaps-failed');
    else if (gaps?.fresh) text = t('gaps-fresh', { minutes: runMinutes(MAIN_SHOTS) });
    else if (gaps?.thin?.length) text = t('gaps-thin', { bins: list(gaps.thin.map((bin) => t(`bin-${bin}`))) });
    else if (gaps) text = t('gaps-enough');
    setText(fillNote, text);
    const something = Boolean(gaps && gaps.failed === undefined && (gaps.fresh || gaps.thin?.length));
    const enable = on && something && !recording;
    if (record.disabled === enable) record.disabled = !enable;
    const noClips = gaps?.fresh === true;
    if (deleteRow.hidden !== noClips) deleteRow.hidden = noClips;
  }

  let lastState = null;
  function draw(state) {
    if (!alive || !state) return;
    lastState = state;
    const settings = state.settings ?? {};
    const email = state.account?.email ?? '';
    const key = JSON.stringify([settings.launchAtLogin, settings.earlyUpdates, settings.theme, settings.improve,
      settings.improveVoice, state.mic, email, state.account?.error ?? '', state.signedIn]);
    palettes.draw(state);
    // The boxes follow every snapshot, even an unchanged one: a command that succeeded may still
    // leave the setting as it was (the system kept launch at login off).
    const on = savingOn(state);
    setChecked(launch.box, settings.launchAtLogin === true);
    setChecked(early.box, settings.earlyUpdates === true);
    THEMES.forEach((theme, i) => setChecked(themeInputs[i], settings.theme === theme));
    setChecked(saving.box, on);
    if (key === lastKey) return;
    lastKey = key;
    setText(who, email || (state.account?.error ?? ''));
    account.hidden = !email && state.signedIn !== true;
    const denied = state.mic === 'denied';
    micRow.hidden = !(on && denied);
    fillRow.hidden = !(on && !denied);
    drawGaps();
  }

  async function askGaps() {
    const asked = ++gapsAsked;
    try {
      const answer = await call('get_gaps', {});
      if (!alive || asked !== gapsAsked) return;
      gaps = { fresh: answer?.fresh === true, thin: Array.isArray(answer?.thin) ? answer.thin.map(String) : [] };
    } catch (reason) {
      if (!alive || asked !== gapsAsked) return;
      gaps = { failed: errorText(reason) };
    }
    drawGaps();
  }

  async function recordGaps() {
    if (!gaps || gaps.failed !== undefined) return;
    recording = true;
    record.disabled = true;
    try {
      await call('capture_for', { bins: gaps.fresh ? [...BINS] : gaps.thin });
      recording = false;
      close();
    } catch (reason) {
      recording = false;
      if (!alive) return;
      setText(fillNote, errorText(reason));
      record.disabled = false;
    }
  }

  // What the toast says of the cloud's copies: gone, or still to go after a sign-in or once the
  // service answers.
  const DELETED_TEXTS = { after_sign_in: 'clips-deleted-after-sign-in', later: 'clips-deleted-later' };

  async function deleteClips() {
    let answer;
    try {
      answer = await call('delete_recordings', {});
    } catch {
      toast(t('clips-delete-failed'));
      return;
    }
    deletionBurst(hold.el);
    toast(t(DELETED_TEXTS[answer?.cloud] ?? 'clips-deleted'));
    const timer = setTimeout(() => {
      deleteRow.hidden = true;
      hold.el.style.removeProperty('visibility');
      dispatchPageEvent(CLIPS_CHANGED_EVENT);
    }, BURST_MS);
    cleanups.push(() => clearTimeout(timer));
  }

  // The panel's own copy of the state: the store's now, get_state's answer, then every event.
  draw(snapshot());
  call('get_state', {}).then(draw, () => {});
  subscribe(draw).then((stop) => {
    if (alive) cleanups.push(stop);
    else stop();
  }, () => {});
  cleanups.push(onPageEvent(CLIPS_CHANGED_EVENT, () => askGaps()));
  askGaps();

  return {
    el,
    teardown() {
      alive = false;
      el.remove();
      for (const fn of cleanups.splice(0)) fn();
      previewPalette(null);
    },
  };
}

// ---- opening and closing ----

let panel = null; // { el, teardown, closing: timer or null }
let escape = null;

function setGear(on) {
  const button = gear();
  if (!button) return;
  button.setAttribute('aria-pressed', String(on));
  button.classList.toggle('on', on);
}

function scrollTo(section) {
  const target = panel.el.querySelector(`[data-at="${CSS.escape(String(section))}"]`);
  if (!target) return;
  panel.el.scrollTop += target.getBoundingClientRect().top - panel.el.getBoundingClientRect().top;
  target.querySelector('input[type=checkbox]')?.focus({ preventScroll: true });
}

export function openSettings(section) {
  const host = previewSection();
  if (!host || guidedRunning() || host.closest('.page')?.inert) return;
  if (panel?.closing) {
    clearTimeout(panel.closing);
    panel.closing = null;
  } else if (!panel) {
    closeOverlay();
    screen('approvalClose')();
    screen('analysisStop')();
    panel = buildPanel(() => closeSettings());
    host.append(panel.el);
  } else {
    if (section) scrollTo(section);
    return;
  }
  host.classList.add('setting');
  setGear(true);
  panel.el.focus({ preventScroll: true });
  escape = (event) => {
    if (event.key !== 'Escape' || event.defaultPrevented || overlayOpen()) return;
    event.preventDefault();
    closeSettings();
  };
  window.addEventListener('keydown', escape);
  if (section) scrollTo(section);
}

export function closeSettings({ instant = false } = {}) {
  if (!panel) return;
  const closing = panel;
  if (closing.closing) {
    if (instant) tearDown(closing);
    return;
  }
  window.removeEventListener('keydown', escape);
  escape = null;
  previewSection()?.classList.remove('setting');
  setGear(false);
  screen('analysisResume')();
  if (closing.el.contains(document.activeElement)) gear()?.focus();
  if (instant || reducedMotion()) tearDown(closing);
  else closing.closing = setTimeout(() => tearDown(closing), CLOSE_MS);
}

function tearDown(closing) {
  clearTimeout(closing.closing);
  closing.teardown();
  if (panel === closing) panel = null;
}

export const settingsIsOpen = () => panel !== null && !panel.closing;

registerScreen('settingsOpen', openSettings);
registerScreen('settingsIsOpen', settingsIsOpen);
registerScreen('settingsClose', closeSettings);
onPageEvent(SETTINGS_EVENT, (section) => openSettings(section));
