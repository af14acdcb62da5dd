// The voice picker and the "Hear yourself" switch under the stage.
import { call, snapshot } from '../frame.js';
import { h, setText } from '../dom.js';
import { t } from '../i18n.js';
import { closeOverlay, icon, slashedIcon, toast } from '../overlay.js';
import { anchoredMenu, menuOpenFor } from './device-pickers.js';
import { shownVoiceName, voiceGoesDry, voiceMenuItems, voiceNotHeard } from './stage-rules.js';

const label = (text) => (Array.isArray(text) ? t(...text) : text);

export function buildVoiceControls() {
  const name = h('span', { class: 'picker-name' });
  const picker = h('button', {
    type: 'button', class: 'picker picker-voice', 'aria-label': t('voice-picker-label'), 'aria-haspopup': 'menu',
    'aria-expanded': 'false', onclick: () => toggleMenu(picker),
  }, icon('voice'), name, icon('down', 'picker-caret'));

  // Why the chosen voice isn't heard, beside the picker.
  const reason = h('p', { class: 'warn-line voice-reason', role: 'status', hidden: true });

  // The monitor's flag: off at every page load; the app's answer decides it.
  let hearing = false;
  const hear = h('button', {
    type: 'button', class: 'switch hear-switch', 'aria-pressed': 'false', onclick: () => toggleHearing(),
  }, slashedIcon('headphones'), h('span', { class: 'switch-label' }, t('voice-hear-me')));

  function setHearing(on) {
    hearing = on;
    hear.setAttribute('aria-pressed', String(on));
  }

  async function toggleHearing() {
    try {
      setHearing((await call('voice_monitor', { on: !hearing })) === true);
    } catch {
      setHearing(false);
    }
    if (hearing) toast(t('voice-hear-note'));
  }

  // The menu of every voice, at `anchor` (the picker, or the small window's voice row).
  function openMenu(anchor = picker) {
    const state = snapshot();
    anchoredMenu(anchor, voiceMenuItems(state?.voices, state?.voiceLive).map((item) => ({
      label: label(item.label),
      checked: item.checked,
      disabled: item.disabled,
      run: () => call('choose_voice', { id: item.id }).catch(() => {}),
    })));
  }

  function toggleMenu(anchor) {
    if (menuOpenFor(anchor)) closeOverlay();
    else openMenu(anchor);
  }

  function draw(state) {
    setText(name, shownVoiceName(state.voices, t));
    picker.classList.toggle('voice-dry', voiceGoesDry(state));
    const why = voiceNotHeard(state);
    if (reason.hidden !== !why) reason.hidden = !why;
    if (why) setText(reason, t(...why));
  }

  return { picker, hear, reason, draw, openMenu: (anchor) => toggleMenu(anchor ?? picker), hearing: () => hearing };
}
