// Signing in and out over the real command layer (an App with the recording backend) on a fresh
// data folder: the gate, its commands, the main window, then Sign out from Settings.
import '../../../desktop/web/src/style.css';
import '../../../desktop/web/src/screens/all.js';
import { snapshot } from '../../../desktop/web/src/frame.js';
import { screen } from '../../../desktop/web/src/screens/registry.js';
import { start } from '../../../desktop/web/src/startup.js';
import { pageReload } from '../../../desktop/web/src/welcome/account-card.js';

const app = document.getElementById('app');
const started = start(app, {});
const wait = async (what, test, ms = 8000) => {
  const end = Date.now() + ms;
  while (!test()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
};
const field = () => app.querySelector('.gate .gate-field');
const type = (text) => {
  field().value = text;
  field().dispatchEvent(new InputEvent('input'));
};

test('a fresh data folder opens on the gate; the code is sent and signs in', async () => {
  await wait('the gate', () => field());
  assert.equal(snapshot().signedIn, false);
  type('ada@example.com');
  field().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', cancelable: true }));
  await wait('code mode', () => field().getAttribute('aria-label') === 'Code' && !field().disabled);
  type('123456');
  await started;
  assert.equal(app.querySelector('.gate'), null);
  assert.equal(snapshot().signedIn, true);
  assert.ok(app.querySelector(':scope > .page'));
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
