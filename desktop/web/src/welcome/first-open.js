// The first-open card over the picture: may Vesmor save clips of calls, with a before/after
// comparison, and the date of birth when the account waits for it.
import { h } from '../dom.js';
import { call } from '../frame.js';
import { t } from '../i18n.js';
import { media } from '../media.js';
import { buildBornField } from './born-field.js';
import { buildCompare } from './compare.js';
import { birthDateGivenHere, firstOpenAsksBirthDate, firstOpenShown, markBirthDateGiven } from './rules.js';
import './welcome.css';

let count = 0;

// bind: the store's; show(on): switches the preview section's `welcoming` state. Returns
// { el, answered() } (answered: the question was answered on this page).
export function buildFirstOpen({ bind, show }) {
  const askId = `welcome-ask-${++count}`;
  let shown = false;
  let asks = false;
  let answered = false;
  const allow = h('button', { type: 'button', class: 'btn primary', onclick: () => answer(true) }, t('welcome-allow'));
  const dont = h('button', { type: 'button', class: 'btn', onclick: () => answer(false) }, t('welcome-dont'));
  const born = buildBornField({ onEnter: () => allow.focus() });
  const privacy = h('button', {
    type: 'button',
    class: 'text-link',
    onclick: () => call('open_link', { which: 'privacy' }).catch(() => {}),
  }, t('welcome-privacy'));
  const el = h('div', { class: 'first-open', role: 'dialog', 'aria-labelledby': askId, hidden: true },
    buildCompare(media).el,
    h('div', { class: 'first-open-words' },
      h('h2', { id: askId }, t('welcome-ask')),
      h('p', { class: 'first-open-note' }, t('welcome-note'), ' ', privacy),
      born.el, born.error,
      h('div', { class: 'first-open-buttons' }, allow, dont)));

  function setShown(on) {
    if (on === shown) return;
    shown = on;
    el.hidden = !on;
    show?.(on);
  }

  function setAsks(on) {
    if (on === asks) return;
    asks = on;
    born.el.hidden = !on;
    born.error.hidden = !on;
    born.input.readOnly = !on;
    // After the preview section has put the card on the page.
    if (on) queueMicrotask(() => born.input.focus());
  }

  async function answer(on) {
    if (asks) {
      allow.disabled = true;
      dont.disabled = true;
      const saved = await born.save();
      allow.disabled = false;
      dont.disabled = false;
      if (!saved) return;
      markBirthDateGiven();
      setAsks(false);
    }
    answered = true;
    setShown(false);
    // Not shown on failure: the next snapshot decides whether the card comes back.
    call('set_improve', { on }).catch(() => {});
  }

  born.el.hidden = true;
  born.error.hidden = true;
  born.input.readOnly = true;
  bind((state) => {
    setShown(firstOpenShown(state));
    setAsks(shown && firstOpenAsksBirthDate(state, birthDateGivenHere()));
  });
  return { el, answered: () => answered };
}
