// The small window: the same page under the menu-bar icon, switched by the root class `compact`.
// Its header and panel exist from start-up and are hidden by the stylesheet in the full window:
// the looks as picture chips, the eye-contact switch and the voice picker.
import './compact.css';
import { h, setText } from '../dom.js';
import { bind, call, fileSrc, snapshot } from '../frame.js';
import { t } from '../i18n.js';
import { hoverLabel, icon } from '../overlay.js';
import { registerScreen } from '../screens/registry.js';
import { eyeValue } from './compact-eye.js';
import { shownLookName } from './look-tabs.js';
import { shownVoiceName, voiceGoesDry, voiceNotHeard } from './stage-rules.js';

const ignore = () => {};

// The tile of the last round whose kept picture exists, or null.
function lastKeptTile(chat) {
  const rounds = Array.isArray(chat?.rounds) ? chat.rounds : [];
  for (let i = rounds.length - 1; i >= 0; i--) {
    const { kept, pics } = rounds[i] ?? {};
    const tile = kept > 0 && Array.isArray(pics) ? pics[kept - 1]?.tile : null;
    if (typeof tile === 'string' && tile) return tile;
  }
  return null;
}

// page: the page element (the header goes first in it); preview: the preview section (the panel
// goes into it); expand(): leaves the small window; newLook(); eyeContact: { press(), isOn(state) };
// openVoiceMenu(anchor).
export function buildCompact({ page, preview, expand, newLook, eyeContact, openVoiceMenu }) {
  const thumbs = new Map(); // look id → picture URL ("" once asked without one)
  let chipsKey = null;

  const header = h('header', { class: 'compact-top', 'data-vz-drag-region': true },
    h('span', { class: 'brand', 'data-vz-drag-region': true }, 'Vesmor'),
    hoverLabel(h('button', {
      type: 'button',
      class: 'compact-expand',
      'aria-label': t('compact-expand'),
      onclick: () => expand(),
    }, icon('expand'))));

  const chips = h('div', { class: 'compact-chips', role: 'group', 'aria-label': t('compact-look') });
  const eyeSwitch = h('button', {
    type: 'button',
    class: 'compact-switch',
    role: 'switch',
    'aria-checked': 'false',
    'aria-label': t('hub-eye-contact'),
    onclick: () => eyeContact?.press?.(),
  }, h('span', { class: 'compact-knob' }));
  const eyeText = h('span', { class: 'compact-value' });
  const eyeRow = h('div', {
    class: 'compact-row compact-eye',
    onclick: (event) => {
      if (!eyeSwitch.contains(event.target)) eyeSwitch.click();
    },
  }, h('span', { class: 'compact-label' }, t('hub-eye-contact')), eyeText, eyeSwitch);
  const voiceText = h('span', { class: 'compact-value' });
  const voiceRow = h('button', {
    type: 'button',
    class: 'compact-row compact-voice',
    'aria-label': t('voice-picker-label'),
    onclick: () => openVoiceMenu?.(voiceRow),
  }, h('span', { class: 'compact-label' }, t('compact-voice')), voiceText, icon('down'));
  // Why the voice isn't heard, or that it falls behind: the small window stays open in calls.
  const voiceNote = h('p', { class: 'warn-line compact-voice-note', role: 'status', hidden: true });
  const panel = h('div', { class: 'compact-panel' },
    h('p', { class: 'compact-caption' }, t('compact-look')), chips, eyeRow, voiceRow, voiceNote);

  page.prepend(header);
  preview.append(panel);

  function chip(look, current) {
    const url = thumbs.get(look.id);
    const name = shownLookName(look);
    const thumb = url
      ? h('img', { class: 'compact-thumb', src: url, alt: '', draggable: false })
      : h('span', { class: 'compact-thumb initial', 'aria-hidden': 'true' }, ([...name][0] ?? '').toUpperCase());
    return h('button', {
      type: 'button',
      class: 'compact-chip',
      'aria-pressed': String(current),
      'data-id': look.id,
      title: name,
      onclick: () => {
        if (look.id !== snapshot()?.lookId) call('apply_look', { id: look.id }).catch(ignore);
      },
    }, thumb, h('span', { class: 'compact-name' }, name));
  }

  function drawChips(state) {
    const looks = state.looks ?? [];
    const key = JSON.stringify([state.lookId, looks.map((l) => [l.id, l.name]), [...thumbs]]);
    if (key === chipsKey) return;
    chipsKey = key;
    const newChip = h('button', {
      type: 'button',
      class: 'compact-chip compact-new',
      onclick: async () => {
        await expand();
        await newLook();
      },
    }, h('span', { class: 'compact-thumb' }, icon('plus')), h('span', { class: 'compact-name' }, t('compact-new')));
    chips.replaceChildren(...looks.map((look) => chip(look, look.id === state.lookId)), newChip);
    chips.querySelector('[aria-pressed="true"]')?.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  }

  // Each look's chat is asked once per page load for its last kept picture.
  function askThumbs(state) {
    for (const look of state.looks ?? []) {
      if (look.id === 'default' || thumbs.has(look.id)) continue;
      thumbs.set(look.id, '');
      call('chat_get', { look: look.id }).then((chat) => {
        const tile = lastKeptTile(chat);
        if (!tile) return;
        thumbs.set(look.id, fileSrc(tile));
        if (snapshot()?.settings?.compact === true) drawChips(snapshot());
      }, ignore);
    }
  }

  bind((state) => {
    const on = state.settings?.compact === true;
    document.documentElement.classList.toggle('compact', on);
    if (!on) return;
    askThumbs(state);
    drawChips(state);
    const eyesOn = Boolean(eyeContact?.isOn?.(state));
    if (eyeSwitch.getAttribute('aria-checked') !== String(eyesOn)) eyeSwitch.setAttribute('aria-checked', String(eyesOn));
    setText(eyeText, eyeValue(state, eyesOn));
    setText(voiceText, shownVoiceName(state.voices, t));
    voiceRow.classList.toggle('voice-dry', voiceGoesDry(state));
    const note = voiceNotHeard(state) ?? (state.voiceSlow === true ? ['hub-voice-slow', {}] : null);
    if (voiceNote.hidden !== !note) voiceNote.hidden = !note;
    panel.classList.toggle('voice-noted', Boolean(note));
    if (note) setText(voiceNote, t(...note));
  });

  return { header, panel };
}

registerScreen('compact', (page, parts) =>
  buildCompact({
    page,
    preview: parts.preview,
    expand: () => parts.top?.leaveCompact?.() ?? Promise.resolve(),
    newLook: () => parts.top?.newLook?.(),
    eyeContact: parts.stage?.eyeContact,
    openVoiceMenu: (anchor) => parts.stage?.openVoiceMenu?.(anchor),
  }));
