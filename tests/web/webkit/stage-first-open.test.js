// The preview waits for the clips question: signed in with the question not answered, no frame is
// asked at start-up nor when the page comes back into view; once the question is answered, showing
// the page starts the frames.
import '../../../desktop/web/src/style.css';
import '../../../desktop/web/src/screens/all.js';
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

test('no frames while the clips question is open, not even when the page comes back into view', async () => {
  await started;
  await sleep(300);
  assert.equal(parts.stage.fetcher.isRunning(), false);
  assert.deepEqual(asked, []);
  setHidden(true);
  setHidden(false);
  await sleep(200);
  assert.deepEqual(asked, []);
  assert.deepEqual(stub.calls.filter((c) => c.cmd === 'set_preview_active').map((c) => c.args.active), [true, false, true]);
});

test('once the question is answered, showing the page starts the frames', async () => {
  stub.emitState(withState(baseState, {}));
  setHidden(true);
  setHidden(false);
  assert.equal(parts.stage.fetcher.isRunning(), true);
  await sleep(200);
  assert.ok(asked.length >= 2, `${asked.length} frame requests`);
});
