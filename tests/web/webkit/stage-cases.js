// The stage over the test vzframe handler, for one drawing path: frame order, liveness, retries,
// visibility, the view-state table, the paused tag and the picture's orientation. The page is the
// real start-up with the real main window over the stub bridge; the frames come from the test
// handler, scripted at run time through its "_script" path.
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
const clock = window.__vzClock;
const realTimeout = window.__vzRealTimers.setTimeout;
const sleep = (ms) => new Promise((resolve) => realTimeout(resolve, ms));

export async function until(condition, what, timeoutMs = 8000) {
  const end = performance.now() + timeoutMs;
  while (!condition()) {
    if (performance.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(5);
  }
}

// Replaces the handler's rules and sequence.
export async function scriptFrames(body) {
  const answer = await fetch(`${window.__VZ__.frameUrl('_script')}?${encodeURIComponent(JSON.stringify(body))}`);
  if (answer.status !== 204) throw new Error(`_script answered ${answer.status}`);
}

// The long poll when nothing comes: 204 after 100 ms.
export const QUIET = { rules: [{ path: '/next', status: 204, delayMs: 100 }] };

// Every frame request the page makes: its `after` and the answer's status, in order of answers.
export const requests = [];
const realFetch = window.fetch.bind(window);
window.fetch = async (input, init) => {
  const url = String(input);
  const match = /\/next\?after=(\d+)/.exec(url);
  const entry = match ? { after: Number(match[1]), status: null, asked: performance.now() } : null;
  if (entry) requests.push(entry);
  const answer = await realFetch(input, init);
  if (entry) entry.status = answer.status;
  return answer;
};

// The main window's parts, caught as start-up builds them, with every drawn frame recorded
// (its number read from the band) and the first 1280 × 720 frame's top and bottom pixels read back.
export const drawn = [];
export const readBack = {};
let parts = null;
const realMain = screen('main');
registerScreen('main', (ctx) => {
  parts = realMain(ctx);
  const drawing = parts.stage.drawing;
  const original = drawing.draw.bind(drawing);
  drawing.draw = (width, height, rgba) => {
    original(width, height, rgba);
    drawn.push(rgba[0] + rgba[1] * 256);
    if (width === 1280 && !readBack.kind) readPixels(drawing, width, height);
  };
  return parts;
});

function readPixels(drawing, width, height) {
  const drawer = drawing.drawer();
  readBack.kind = drawer.kind;
  const pixel = (y) => {
    if (drawer.kind === 'webgl') {
      // WebGL rows count from the bottom.
      const out = new Uint8Array(4);
      drawer.gl.readPixels(0, height - 1 - y, 1, 1, drawer.gl.RGBA, drawer.gl.UNSIGNED_BYTE, out);
      return [...out.slice(0, 3)];
    }
    return [...drawer.context.getImageData(0, y, 1, 1).data.slice(0, 3)];
  };
  readBack.top = pixel(0);
  readBack.bottom = pixel(height - 1);
  readBack.width = width;
}

const stage = () => document.querySelector('.preview .stage');
const view = () => stage()?.dataset.view;

let hiddenNow = false;
Object.defineProperty(document, 'hidden', { configurable: true, get: () => hiddenNow });
function setHidden(hidden) {
  hiddenNow = hidden;
  document.dispatchEvent(new Event('visibilitychange'));
}

export function registerStageCases(expectedKind) {
  stub.answer('get_state', baseState);
  for (const name of ['set_preview_active', 'retry_camera', 'open_camera_settings']) stub.answer(name, null);
  installPageListeners();
  const started = (async () => {
    await scriptFrames({
      rules: QUIET.rules,
      sequence: [
        { number: 7, delayMs: 20 },
        { number: 5, delayMs: 400 },
        { number: 400, delayMs: 600, width: 1280, height: 720 },
        { number: 2, delayMs: 800, width: 1280, height: 720 },
      ],
    });
    await start(document.getElementById('app'), {});
  })();

  test('frame 5 after 7 is not drawn and frame 2 after 400 is', async () => {
    await started;
    await until(() => drawn.length >= 3 && requests.filter((r) => r.status !== null).length >= 4, 'four answers');
    assert.deepEqual(drawn, [7, 400, 2]);
    assert.deepEqual(requests.slice(0, 4).map((r) => r.after), [0, 1, 7, 8]);
  });

  test(`the ${expectedKind} path drew, with the frame's first row at the top`, () => {
    assert.equal(readBack.kind, expectedKind);
    assert.equal(parts.stage.drawing.kind, expectedKind);
    // The band (blue 128, red = the number's low byte) is the first row; white bars the last.
    assert.deepEqual(readBack.top, [400 % 256, 1, 128], 'top row');
    assert.deepEqual(readBack.bottom, [255, 255, 255], 'bottom row');
    assert.equal(parts.stage.canvas.width, 1280);
  });

  test('one 204 keeps the stage live and two in a row make it starting', async () => {
    await until(() => view() === 'starting', 'quiet stream');
    // The quiet answers in flight (at most 100 ms) come back before the frame (300 ms); the loop
    // that drew it then gets one 204 after 500 ms and another after 500 more.
    await scriptFrames({
      rules: [{ path: '/next', status: 204, delayMs: 3000 }],
      sequence: [{ number: 900, delayMs: 300 }, { status: 204, delayMs: 2500 }, { status: 204, delayMs: 500 },
        { status: 204, delayMs: 500 }],
    });
    requests.length = 0;
    await until(() => view() === 'live', 'the frame');
    await until(() => requests.filter((r) => r.status === 204).length >= 1, 'the first 204');
    await sleep(20);
    assert.equal(view(), 'live', 'one empty answer');
    await until(() => requests.filter((r) => r.status === 204).length >= 2, 'the second 204');
    await sleep(20);
    assert.equal(view(), 'starting', 'two empty answers');
    assert.equal(stage().classList.contains('live'), false);
    assert.equal(stage().querySelector('.stage-off-text').textContent, t('hub-cam-starting'));
    await scriptFrames(QUIET);
  });

  for (const [name, step] of [['a failed', { status: 500, delayMs: 10 }], ['a short', { body: 'short', delayMs: 10 }]]) {
    test(`${name} answer retries the same number after 500 ms`, async () => {
      await sleep(250);
      // The quiet answers in flight come back; the next ask takes the step.
      await scriptFrames({ rules: [{ path: '/next', status: 204, delayMs: 4000 }], sequence: [step] });
      requests.length = 0;
      await until(() => requests.some((r) => r.status !== null && r.status !== 204), 'the bad answer');
      const bad = requests.find((r) => r.status !== null && r.status !== 204);
      await sleep(100);
      assert.equal(requests.filter((r) => r.after === bad.after).length, 1, 'no ask before the 500 ms');
      await clock.tickAsync(500);
      await until(() => requests.filter((r) => r.after === bad.after).length === 2, 'the retry');
      assert.equal(view(), 'starting');
      await scriptFrames(QUIET);
    });
  }

  test('hiding the page stops the frames and tells the app; showing starts them again', async () => {
    await sleep(250);
    stub.calls.length = 0;
    setHidden(true);
    await sleep(0);
    assert.deepEqual(stub.calls.filter((c) => c.cmd === 'set_preview_active').map((c) => c.args), [{ active: false }]);
    assert.equal(parts.stage.fetcher.isRunning(), false);
    await sleep(300);
    requests.length = 0;
    await sleep(300);
    assert.equal(requests.length, 0, 'no frame asked while hidden');
    setHidden(false);
    await sleep(0);
    assert.deepEqual(stub.calls.filter((c) => c.cmd === 'set_preview_active').map((c) => c.args),
      [{ active: false }, { active: true }]);
    assert.equal(parts.stage.fetcher.isRunning(), true);
    await until(() => requests.length >= 2, 'frames asked again');
  });

  test('the view-state table: texts, buttons and their commands', async () => {
    await until(() => view() === 'starting', 'quiet stream');
    const cases = [
      ['running', null, 'starting', t('hub-cam-starting'), null],
      ['denied', null, 'denied', t('hub-cam-denied'), ['open_camera_settings', t('hub-open-system-settings')]],
      ['none', null, 'missing', t('hub-cam-missing'), ['retry_camera', t('hub-try-again')]],
      ['busy', null, 'busy', t('hub-cam-busy'), ['retry_camera', t('hub-try-again')]],
      ['failed', '  no frames in 5 s \n', 'error', t('hub-cam-error', { detail: 'no frames in 5 s' }),
        ['retry_camera', t('hub-try-again')]],
      ['failed', null, 'error', t('hub-cam-error', { detail: '' }), ['retry_camera', t('hub-try-again')]],
      ['restarting', null, 'starting', t('hub-cam-starting'), null],
    ];
    for (const [status, statusMessage, want, text, button] of cases) {
      stub.emitState(withState(baseState, { status, statusMessage }));
      const name = `${status} ${statusMessage}`;
      assert.equal(view(), want, name);
      assert.equal(stage().querySelector('.stage-off-text').textContent, text, name);
      const shown = stage().querySelector('.stage-off-button');
      assert.equal(shown.hidden, !button, name);
      if (button) {
        assert.equal(shown.textContent, button[1], name);
        stub.calls.length = 0;
        shown.click();
        await sleep(0);
        assert.deepEqual(stub.calls, [{ cmd: button[0], args: {} }], name);
      }
    }
    stub.emitState(baseState);
  });

  test('live: the box hides; the paused tag reads Ctrl+⇧E while effects are off', async () => {
    await scriptFrames({ rules: [{ path: '/next', delayMs: 40 }] });
    await until(() => view() === 'live', 'live frames');
    assert.equal(stage().querySelector('.stage-off').hidden, true);
    const tag = stage().querySelector('.stage-paused');
    assert.equal(tag.hidden, true);
    stub.emitState(withState(baseState, { enabled: false }));
    assert.equal(tag.hidden, false);
    assert.equal(tag.textContent, t('hub-paused', { keys: 'Ctrl+⇧E' }));
    assert.match(tag.textContent, /Ctrl\+⇧E/);
    stub.emitState(baseState);
    assert.equal(tag.hidden, true);
  });

  test('an unchanged snapshot changes nothing in the preview section', async () => {
    await scriptFrames(QUIET);
    await until(() => view() === 'starting', 'quiet stream');
    const state = withState(baseState, { enabled: false, micPoor: true, voiceSlow: true,
      eyes: { fitted: false, training: 0.42, etaS: 600, paused: false, take: null },
      settings: { eyeContact: true }, output: { onCall: true } });
    stub.emitState(state);
    const observer = new MutationObserver(() => {});
    observer.observe(document.querySelector('.preview'), { subtree: true, childList: true, attributes: true, characterData: true });
    stub.emitState(JSON.parse(JSON.stringify(state)));
    stub.emitState(JSON.parse(JSON.stringify(state)));
    await sleep(0);
    const records = observer.takeRecords();
    observer.disconnect();
    assert.deepEqual(records.map((r) => `${r.type} ${r.target.className} ${r.attributeName ?? ''}`), []);
    stub.emitState(baseState);
  });
}
