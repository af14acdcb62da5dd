// The saving-off line under the picture: signed in, the clips question answered, saving not on,
// and never closed ("vz.savingOffSeen"). It redraws only when what it shows changes.
import { h } from '../dom.js';
import { t } from '../i18n.js';
import { icon } from '../overlay.js';
import { SAVING_OFF_SEEN_KEY, readStorage, writeStorage } from '../storage.js';
import { savingBlockedByMic, savingOn } from './saving-rules.js';
import { savingOffText } from './saving.js';

const closedBefore = () => readStorage(SAVING_OFF_SEEN_KEY) === '1';

export function buildSavingOffLine({ bind }) {
  const el = h('div', { class: 'saving-off-line', role: 'status', hidden: true });
  let shown = null; // the kind drawn: null (hidden), "mic" or "note"

  const close = h('button', { type: 'button', class: 'saving-off-close', 'aria-label': t('saving-off-close'),
    title: t('saving-off-close'), onclick: () => {
      writeStorage(SAVING_OFF_SEEN_KEY, '1');
      draw(null);
    } }, icon('close'));

  function wanted(state) {
    if (closedBefore() || state?.signedIn !== true || state?.settings?.improveAsked !== true || savingOn(state)) return null;
    return savingBlockedByMic(state) ? 'mic' : 'note';
  }

  function draw(state) {
    const kind = state ? wanted(state) : null;
    if (kind === shown) return;
    shown = kind;
    el.hidden = kind === null;
    el.replaceChildren(...(kind === null ? [] : [savingOffText('saving-off-words', state), close]));
  }

  bind(draw);
  return { el };
}
