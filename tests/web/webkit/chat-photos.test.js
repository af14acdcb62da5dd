// The chat's picture run with new photos over the stub bridge: the three-pictures question, the
// spoken countdown at speed 1 and 2, the shutter, the review with Retake and Use, and switching
// looks while a photo is being taken.
import '../../../desktop/web/src/style.css';
import '../../../desktop/web/src/screens/all.js';
import { start } from '../../../desktop/web/src/startup.js';
import { baseState, withState } from '../support/state.js';
import { flush } from '../support/shots.js';

const stub = window.__VZ_STUB__;
const clock = window.__vzClock;
const app = document.getElementById('app');

const looks = [{ id: 'default', name: 'Default' }, { id: 'look-1', name: 'Look 1' }];
let state = withState(baseState, { looks, lookId: 'default' });
const set = (name) => ({ tile: `/data/chats/${name}.jpg`, frame: `/data/chats/${name}-full.jpg` });
const view = (look, extra = {}) => ({ look, messages: [{ who: 'her', text: 'curls' }, { who: 'us', text: 'Curls coming.' }],
  transforms: [{ text: 'curls' }], rounds: [], voiceRounds: [], on: null, kept: null, chosen: null, undo: false,
  stale: true, resides: false, making: false, ...extra });
stub.answer('get_state', () => state);
stub.answer('set_preview_active', null);
stub.answer('chat_get', (args) => (args.look === 'look-1' ? view('look-1') : view(args.look, { messages: [], transforms: [], stale: false })));
for (const cmd of ['say', 'shutter', 'apply_look']) stub.answer(cmd, null);
let shot = 0;
stub.answer('chat_photo', (args) => set(`${args.angle}-${++shot}`));
const round = { round: 1, after: 2, now: set('now'), pics: [set('v1'), set('v2')], kept: null, back: false };
stub.answer('chat_pictures', (args) => view(args.look, { stale: false, rounds: [round], on: 1 }), { delay: 20000 });
stub.answer('chat_sides', (args) => view(args.look, { stale: false, rounds: [round], on: 1 }));
const started = start(app, {});

const sent = (cmd) => stub.calls.filter((c) => c.cmd === cmd);
const pane = () => document.getElementById('describe-pane');
const dialog = () => pane().querySelector('.chat-dialog');
const countdown = () => document.querySelector('.stage .chat-countdown');
const review = () => document.querySelector('.stage .chat-review');
const button = (root, text) => [...root.querySelectorAll('button')].find((b) => b.textContent === text);
const emit = (patch) => {
  state = withState(state, patch);
  stub.emitState(state);
};
const tick = async (ms) => {
  clock.tick(ms);
  await flush();
};
// Waits that follow one another: each next timer starts once the one before has run.
const ticks = async (...list) => {
  for (const ms of list) await tick(ms);
};
const countdownMs = (speed = 1) => [1500 / speed, 900 / speed, 900 / speed, 900 / speed];
const said = () => sent('say').map((c) => c.args.text);

test('pictures due with edits and no photos ask first; "Not now" fails the run and "Try again" asks again', async () => {
  await started;
  await flush();
  document.getElementById('describe-tab').click();
  emit({ lookId: 'look-1' });
  await flush();
  assert.ok(dialog(), 'the question');
  assert.equal(dialog().textContent.startsWith('We will take three pictures now.'), true);
  assert.equal(pane().querySelector('.chat-list').inert, true, 'the messages are inert while it is up');
  button(dialog(), 'Not now').click();
  await flush();
  assert.equal(dialog(), null);
  assert.equal(sent('chat_pictures').length, 0);
  const again = button(pane(), 'Try again');
  assert.ok(again, 'the failed run offers Try again');
  again.click();
  await flush();
  assert.ok(dialog(), 'asked again');
  snapshot('chat-three-pictures-en-light');
});

