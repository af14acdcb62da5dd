// The text that says why no filter can be made while clips are not saved.
import { h } from '../dom.js';
import { call } from '../frame.js';
import { t } from '../i18n.js';
import { SETTINGS_EVENT, dispatchPageEvent } from '../window-events.js';
import { savingBlockedByMic } from './saving-rules.js';

// The saving-off text in a paragraph of class `cls`, with its link: to the system's microphone
// settings when the microphone blocks saving, else to Settings at its clips section. `redraw`, when
// given, runs after the link did its work.
export function savingOffText(cls, state, redraw) {
  const after = () => redraw?.();
  if (savingBlockedByMic(state)) {
    return h('p', { class: cls }, t('saving-off-mic'), ' ',
      h('button', { type: 'button', class: 'text-link',
        onclick: () => call('open_mic_settings', {}).catch(() => {}).then(after) }, t('saving-off-mic-link')));
  }
  return h('p', { class: cls }, t('saving-off-note'), ' ',
    h('button', { type: 'button', class: 'text-link', onclick: () => {
      dispatchPageEvent(SETTINGS_EVENT, 'clips');
      after();
    } }, t('saving-off-link')));
}
