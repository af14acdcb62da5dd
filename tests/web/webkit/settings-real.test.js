// The Settings panel over the real command layer (an App with the recording backend): the
// appearance, colour themes up to the app's limit, and the two switches.
import '../../../desktop/web/src/style.css';
import '../../../desktop/web/src/screens/all.js';
import { h } from '../../../desktop/web/src/dom.js';
import { callForState, snapshot, subscribe, takeState } from '../../../desktop/web/src/frame.js';
import { closeSettings, openSettings } from '../../../desktop/web/src/settings/settings.js';

const app = document.getElementById('app');
const preview = h('section', { class: 'preview' }, h('aside', { class: 'side' }));
app.append(h('div', { class: 'page' }, h('header', { class: 'top' }), h('main', { class: 'body' }, preview)));

const wait = async (what, test, ms = 5000) => {
  const end = Date.now() + ms;
  while (!test()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
};
const panel = () => preview.querySelector('.set-panel');
const button = (text) => [...panel().querySelectorAll('button')].find((b) => b.textContent.trim() === text);

test('the panel opens from the app\'s snapshot', async () => {
  await callForState('get_state', {});
  await subscribe((next) => takeState(next));
  openSettings();
  assert.ok(panel());
  await wait('the colour themes', () => panel().querySelectorAll('.pal-option').length === 7);
});

test('Dark is stored by the app and comes back as the checked card and the page\'s mode', async () => {
  panel().querySelector('.set-theme input[value=dark]').click();
  await wait('the dark state', () => snapshot().settings.theme === 'dark');
  assert.equal(panel().querySelector('.set-theme input[value=dark]').checked, true);
  assert.equal(document.documentElement.getAttribute('data-theme'), 'dark');
});

test('launch at login and early updates reach the app; the boxes show what the app kept', async () => {
  const boxes = panel().querySelectorAll('[data-at=general] input[type=checkbox]');
  boxes[1].click();
  await wait('early updates', () => snapshot().settings.earlyUpdates === true);
  assert.equal(boxes[1].checked, true);
  // The test app's login items report the app as not registered, whatever was asked.
  boxes[0].click();
  assert.equal(boxes[0].checked, true);
  await wait('the box to follow the app', () => boxes[0].checked === false);
  assert.equal(snapshot().settings.launchAtLogin, false);
});

test('new themes are saved and chosen; at the app\'s limit of 24 "New theme" goes', async () => {
  for (let n = 1; n <= 24; n++) {
    button('New theme').click();
    const editor = panel().querySelector('.pal-editor');
    assert.equal(editor.hidden, false);
    button('Save').click();
    await wait(`theme ${n}`, () => (snapshot().settings.palettes ?? []).length === n && editor.hidden);
  }
  const own = snapshot().settings.palettes;
  assert.equal(own[0].name, 'My theme');
  assert.equal(own[1].name, 'My theme 2');
  assert.equal(snapshot().settings.palette, own[23].id, 'the saved theme is chosen');
  await wait('the list', () => panel().querySelectorAll('.pal-option').length === 7 + 24);
  assert.equal(button('New theme').hidden, true);
  assert.equal(panel().querySelector(`.pal-choice input[value="${own[23].id}"]`).checked, true);
});

test('choosing a built-in and deleting an own theme go through the app', async () => {
  panel().querySelector('.pal-choice input[value=matcha]').click();
  await wait('matcha', () => snapshot().settings.palette === 'matcha');
  panel().querySelector('.pal-edit').click();
  button('Delete').click();
  await wait('a deletion', () => snapshot().settings.palettes.length === 23);
  assert.equal(button('New theme').hidden, false);
  closeSettings({ instant: true });
  assert.equal(panel(), null);
});