test('the countdown: the line said with a full stop, 1500 ms, then 3, 2, 1 at 900 ms; shutter and photo; Retake and Use', async () => {
  button(dialog(), 'Go ahead').click();
  await flush();
  assert.equal(countdown().querySelector('.chat-count-line').textContent, 'Look at the camera');
  assert.equal(said().at(-1), 'Look at the camera.');
  await tick(1499);
  assert.equal(countdown().querySelector('.chat-count').textContent, '');
  assert.equal(countdown().querySelector('.cue-clip.pose').dataset.move, 'center', 'the pose clip of the front photo');
  await tick(1);
  assert.equal(countdown().querySelector('.chat-count').textContent, 'Taking a photo in 3…');
  assert.equal(said().at(-1), 'Three.');
  await ticks(900, 900);
  assert.equal(countdown().querySelector('.chat-count').textContent, 'Taking a photo in 1…');
  assert.equal(sent('chat_photo').length, 0);
  await tick(900);
  assert.equal(countdown(), null, 'closed for the shutter');
  assert.equal(sent('shutter').length, 1);
  assert.ok(document.querySelector('.stage .chat-flash'));
  assert.deepEqual(sent('chat_photo').at(-1).args, { look: 'look-1', angle: 'front' });
  assert.ok(review(), 'the review');
  assert.equal(document.querySelector('.stage').classList.contains('pinned'), true, 'the photo pinned over the picture');
  snapshot('chat-review-en-light');
  await tick(460);
  assert.equal(document.querySelector('.stage .chat-flash'), null, 'the flash lasts 460 ms');
  button(review(), 'Retake').click();
  await flush();
  assert.ok(countdown(), 'again from the countdown');
  await ticks(...countdownMs());
  assert.equal(sent('chat_photo').length, 2);
  button(review(), 'Use photo').click();
  await flush();
  assert.equal(sent('chat_pictures').length, 1, 'the pictures start with the front photo');
  assert.equal(countdown().querySelector('.chat-count-line').textContent, 'Now turn your head to the left');
  assert.equal(countdown().querySelector('.cue-clip.pose').dataset.move, 'pose-left', 'the pose clip of the move');
  const ghost = pane().querySelector('.chat-round.ghost');
  assert.ok(ghost, 'a ghost round while the pictures are made');
  assert.equal(ghost.querySelectorAll('.chat-tile.ghost').length, 2, 'ghosts for the two variations');
  assert.equal(ghost.querySelector('.chat-tile:not(.ghost) img').getAttribute('src'), 'vzframe://localhost/data/chats/front-2.jpg',
    'the front photo taken');
});

test('switching looks during the countdown closes it and shows the look as waiting; returning resumes', async () => {
  await tick(1600);
  emit({ lookId: 'default' });
  await flush();
  assert.equal(countdown(), null);
  assert.ok(document.querySelector('.look-wants[data-id="look-1"]'), 'the look waits for her');
  const photos = sent('chat_photo').length;
  await tick(10000);
  assert.equal(sent('chat_photo').length, photos, 'no photo while away');
  emit({ lookId: 'look-1' });
  await flush();
  assert.equal(document.querySelector('.look-wants[data-id="look-1"]'), null);
  assert.equal(countdown().querySelector('.chat-count-line').textContent, 'Now turn your head to the left');
  await ticks(...countdownMs());
  assert.equal(sent('chat_photo').at(-1).args.angle, 'left');
  button(review(), 'Use photo').click();
  await flush();
  assert.equal(pane().querySelector('.chat-round.ghost').classList.contains('sides'), true, 'the side photo taken so far');
  await ticks(...countdownMs());
  assert.equal(sent('chat_photo').at(-1).args.angle, 'right');
  button(review(), 'Use photo').click();
  await tick(20000);
  assert.equal(pane().querySelector('.chat-round.ghost'), null);
  assert.equal(sent('chat_sides').length, 1, 'side pictures for the new round');
  assert.equal(pane().querySelectorAll('.chat-round .chat-tile').length, 3);
});

test('at speed 2 every wait of the countdown is halved', async () => {
  emit({ onboard: { speed: 2 } });
  stub.answer('chat_get', (args) => view(args.look));
  stub.answer('chat_pictures', (args) => view(args.look, { stale: false, rounds: [round], on: 1 }));
  emit({ lookId: 'default' });
  await flush();
  emit({ lookId: 'look-1' });
  await flush();
  button(dialog(), 'Go ahead').click();
  await flush();
  await tick(749);
  assert.equal(countdown().querySelector('.chat-count').textContent, '');
  await tick(1);
  assert.equal(countdown().querySelector('.chat-count').textContent, 'Taking a photo in 3…');
  const photos = sent('chat_photo').length;
  await ticks(450, 450, 450);
  assert.equal(sent('chat_photo').length, photos + 1);
  button(review(), 'Use photo').click();
  await flush();
});
