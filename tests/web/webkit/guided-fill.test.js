// The guided recording's fill run over the stub bridge: waiting for the last clips to send, the
// intro from the counts, a cell that gains nothing in two kept shots given up and named at the
// end, a front shot facing away redone, and a full place with its hands and finish choices.
import '../../../desktop/web/src/style.css';
import '../../../desktop/web/src/screens/all.js';
import { start } from '../../../desktop/web/src/startup.js';
import { FACE, guidedPage } from '../support/guided-page.js';
import { baseState, withState } from '../support/state.js';

const { stub, flush, advance, sent, run, line, button, emit } = guidedPage(withState(baseState, {}));
const app = document.getElementById('app');

let face = FACE;
const none = { want: 0, have: 0, got: 0 };
let counts = { front: { want: 8, have: 2, got: 0 }, left: none, right: none, up: none, down: none, hands: none };
stub.answer('get_coach', () => face);
stub.answer('shot_summary', { frames: 300, face: 1, chin: 0 });
stub.answer('fill_count', () => counts);
const started = start(app, {});

const open = async (onboard) => {
  emit({ onboard: { fill: true, eyes: false, routine: 'fill', shots: [], speed: 1, ...onboard, pane: 'done' } });
  await advance(300);
  emit({ onboard: { pane: 'capture' } });
  await advance(300);
};
const FRONT_SHOT_MS = 4000 + 16000;

test('the intro waits for the clips still sending, then offers the fill minutes', async () => {
  await started;
  await flush();
  await open({ uploading: true });
  assert.equal(line(), 'One moment, your last clips are still sending…');
  assert.equal(button('onboard-start').disabled, true);
  await advance(3000);
  assert.equal(sent('fill_count').length, 0, 'no counts while sending');
  emit({ onboard: { uploading: false } });
  await advance(1300);
  assert.equal(sent('fill_count').length, 1);
  assert.equal(line(), 'About a minute fills in what Vesmor hasn\'t seen of you here.');
  assert.equal(button('onboard-start').disabled, false);
  assert.equal(run().querySelector('.onboard-heads').hidden, false, 'the heads show');
  assert.deepEqual([...run().querySelectorAll('.fill-head')].map((el) => [el.dataset.cell, el.classList.contains('full')]),
    [['front', false], ['left', true], ['right', true], ['up', true], ['down', true], ['hands', true]]);
  snapshot('guided-fill-heads-en-light');
});

test('a front shot that gains nothing twice is given up; the run ends naming what is still short', async () => {
  button('onboard-start').click();
  await flush();
  assert.equal(sent('capture_start').length, 1);
  await advance(FRONT_SHOT_MS + 300);
  assert.deepEqual(sent('shot_begin').at(-1).args, { name: 'fill_front' });
  assert.deepEqual(sent('shot_end').at(-1).args, { keep: true, next: 1 });
  assert.equal(sent('fill_count').length, 2, 'counted again after a kept shot');
  await advance(FRONT_SHOT_MS + 300);
  assert.equal(sent('shot_end').length, 2);
  assert.equal(line(), 'That\'s all for now. It still needs you facing the camera here, so record again any time to finish.');
  const done = sent('capture_done').length;
  await advance(3500 + 1900 + 1000);
  assert.equal(sent('capture_done').length, done + 1, 'the run ends by itself');
  emit({ onboard: { pane: 'done' } });
  await advance(300);
});

test('a front shot facing away for most of its time is dropped and the next is chosen with the reason', async () => {
  counts = { front: { want: 8, have: 2, got: 0 }, left: none, right: none, up: none, down: none, hands: none };
  await open({});
  button('onboard-start').click();
  await flush();
  await advance(4000 + 2000);
  face = { ...FACE, yaw: 35 };
  await advance(14000 + 300);
  assert.deepEqual(sent('shot_end').at(-1).args, { keep: false, next: 0 });
  const flashWhy = document.querySelector('.stage .onboard-flash .onboard-flash-why');
  assert.equal(flashWhy.textContent, 'Once more. Look at the screen more of the time.');
  face = FACE;
  emit({ onboard: { pane: 'done' } });
  await advance(300);
});

test('a full place offers hands and finish, and ends by itself after 20 s', async () => {
  counts = { front: { want: 8, have: 2, got: 0 }, left: none, right: none, up: none, down: none, hands: none };
  stub.answer('fill_count', () => {
    const answer = counts;
    counts = { ...counts, front: { want: 8, have: 2, got: 6 } };
    return answer;
  });
  await open({});
  button('onboard-start').click();
  await flush();
  await advance(FRONT_SHOT_MS + 300);
  assert.equal(run().dataset.step, 'full');
  assert.deepEqual([...run().querySelectorAll('.onboard-buttons button')].map((b) => b.textContent),
    ['Add a minute with your hands', 'Finish']);
  assert.equal(run().querySelector('.fill-head[data-cell="front"]').classList.contains('full'), true);
  snapshot('guided-full-en-light');
  const done = sent('capture_done').length;
  await advance(20000 + 1900 + 1000);
  assert.equal(sent('capture_done').length, done + 1);
  emit({ onboard: { pane: 'done' } });
  await advance(300);
  // Hands: the two hand shots follow, without fill counting.
  counts = { front: { want: 8, have: 2, got: 0 }, left: none, right: none, up: none, down: none, hands: none };
  await open({});
  button('onboard-start').click();
  await flush();
  await advance(FRONT_SHOT_MS + 300);
  const counted = sent('fill_count').length;
  button('onboard-fill-hands').click();
  await advance(3200 + 45000 + 300);
  assert.deepEqual(sent('shot_begin').at(-1).args, { name: 'hands_head' });
  await advance(3200 + 20000 + 300);
  assert.deepEqual(sent('shot_begin').at(-1).args, { name: 'objects' });
  assert.equal(sent('fill_count').length, counted, 'no counting for the hand shots');
  assert.equal(run().dataset.step, 'done');
});
