// A new user's sign-in over the real command layer, with the product backend talking to the local
// service (the cloud service's stand-in, started by the driver) on a fresh data folder: the gate,
// the code the service printed, the date of birth the new account is asked for, the main window,
// then Sign out from Settings.
import '../../../desktop/web/src/style.css';
import '../../../desktop/web/src/screens/all.js';
import { snapshot } from '../../../desktop/web/src/frame.js';
import { screen } from '../../../desktop/web/src/screens/registry.js';
import { start } from '../../../desktop/web/src/startup.js';
import { pageReload } from '../../../desktop/web/src/welcome/account-card.js';

const app = document.getElementById('app');
const started = start(app, {});
const wait = async (what, test, ms = 15000) => {
  const end = Date.now() + ms;
  while (!test()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
};
const field = () => app.querySelector('.gate .gate-field');
const type = (input, text) => {
  input.value = text;
  input.dispatchEvent(new InputEvent('input'));
};
const enter = (input) => input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', cancelable: true }));
const card = () => app.querySelector('.first-open');
const bornField = () => card()?.querySelector('.born-input');
const allow = () => [...card().querySelectorAll('button')].find((b) => b.textContent === 'Allow');

test('a fresh data folder opens on the gate; the code the service printed signs in', async () => {
  await wait('the gate', () => field());
  assert.equal(snapshot().signedIn, false);
  type(field(), 'ada@example.com');
  enter(field());
  await wait('code mode', () => field().getAttribute('aria-label') === 'Code' && !field().disabled);
  const code = await serviceCode('ada@example.com');
  assert.match(String(code), /^[0-9]{6}$/);
  type(field(), code);
  await started;
  assert.equal(app.querySelector('.gate'), null);
  assert.equal(snapshot().signedIn, true);
  assert.ok(app.querySelector(':scope > .page'));
});

test('the new account is asked its date of birth; Allow sends it and the service unlocks the account', async () => {
  await wait('the account from the service', () => snapshot().account?.locked === true);
  assert.equal(snapshot().account.email, 'ada@example.com');
  assert.equal(snapshot().account.born ?? null, null);
  await wait('the date of birth, focused', () => bornField() && !bornField().closest('[hidden]') &&
    document.activeElement === bornField());
  type(bornField(), '19900517');
  assert.equal(bornField().value, '1990-05-17');
  enter(bornField());
  assert.equal(document.activeElement, allow(), 'Enter moves on to Allow');
  allow().click();
  // The account's next snapshot and Allow's answer come in either order.
  await wait('the unlocked account', () => snapshot().account?.locked === false);
  assert.equal(snapshot().account.born, '1990-05-17');
  await wait('the card answered', () => card().hidden);
  assert.equal(app.querySelector(':scope > .page').inert, false);
});

test('Sign out in Settings signs the app out, then reloads the page', async () => {
  let reloads = 0;
  pageReload.reload = () => reloads++;
  screen('settingsOpen')();
  const signOut = [...document.querySelectorAll('.set-account button')].find((b) => b.textContent === 'Sign out');
  signOut.click();
  await wait('the reload', () => reloads === 1);
  await wait('the signed-out state', () => snapshot().signedIn === false);
});
