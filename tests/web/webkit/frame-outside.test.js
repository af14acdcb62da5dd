// Outside the app (no bridge object): start-up stops at its first call and builds nothing.
import '../../../desktop/web/src/screens/all.js';
import { call, inApp, onEvent } from '../../../desktop/web/src/frame.js';
import { start } from '../../../desktop/web/src/startup.js';

const app = document.getElementById('app');
const started = start(app, {});

test('start-up stops at its first call and leaves only the background', async () => {
  await started;
  assert.equal(inApp, false);
  assert.equal(app.childElementCount, 0);
  assert.equal(document.documentElement.classList.contains('in-app'), false);
});

test('every call rejects with "the page runs in the Vesmor app"; events do nothing', async () => {
  await assert.rejects(call('get_state', {}), 'the page runs in the Vesmor app');
  await assert.rejects(call('set_enabled', { enabled: true }), 'the page runs in the Vesmor app');
  assert.equal(onEvent('open-settings', () => {}), undefined);
});
