// The eye take in the guided recording over the stub bridge, with a face that turns the way the
// voice asks: the intro, the phases and their marks, the dot legs in screen coordinates, a take
// redone from the dot part, and a head that never turns given up.
import '../../../desktop/web/src/style.css';
import '../../../desktop/web/src/screens/all.js';
import { start } from '../../../desktop/web/src/startup.js';
import { FACE, guidedPage } from '../support/guided-page.js';
import { baseState, withState } from '../support/state.js';

const { stub, flush, advance, sent, run, line, button, emit } = guidedPage(withState(baseState, {}));
const app = document.getElementById('app');

const POSES = [[/left shoulder/, { yaw: 30 }], [/right shoulder/, { yaw: -30 }], [/chin up/, { pitch: 20 }],
  [/chin down/, { pitch: -20 }]];
let follows = true;
let pose = {};
const GOOD = { frames: 1300, face: 1, cam_open: 0.9, turn_open: 0.8, screen_open: 0.9, screen_off: 0.5, dot_follow: 0.8,
  cam_spread: 0.01, turn_spread: 0.05 };
let answers = [GOOD];
for (const cmd of ['set_preview_active', 'capture_stop', 'capture_pause', 'eye_take_begin', 'eye_take_mark', 'eye_take_keep',
  'eyes_done']) stub.answer(cmd, null);
// She turns her head as the voice asks and comes back when it says "Good".
stub.answer('say', (args) => {
  if (!follows) return null;
  const asked = POSES.find(([words]) => words.test(args.text));
  if (asked) pose = asked[1];
  else if (args.text.startsWith('Good')) pose = {};
  return null;
});
stub.answer('get_coach', () => ({ ...FACE, ...pose }));
stub.answer('eye_take_end', () => answers.shift() ?? GOOD);
const started = start(app, {});

const marker = () => document.querySelector('.stage .onboard-camera');
const dot = () => document.querySelector('.onboard-dot');
const open = async () => {
  pose = {};
  emit({ onboard: { eyes: true, fill: false, shots: [], speed: 1, pane: 'done' } });
  await advance(300);
  emit({ onboard: { pane: 'capture' } });
  await advance(300);
};
const kinds = (from) => sent('eye_take_mark').slice(from).map((c) => c.args.kind);

test('the whole take: intro, camera, four turns, the dot legs, the call, kept, then eyes_done', async () => {
  await started;
  await flush();
  await open();
  assert.equal(run().dataset.step, 'intro');
  assert.equal(line(), 'Let\'s get your eyes ready for eye contact. Follow the voice for about a minute.');
  assert.equal(run().querySelector('.onboard-sub').textContent, 'Turn your sound on to hear where to look.');
  assert.ok(document.querySelector('.page').classList.contains('eyes-run'));
  button('onboard-proceed').click();
  await advance(4100);
  assert.equal(sent('capture_start').length, 0, 'the backend records the take itself');
  assert.equal(sent('eye_take_begin').length, 1);
  assert.deepEqual(sent('eye_take_mark')[0].args, { kind: 'camera', rewind: 'camera' });
  assert.equal(marker().hidden, false, 'the camera marker shows');
  snapshot('guided-eyes-camera-en-light');
  await advance(6000);
  assert.equal(marker().hidden, false);
  assert.ok(sent('say').some((c) => /left shoulder/.test(c.args.text)), 'the first turn is asked');
  snapshot('guided-eyes-turns-en-light');
  await advance(12000);
  assert.deepEqual(kinds(0).slice(0, 5), ['camera', 'turn', 'turn', 'turn', 'turn']);
  assert.equal(marker().hidden, true, 'hidden after the turns');
  await advance(5000);
  assert.equal(dot().hidden, false, 'the dot');
  snapshot('guided-eyes-dot-en-light');
  await advance(15000);
  assert.deepEqual(kinds(0), ['camera', 'turn', 'turn', 'turn', 'turn', 'wait', 'dot', 'dot', 'dot', 'screen']);
  const legs = sent('eye_take_mark').filter((c) => c.args.kind === 'dot').map((c) => c.args);
  // Screen coordinates inside the window's own rectangle on the screen (the harness window is
  // taller than the Xvfb screen, so only x can be held to the screen's size too).
  const box = [window.screenX, window.screenY, window.screenX + window.outerWidth, window.screenY + window.outerHeight];
  for (const leg of legs) {
    assert.deepEqual(leg.screen, [screen.width, screen.height]);
    assert.equal(leg.dot.length, 2);
    for (const [x, y] of leg.dot) {
      assert.ok(x >= box[0] && x <= box[2] && y >= box[1] && y <= box[3], `${leg.dot} inside ${box}`);
      assert.ok(x >= 0 && x <= screen.width, `${x} within the screen's width`);
    }
  }
  assert.ok(legs[0].dot[0][1] > legs[2].dot[0][1], 'the first leg runs along the bottom, the last along the top');
  await advance(6500);
  assert.equal(sent('eye_take_end').length, 1);
  assert.deepEqual(sent('eye_take_keep').at(-1).args, { keep: true });
  assert.equal(run().dataset.step, 'done');
  assert.equal(dot().hidden, true);
  await advance(1900);
  assert.equal(line(), 'That\'s it. Thank you. Vesmor is getting your eyes ready.');
  await advance(1000);
  assert.equal(sent('eyes_done').length, 1);
  emit({ onboard: { pane: 'done', eyes: false } });
  await advance(300);
});

test('a take failing only its dot part redoes it from the wait and is kept', async () => {
  answers = [{ ...GOOD, dot_follow: 0.1 }, GOOD];
  await open();
  const from = sent('eye_take_mark').length;
  button('onboard-proceed').click();
  await advance(4000 + 5000 + 12000 + 4500 + 14100 + 6500);
  assert.equal(sent('eye_take_end').length, 2, 'ended once');
  assert.deepEqual(sent('eye_take_mark').at(-2).args, { kind: 'wait', rewind: 'screen' }, 'rewound to the screen part');
  assert.equal(document.querySelector('.stage .onboard-flash-why').textContent, 'Once more. Follow the dot with your eyes.');
  await advance(6000 + 14100 + 6500);
  assert.equal(sent('eye_take_end').length, 3);
  assert.deepEqual(kinds(from).slice(-6), ['wait', 'wait', 'dot', 'dot', 'dot', 'screen']);
  assert.deepEqual(sent('eye_take_keep').at(-1).args, { keep: true });
  emit({ onboard: { pane: 'done', eyes: false } });
  await advance(300);
});

test('a head that never turns is given up after three attempts', async () => {
  follows = false;
  await open();
  const keeps = sent('eye_take_keep').length;
  const done = sent('eyes_done').length;
  button('onboard-proceed').click();
  await advance(4000 + 5000 + 4 * 25000);
  assert.deepEqual(sent('eye_take_keep').slice(keeps).map((c) => c.args), [{ keep: false }]);
  assert.equal(line(), 'Let\'s try this another time.');
  await advance(2600);
  assert.equal(sent('eyes_done').length, done + 1);
  emit({ onboard: { pane: 'done', eyes: false } });
  await advance(300);
});
