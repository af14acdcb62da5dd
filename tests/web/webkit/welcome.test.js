// The first-open card, the date-of-birth field and the account card over the stub bridge.
import '../../../desktop/web/src/style.css';
import '../../../desktop/web/src/screens/all.js';
import { bind } from '../../../desktop/web/src/frame.js';
import { start } from '../../../desktop/web/src/startup.js';
import { buildFirstOpen } from '../../../desktop/web/src/welcome/first-open.js';
import { baseState, withState } from '../support/state.js';
import { flush } from '../support/shots.js';

const stub = window.__VZ_STUB__;
const clock = window.__vzClock;
const app = document.getElementById('app');
const sent = (cmd) => stub.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const button = (root, text) => [...root.querySelectorAll('button')].find((b) => b.textContent === text);
const type = (input, text) => {
  input.value = text;
  input.dispatchEvent(new InputEvent('input', { bubbles: true }));
};

// Fresh account: signed in, the clips question not answered, unlocked.
const fresh = withState(baseState, { settings: { improveAsked: false, improve: false, improveVoice: false },
  account: { locked: false, error: '', born: null } });
stub.answer('get_state', fresh);
stub.answer('set_preview_active', null);
for (const cmd of ['set_improve', 'set_born', 'open_link', 'sign_out']) stub.answer(cmd, null);
const started = start(app, {});

// The preview section builds the card with the store's bind and its `welcoming` switch.
const shows = [];
let card;
const page = () => app.querySelector(':scope > .page');
const accountCard = () => app.querySelector(':scope > .account-card');
const bornRow = () => card.el.querySelector('.born-row');

test('the card shows by its rule and switches the preview section\'s welcoming state', async () => {
  await started;
  // This test's own card, with a `show` it can watch, in place of the one the section built (which
  // would make its siblings inert while it shows).
  document.querySelector('section.preview > .first-open')?.remove();
  card = buildFirstOpen({ bind, show: (on) => shows.push(on) });
  document.body.append(card.el);
  assert.equal(card.el.hidden, false);
  assert.deepEqual(shows, [true]);
  assert.equal(card.el.getAttribute('aria-labelledby'), card.el.querySelector('h2').id);
  assert.equal(card.el.querySelector('h2').textContent, 'Can Vesmor save clips of your calls to make your filter better?');
  assert.equal(bornRow().hidden, true, 'no date asked while unlocked');
  assert.equal(card.answered(), false);
});

// [case, patch, first-open shown, date asked on it, account card shown, page inert]
const table = [
  ['unanswered', {}, true, false, false, false],
  ['locked for the date', { account: { locked: true } }, true, true, false, false],
  ['locked with an error', { account: { locked: true, error: 'On hold <b>now</b>' } }, true, false, true, true],
  ['locked with a date', { account: { locked: true, born: '1990-01-01' } }, true, false, true, true],
  ['answered, video only', { settings: { improveAsked: true, improve: true, improveVoice: false } }, true, false, false, false],
  ['answered', { settings: { improveAsked: true, improve: false } }, false, false, false, false],
  ['answered, locked for the date', { settings: { improveAsked: true }, account: { locked: true } }, false, false, true, true],
];

test('first-open and account-card rules as one table, the page inert behind the account card', () => {
  for (const [name, patch, shown, asks, cardShown, inert] of table) {
    stub.emitState(withState(fresh, patch));
    assert.equal(card.el.hidden, !shown, `${name}: first-open card`);
    assert.equal(!bornRow().hidden, asks, `${name}: date asked`);
    assert.equal(bornRow().querySelector('input').readOnly, !asks, `${name}: editable only while asked`);
    assert.equal(!accountCard().hidden, cardShown, `${name}: account card`);
    assert.equal(page().inert, inert, `${name}: page inert`);
  }
  stub.emitState(withState(fresh, { account: { locked: true, error: 'On hold <b>now</b>' } }));
  const note = accountCard().querySelector('.account-note');
  assert.equal(note.textContent, 'On hold <b>now</b>');
  assert.equal(note.children.length, 0, 'the error is text');
  assert.equal(accountCard().querySelector('.born-row').hidden, true, 'no date while there is an error');
  assert.equal(accountCard().hasAttribute('data-vz-drag-region'), true);
});

