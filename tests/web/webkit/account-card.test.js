// The account card on its own: a locked account that waits for the date of birth, over the page.
import '../../../desktop/web/src/style.css';
import '../../../desktop/web/src/screens/all.js';
import { start } from '../../../desktop/web/src/startup.js';
import { pageReload } from '../../../desktop/web/src/welcome/account-card.js';
import { baseState, withState } from '../support/state.js';

const stub = window.__VZ_STUB__;
const app = document.getElementById('app');
const flush = async () => {
  for (let i = 0; i < 3; i++) await new Promise((resolve) => window.__vzRealTimers.setTimeout(resolve, 0));
};
const sent = (cmd) => stub.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const locked = withState(baseState, { account: { locked: true, born: null, error: '', email: 'ada@example.com' } });
stub.answer('get_state', locked);
stub.answer('set_preview_active', null);
stub.answer('sign_out', null);
const started = start(app, {});
const card = () => app.querySelector(':scope > .account-card');
const button = (text) => [...card().querySelectorAll('button')].find((b) => b.textContent === text);

test('a locked account waiting for the date: the card covers an inert page and focuses the field', async () => {
  await started;
  await flush();
  assert.equal(card().hidden, false);
  assert.equal(app.querySelector(':scope > .page').inert, true);
  const input = card().querySelector('.born-input');
  assert.equal(document.activeElement, input);
  assert.equal(card().querySelector('.account-who').textContent, 'Signed in as ada@example.com · Sign out');
  assert.equal(button('Continue').hidden, false);
});

test('Continue checks the rule, sends the date, then asks no more; the card leaves when unlocked', async () => {
  const input = card().querySelector('.born-input');
  input.value = '20000230';
  input.dispatchEvent(new InputEvent('input'));
  button('Continue').click();
  await flush();
  assert.equal(card().querySelector('.born-error').textContent, "That date doesn't look right.");
  stub.fail('set_born', 'Error: Try again later.');
  input.value = '19851224';
  input.dispatchEvent(new InputEvent('input'));
  input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  await flush();
  assert.equal(card().querySelector('.born-error').textContent, 'Try again later.');
  assert.equal(button('Continue').disabled, false);
  stub.answer('set_born', null);
  button('Continue').click();
  assert.equal(button('Continue').disabled, true);
  await flush();
  assert.deepEqual(sent('set_born').at(-1), { born: '1985-12-24' });
  assert.equal(card().querySelector('.born-row').hidden, true, 'no longer asked by this card');
  assert.equal(button('Continue').hidden, true);
  assert.equal(card().hidden, false, 'until a snapshot unlocks the account');
  stub.emitState(withState(locked, { account: { locked: false, born: '1985-12-24' } }));
  assert.equal(card().hidden, true);
  assert.equal(app.querySelector(':scope > .page').inert, false);
});

test('without an e-mail it says "Signed in"; Sign out signs out and reloads', async () => {
  stub.emitState(withState(locked, { account: { email: null, error: 'Account paused.' } }));
  assert.equal(card().querySelector('.account-who').textContent, 'Signed in · Sign out');
  let reloads = 0;
  pageReload.reload = () => reloads++;
  button('Sign out').click();
  await flush();
  assert.deepEqual(sent('sign_out'), [{}]);
  assert.equal(reloads, 1);
});
