// The account card over the page while the service keeps the account locked: its error, or the
// date of birth it waits for, and the way to sign out.
import { errorText } from '../bridge.js';
import { h, setText } from '../dom.js';
import { bind, call } from '../frame.js';
import { t } from '../i18n.js';
import { registerScreen } from '../screens/registry.js';
import { buildBornField } from './born-field.js';
import { accountCardShown, birthDateGivenHere } from './rules.js';
import './welcome.css';

// The page's reload after signing out (a test replaces it: a reload would restart the test page).
export const pageReload = { reload: () => window.location.reload() };

// sign_out, then a fresh page, which shows the gate; a failure goes to onError as text.
export async function signOutAndReload(onError) {
  try {
    await call('sign_out', {});
    pageReload.reload();
  } catch (reason) {
    onError(errorText(reason));
  }
}

function buildAccountCard() {
  let shown = false;
  let savedHere = false; // this card sent the date: it asks no more
  let focusedOnce = false;
  let lastKey = null;
  let lastState = null;
  const note = h('p', { class: 'account-note' });
  const error = h('p', { class: 'account-error', 'aria-live': 'polite' });
  const born = buildBornField({ onEnter: () => proceed() });
  const proceedButton = h('button', { type: 'button', class: 'btn primary', onclick: () => proceed() }, t('member-continue'));
  const who = h('span', {});
  const signOut = h('button', {
    type: 'button',
    class: 'text-link',
    onclick: () => signOutAndReload((text) => setText(error, text)),
  }, t('sign-out'));
  const el = h('div', { class: 'account-card', 'data-vz-drag-region': true, hidden: true },
    h('div', { class: 'account-box' },
      h('div', { class: 'gate-brand' }, 'Vesmor'),
      note, born.el, born.error, proceedButton, error,
      h('p', { class: 'account-who' }, who, ' · ', signOut)));

  async function proceed() {
    if (proceedButton.hidden || proceedButton.disabled) return;
    proceedButton.disabled = true;
    setText(error, '');
    if (await born.save()) {
      savedHere = true;
      draw(lastState);
    }
    proceedButton.disabled = false;
  }

  function draw(state) {
    lastState = state;
    const account = state?.account ?? {};
    shown = accountCardShown(state, birthDateGivenHere());
    const asks = !account.error && (account.born === null || account.born === undefined) && !savedHere;
    const key = JSON.stringify([shown, account.error ?? '', asks, account.email ?? '']);
    if (key === lastKey) return;
    lastKey = key;
    el.hidden = !shown;
    setText(note, account.error ?? '');
    note.hidden = !account.error;
    born.el.hidden = !asks;
    born.error.hidden = !asks;
    proceedButton.hidden = !asks;
    setText(who, account.email ? t('member-signed-in-as', { email: account.email }) : t('member-signed-in'));
    if (shown && asks && !focusedOnce) {
      focusedOnce = true;
      // After start-up has put the card on the page.
      queueMicrotask(() => born.input.focus());
    }
  }

  bind(draw);
  // The page behind is inert exactly while this card shows (start-up's page guard).
  return { el, handlesBirthDate: () => !shown };
}

registerScreen('accountCard', buildAccountCard);
