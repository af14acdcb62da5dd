// The preview waits for the clips question: signed in with the question not answered, the
// first-open card covers the section and no frame is asked, at start-up nor when the page comes
// back into view; answering the card starts the frames.
import '../../../desktop/web/src/style.css';
import '../../../desktop/web/src/screens/all.js';
import { t } from '../../../desktop/web/src/i18n.js';
import { installPageListeners } from '../../../desktop/web/src/page-listeners.js';
import { registerScreen, screen } from '../../../desktop/web/src/screens/registry.js';
import { start } from '../../../desktop/web/src/startup.js';
import { baseState as freshState, withState } from '../support/state.js';

// A camera that runs.
const baseState = withState(freshState, { status: 'running' });

const stub = window.__VZ_STUB__;
const sleep = (ms) => new Promise((resolve) => window.__vzRealTimers.setTimeout(resolve, ms));
const asked = [];
const realFetch = window.fetch.bind(window);
window.fetch = (input, init) => {
  if (/\/next\?after=/.test(String(input))) asked.push(String(input));
  return realFetch(input, init);
};
let hiddenNow = false;
Object.defineProperty(document, 'hidden', { configurable: true, get: () => hiddenNow });
const setHidden = (hidden) => {
  hiddenNow = hidden;
  document.dispatchEvent(new Event('visibilitychange'));
};

let parts = null;
const realMain = screen('main');
registerScreen('main', (ctx) => (parts = realMain(ctx)));

const unanswered = withState(baseState, { settings: { improveAsked: false, improve: false, improveVoice: false } });
stub.answer('get_state', unanswered);
stub.answer('set_preview_active', null);
installPageListeners();
const started = start(document.getElementById('app'), {});

const preview = () => document.querySelector('section.preview');
const others = () => [...preview().children].filter((child) => !child.classList.contains('first-open'));

test('while the first-open card shows: the section is welcoming, the rest inert, no frames even when shown again', async () => {
  await started;
  const card = preview().querySelector('.first-open');
  assert.ok(card && !card.hidden, 'the card shows');
  assert.equal(preview().classList.contains('welcoming'), true);
  assert.ok(others().length >= 4);
  assert.deepEqual(others().map((child) => child.inert), others().map(() => true));
  assert.equal(card.inert, false);
  await sleep(300);
  assert.equal(parts.stage.fetcher.isRunning(), false);
  setHidden(true);
  setHidden(false);
  await sleep(200);
  assert.deepEqual(asked, []);
  assert.deepEqual(stub.calls.filter((c) => c.cmd === 'set_preview_active').map((c) => c.args.active), [true, false, true]);
});

test('answering the card ends welcoming, hands the focus on and starts the frames', async () => {
  stub.answer('set_improve', null);
  const card = preview().querySelector('.first-open');
  const dont = [...card.querySelectorAll('button')].find((b) => b.textContent === t('welcome-dont'));
  // Answered by keyboard: the button has the focus when it is pressed.
  dont.focus();
  assert.equal(document.activeElement, dont);
  dont.click();
  await sleep(0);
  const focused = document.activeElement;
  const box = focused.getBoundingClientRect();
  assert.ok(preview().contains(focused) && !card.contains(focused), `the focus is in the section: ${focused.outerHTML.slice(0, 80)}`);
  assert.ok(box.width > 0 && box.height > 0 && !focused.closest('[inert]'), 'on a control that shows and takes keys');
  assert.equal(focused.getAttribute('aria-label'), t('hub-camera'));
  assert.equal(preview().classList.contains('welcoming'), false);
  assert.deepEqual(others().map((child) => child.inert), others().map(() => false));
  assert.equal(parts.stage.fetcher.isRunning(), true);
  await sleep(200);
  assert.ok(asked.length >= 2, `${asked.length} frame requests`);
  assert.deepEqual(stub.calls.filter((c) => c.cmd === 'set_improve').map((c) => c.args), [{ on: false }]);
});
