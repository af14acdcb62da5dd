// The new-place banner on the picture over the stub bridge: when it may show, its checks' timing
// at speed 1 and 2, two unknown answers in a row, unsettled answers, closing, recording here.
import '../../../desktop/web/src/style.css';
import '../../../desktop/web/src/screens/all.js';
import { start } from '../../../desktop/web/src/startup.js';
import { baseState, withState } from '../support/state.js';

const stub = window.__VZ_STUB__;
const clock = window.__vzClock;
const app = document.getElementById('app');
const flush = async () => {
  for (let i = 0; i < 3; i++) await new Promise((resolve) => window.__vzRealTimers.setTimeout(resolve, 0));
};

let state = withState(baseState, { shape: { model: false }, enabled: true, status: 'running' });
stub.answer('get_state', () => state);
stub.answer('set_preview_active', null);
stub.answer('get_places', { places: [], cells: ['front', 'left'] });
let where = { id: null, light: 'even', sure: true };
stub.answer('current_place', () => where);
const started = start(app, {});

const sent = (cmd) => stub.calls.filter((c) => c.cmd === cmd);
const banner = () => document.querySelector('.stage .banner.newplace');
const shown = () => banner().classList.contains('in');
const emit = (patch) => {
  state = withState(state, patch);
  stub.emitState(state);
};
const tick = async (ms) => {
  clock.tick(ms);
  await flush();
};
// Ends eligibility, so the next test starts from a fresh count.
const reset = () => emit({ shape: { model: false }, hair: { model: false } });

test('hidden and inert at first; nothing is asked without a personal model, saving, or with a recording up', async () => {
  await started;
  await flush();
  assert.equal(shown(), false);
  assert.equal(banner().inert, true);
  assert.equal(banner().getAttribute('aria-hidden'), 'true');
  assert.equal(banner().getAttribute('role'), null);
  const cases = [
    { shape: { model: false }, hair: { model: false } },
    { shape: { model: true }, settings: { improve: false } },
    { settings: { improve: true }, mic: 'denied' },
    { mic: 'granted', onboard: { pane: 'capture' } },
    { onboard: { pane: 'done', uploading: true } },
    { onboard: { uploading: false }, status: 'stopped' },
  ];
  for (const patch of cases) {
    emit(patch);
    await tick(70000);
  }
  assert.equal(sent('current_place').length, 0);
});

for (const speed of [1, 2]) {
  test(`speed ${speed}: first check after 5 s, the second 10 s later; two unknowns show the banner`, async () => {
    where = { id: null, light: 'even', sure: true };
    const asked = sent('current_place').length;
    emit({ status: 'running', onboard: { speed }, hair: { model: true } });
    await tick(5000 / speed - 1);
    assert.equal(sent('current_place').length, asked);
    await tick(1);
    assert.equal(sent('current_place').length, asked + 1);
    assert.equal(shown(), false, 'one unknown answer is not enough');
    await tick(10000 / speed - 1);
    assert.equal(sent('current_place').length, asked + 1);
    await tick(1);
    assert.equal(sent('current_place').length, asked + 2);
    await flush();
    assert.equal(shown(), true);
    assert.equal(banner().inert, false);
    assert.equal(banner().getAttribute('role'), 'status');
    assert.equal(banner().getAttribute('aria-hidden'), null);
    assert.equal(banner().querySelector('.banner-text').textContent, 'Your filter hasn’t seen this background yet');
    assert.match(banner().querySelector('.banner-button').textContent, /^Record here \(about \d+ (seconds|minutes?)\)$/);
    if (speed === 1) snapshot('newplace-en-light');
    // From then on once a minute.
    await tick(60000 / speed - 1);
    assert.equal(sent('current_place').length, asked + 2);
    await tick(1);
    assert.equal(sent('current_place').length, asked + 3);
    reset();
    await flush();
    assert.equal(shown(), false, 'hidden when it may no longer show');
    emit({ onboard: { speed: 1 } });
  });
}

test('an unsettled answer neither counts nor hides', async () => {
  const answers = [
    { id: null, sure: true },
    { id: null, sure: false },
    { id: 'kitchen', sure: false },
  ];
  stub.answer('current_place', () => answers.shift() ?? { id: null, sure: true });
  emit({ shape: { model: true } });
  await tick(5000);
  await tick(10000); // one unknown so far: the next check 10 s later
  assert.equal(shown(), false);
  await tick(10000);
  assert.equal(shown(), false);
  await tick(10000);
  assert.equal(shown(), true, 'the second unknown, three checks later');
  reset();
  await flush();
});

test('closed, it stays away until a known place was seen, then needs two unknowns again', async () => {
  where = { id: null, sure: true };
  stub.answer('current_place', () => where);
  emit({ shape: { model: true } });
  await tick(5000);
  await tick(10000);
  assert.equal(shown(), true);
  banner().querySelector('.banner-close').click();
  assert.equal(shown(), false);
  assert.equal(banner().inert, true);
  await tick(120000);
  assert.equal(shown(), false, 'dismissed');
  where = { id: 'kitchen', light: 'even', sure: true };
  await tick(60000);
  where = { id: null, sure: true };
  await tick(60000);
  assert.equal(shown(), false, 'one unknown after the known place');
  await tick(10000);
  assert.equal(shown(), true);
});

test('Record here starts a recording of the wanted cells; a failure shows its text on the button', async () => {
  const button = banner().querySelector('.banner-button');
  stub.fail('capture_cells', 'clips-rec-busy', { delay: 100 });
  button.click();
  assert.equal(button.disabled, true, 'disabled while running');
  await flush();
  await tick(100);
  assert.deepEqual(sent('capture_cells').at(-1).args, { cells: ['front', 'left'] });
  assert.equal(button.textContent, 'clips-rec-busy');
  assert.equal(button.disabled, false);
  assert.equal(shown(), true);
  stub.answer('capture_cells', null);
  button.click();
  await flush();
  assert.equal(shown(), false);
  await tick(120000);
  assert.equal(shown(), false, 'dismissed after recording');
  reset();
  await flush();
});

test('a late answer after the banner may no longer show is dropped', async () => {
  where = { id: null, sure: true };
  stub.answer('current_place', () => where, { delay: 3000 });
  const places = sent('get_places').length;
  emit({ shape: { model: true } });
  await tick(5000);
  await tick(3000); // first unknown
  await tick(10000); // second check asked, answer pending
  emit({ onboard: { pane: 'capture' } });
  await tick(3000);
  assert.equal(shown(), false);
  assert.equal(sent('get_places').length, places, 'no places asked for the dropped answer');
  const asked = sent('current_place').length;
  await tick(120000);
  assert.equal(sent('current_place').length, asked, 'no more checks');
});
