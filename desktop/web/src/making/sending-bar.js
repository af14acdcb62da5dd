// The sending bar: a recording on its way up, its bar and its words ("12 MB of 300 MB · about 5 min
// left").
import { h } from '../dom.js';
import { t } from '../i18n.js';
import { sendFraction, sendWords } from './making-rules.js';

// send: the recording state's `send` record ({ sent, total, etaS }) or nothing.
export function buildSendingBar(send) {
  const fraction = sendFraction(send);
  return h('div', { class: 'send-bar' },
    h('div', { class: 'pr-bar', role: 'progressbar', 'aria-label': t('send-aria'), 'aria-valuemin': 0, 'aria-valuemax': 100,
      'aria-valuenow': Math.round(fraction * 100) },
    h('span', { class: 'pr-fill', style: { width: `${Math.round(fraction * 100)}%` } })),
    h('p', { class: 'send-words' }, sendWords(send, t)));
}