test('re-sending the same snapshot changes nothing on either card', async () => {
  const state = withState(fresh, { account: { locked: true } });
  stub.emitState(state);
  const changes = [];
  const observer = new MutationObserver((records) => changes.push(...records));
  for (const el of [card.el, accountCard()]) observer.observe(el, { subtree: true, childList: true, attributes: true, characterData: true });
  stub.emitState(state);
  stub.emitState(JSON.parse(JSON.stringify(state)));
  await flush();
  observer.disconnect();
  assert.equal(changes.length, 0);
});

test('the date field: digits only as YYYY-MM-DD, its help tooltip, and the rule before sending', async () => {
  stub.emitState(fresh);
  stub.emitState(withState(fresh, { account: { locked: true } }));
  await flush();
  const input = bornRow().querySelector('input');
  assert.equal(document.activeElement, input, 'focused when the date is asked');
  assert.equal(input.spellcheck, false);
  assert.equal(input.maxLength, 10);
  type(input, '19900101');
  assert.equal(input.value, '1990-01-01');
  type(input, '199001');
  assert.equal(input.value, '1990-01');
  const help = bornRow().querySelector('.born-help');
  const tip = help.querySelector('[role=tooltip]');
  assert.match(tip.id, /^born-help-\d+$/);
  assert.equal(input.getAttribute('aria-describedby'), tip.id);
  assert.equal(tip.hidden, true);
  help.dispatchEvent(new MouseEvent('mouseenter'));
  assert.equal(tip.hidden, false);
  assert.equal(tip.textContent, 'Child protection laws require an 18+ age check.');
  help.dispatchEvent(new MouseEvent('mouseleave'));
  const error = card.el.querySelector('.born-error');
  for (const [typed, words] of [['20000230', "That date doesn't look right."], ['20080116', 'Vesmor is for people 18 and over.']]) {
    type(input, typed);
    button(card.el, 'Allow').click();
    await flush();
    assert.equal(error.textContent, words, typed);
  }
  assert.deepEqual(sent('set_born'), []);
  assert.deepEqual(sent('set_improve'), []);
  type(input, '2');
  assert.equal(error.textContent, '', 'typing clears the error');
  stub.fail('set_born', 'Error: The service says that date is invalid.');
  type(input, '19900101');
  input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  assert.equal(document.activeElement, button(card.el, 'Allow'), 'Enter moves to the first button');
  button(card.el, 'Allow').click();
  await flush();
  assert.equal(error.textContent, 'The service says that date is invalid.');
  assert.equal(card.el.hidden, false, 'the card stays');
  assert.deepEqual(sent('set_improve'), []);
});

test('Allow with a good date sends it, then hides the card and turns saving on', async () => {
  stub.answer('set_born', null);
  shows.length = 0;
  button(card.el, 'Allow').click();
  assert.equal(button(card.el, 'Allow').disabled, true);
  await flush();
  assert.deepEqual(sent('set_born').at(-1), { born: '1990-01-01' });
  assert.deepEqual(sent('set_improve'), [{ on: true }]);
  assert.equal(card.el.hidden, true);
  assert.deepEqual(shows, [false]);
  assert.equal(card.answered(), true);
  // The date was given here: the account card leaves the date to it, even as the card goes.
  stub.emitState(withState(fresh, { settings: { improveAsked: true, improve: true, improveVoice: true }, account: { locked: true } }));
  assert.equal(accountCard().hidden, true);
  assert.equal(page().inert, false);
});

test('"Don\'t allow" answers off without a date when none is asked; the privacy link opens the page', async () => {
  stub.emitState(fresh);
  assert.equal(card.el.hidden, false);
  button(card.el, 'Read our privacy policy.').click();
  button(card.el, "Don't allow").click();
  await flush();
  assert.deepEqual(sent('open_link'), [{ which: 'privacy' }]);
  assert.deepEqual(sent('set_improve').at(-1), { on: false });
  assert.equal(card.el.hidden, true);
});

test('the comparison slider: keys and its value', () => {
  stub.emitState(fresh);
  const slider = card.el.querySelector('[role=slider]');
  assert.equal(slider.getAttribute('aria-label'), 'Before / After');
  assert.equal(slider.getAttribute('aria-valuenow'), '50');
  const key = (k) => slider.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
  key('ArrowRight');
  assert.equal(slider.getAttribute('aria-valuenow'), '55');
  key('Home');
  assert.equal(slider.getAttribute('aria-valuenow'), '0');
  key('ArrowLeft');
  assert.equal(slider.style.getPropertyValue('--split'), '0%');
  key('End');
  assert.equal(slider.getAttribute('aria-valuenow'), '100');
});
