// The guided recording over the stub bridge: the intros, the face gate, a shot's lead, cues and
// flash at speed 1 and 2, coaching, the holds and Go on, the summary's verdicts, cutting the
// frontal part, the end lines, Escape and the saved-locally toast.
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

const FACE = { face: true, yaw: 0, pitch: 0, lostMs: 0, size: 0.35, cy: 0.5, bg: 0.4, luma: 0.5 };
let face = FACE;
let summary = { frames: 300, face: 1, chin: 0, frontal: 1 };
let state = withState(baseState, {});
stub.answer('get_state', () => state);
for (const cmd of ['set_preview_active', 'say', 'capture_start', 'capture_stop', 'capture_pause', 'capture_done',
  'capture_cut', 'shot_begin', 'shot_end']) stub.answer(cmd, null);
stub.answer('get_coach', () => face);
stub.answer('shot_summary', () => summary);
const started = start(app, {});

const sent = (cmd) => stub.calls.filter((c) => c.cmd === cmd);
const said = () => sent('say').map((c) => c.args);
const run = () => document.querySelector('.onboard-run');
const line = () => run().querySelector('.onboard-line').textContent;
const box = () => document.querySelector('.stage .onboard-flash');
const flashing = () => box() !== null && !box().hidden;
const button = (id) => run().querySelector(`button[data-id="${id}"]`);
const emit = (patch) => {
  state = withState(state, patch);
  stub.emitState(state);
};
// Advances the fake clock in small steps, letting every answer in between arrive.
const advance = async (ms, step = 100) => {
  for (let done = 0; done < ms; done += step) {
    clock.tick(Math.min(step, ms - done));
    await flush();
  }
};
const open = async (onboard) => {
  face = FACE;
  summary = { frames: 300, face: 1, chin: 0, frontal: 1 };
  emit({ onboard: { fill: false, eyes: false, next: 0, routine: 'onboard', cut: false, speed: 1, ...onboard, pane: 'done' } });
  await advance(300);
  emit({ onboard: { ...onboard, pane: 'capture' } });
  await advance(300);
};
const close = async () => {
  emit({ onboard: { pane: 'done' } });
  await advance(300);
};
const begin = async () => {
  button('onboard-start').click();
  await flush();
};

test('each intro; the page is dimmed while the run is up and back after it', async () => {
  await started;
  await flush();
  assert.equal(run(), null, 'no run section while nothing is recorded');
  const main = ['still', 'neutral_talk', 'expressions', 'head_turns_slow', 'head_fast', 'hands_head', 'look_down',
    'distance', 'objects', 'free_talk', 'light_backlit'];
  const cases = [
    [{ shots: main, routine: 'onboard' }, /^Let’s|^Let's/, 'the first recording'],
    [{ shots: main, routine: 'onboard', next: 3 }, /.+/, 'a resumed run'],
    [{ shots: ['still', 'head_fast'], routine: 'guided' }, /^Let's record the few things/, 'gaps'],
  ];
  const lines = [];
  for (const [onboard, pattern, note] of cases) {
    await open(onboard);
    assert.equal(run().dataset.step, 'intro', note);
    assert.match(line(), pattern, note);
    assert.equal(run().querySelector('.onboard-sub').textContent, 'Turn your sound on to hear what to do.', note);
    lines.push(line());
    assert.ok(document.querySelector('.page').classList.contains('running'));
    assert.equal(document.querySelector('.top').inert, true, 'the top bar is dimmed');
    if (onboard.next === 3) snapshot('guided-intro-en-light');
  }
  assert.equal(new Set(lines).size, 3, 'three different intros');
  assert.ok(lines[1].includes('minute'), 'the resume line names the minutes left');
  await close();
  assert.equal(document.querySelector('.top').inert, false);
  assert.equal(document.querySelector('.page').classList.contains('running'), false);
  assert.equal(run(), null, 'the section left');
});

test('the face gate: no camera, no face, chin out, seen', async () => {
  await open({ shots: ['still'] });
  const cases = [
    [null, 'nocam', true],
    [{ ...FACE, face: false, lostMs: 5000 }, 'none', true],
    [{ ...FACE, cy: 0.85, size: 0.3 }, 'chin', true],
    [FACE, 'seen', false],
  ];
  for (const [sample, result, disabled] of cases) {
    face = sample;
    await advance(300);
    assert.equal(run().dataset.face, result);
    assert.equal(button('onboard-start').disabled, disabled, result);
    if (result === 'chin') assert.ok(line().endsWith('Move so your chin is in the picture.'));
    if (result === 'none') assert.ok(line().endsWith('Waiting to see your face…'));
  }
  // Seen a moment ago still counts as seen.
  face = { ...FACE, face: false, lostMs: 300 };
  await advance(300);
  assert.equal(run().dataset.face, 'seen');
  await close();
});

for (const speed of [1, 2]) {
  test(`speed ${speed}: the lead flashes the instruction, the shot begins after it, cues flash until the next`, async () => {
    await open({ shots: ['neutral_talk'], speed });
    const s = (seconds) => (seconds * 1000) / speed;
    await begin();
    assert.equal(sent('capture_start').length > 0, true);
    assert.equal(run().dataset.step, 'run');
    assert.equal(flashing(), true, 'the instruction is flashed');
    assert.equal(box().querySelector('.onboard-flash-words').textContent,
      'Talk like you\'re in a meeting: your week, a project, anything.');
    assert.deepEqual(said().at(-1), { text: 'Talk like you\'re in a meeting: your week, a project, anything.', cue: true });
    if (speed === 1) snapshot('guided-flash-en-light');
    const begun = sent('shot_begin').length;
    await advance(s(1.9) - 50);
    assert.notEqual(line(), 'Talk like you\'re in a meeting: your week, a project, anything.', 'still in the box');
    await advance(100);
    assert.equal(line(), 'Talk like you\'re in a meeting: your week, a project, anything.', 'on the line after 1.9 s');
    await advance(s(3.2 - 1.9) - 100);
    assert.equal(sent('shot_begin').length, begun, 'not before the lead is over');
    await advance(150);
    assert.deepEqual(sent('shot_begin').at(-1).args, { name: 'neutral_talk' });
    await advance(150);
    assert.deepEqual(said().at(-1), { text: 'Start talking', cue: true }, 'the first cue is said');
    await advance(s(15) - 400);
    assert.notEqual(said().at(-1).text, 'Glance at another window while you talk');
    await advance(200);
    assert.deepEqual(said().at(-1), { text: 'Glance at another window while you talk', cue: true });
    if (speed === 1) snapshot('guided-run-en-light');
    await close();
  });
}

test('a first cue that repeats the instruction only sets the line; a cue under coaching is not flashed', async () => {
  await open({ shots: ['still'] });
  await begin();
  await advance(3300);
  const count = said().length;
  await advance(500);
  assert.equal(line(), 'Hold still and look at the camera');
  assert.equal(said().length, count, 'not said again');
  assert.equal(flashing(), false);
  // Too far from the camera for more than 10 samples: coached and said once.
  face = { ...FACE, size: 0.1 };
  await advance(2000);
  assert.equal(line(), 'Come a little closer to the camera.');
  assert.ok(run().querySelector('.onboard-line').classList.contains('coaching'));
  assert.equal(said().filter((a) => a.text === 'Come closer' && a.cue === false).length, 1);
  face = FACE;
  await advance(300);
  assert.equal(line(), 'Hold still and look at the camera', 'the words are back');
  await close();
});

test('holds: a silent camera after 2 s, the chin out for 2 s, a hidden page; Go on is behind the face gate', async () => {
  const cases = [
    [() => { face = null; }, 2000, 'The camera stopped. That shot starts over when you go on.', 'The camera stopped.'],
    [() => { face = { ...FACE, cy: 0.9, size: 0.3 }; }, 2000, 'Your chin\'s out of the picture. Move so your whole face shows, then go on.',
      'Your chin\'s out of the picture.'],
    [() => {
      Object.defineProperty(document, 'hidden', { value: true, configurable: true });
      document.dispatchEvent(new Event('visibilitychange'));
    }, 0, 'Paused. That shot starts over when you go on.', null],
  ];
  for (const [cause, ms, text, spoken] of cases) {
    await open({ shots: ['still', 'free_talk'] });
    await begin();
    await advance(3500);
    const pauses = sent('capture_pause').length;
    const count = said().length;
    cause();
    if (ms > 0) {
      await advance(ms - 200);
      assert.equal(run().dataset.step, 'run', `${text}: not yet`);
    }
    await advance(500);
    assert.equal(run().dataset.step, 'held', text);
    assert.equal(sent('capture_pause').length, pauses + 1);
    assert.ok(line().startsWith(text), text);
    const spokenNow = said().slice(count).map((a) => a.text);
    assert.deepEqual(spokenNow, spoken ? [spoken] : [], 'the first sentence is said');
    delete document.hidden;
    face = { ...FACE, cy: 0.9, size: 0.3 };
    await advance(300);
    assert.equal(button('onboard-go-on').disabled, true, 'Go on waits for the face with the chin in');
    face = FACE;
    await advance(300);
    assert.equal(button('onboard-go-on').disabled, false);
    if (spoken === null) snapshot('guided-held-en-light');
    const begun = sent('shot_begin').length;
    const flashes = said().length;
    button('onboard-go-on').click();
    await advance(700);
    assert.equal(run().dataset.step, 'run');
    assert.equal(line(), 'Sit still and look at the camera.', 'a resumed shot just sets the line');
    assert.equal(flashing(), false);
    assert.equal(said().length, flashes, 'and says nothing');
    assert.equal(sent('shot_begin').length, begun);
    await advance(200);
    assert.equal(sent('shot_begin').length, begun + 1, 'the same shot after 0.8 s');
    assert.deepEqual(sent('shot_begin').at(-1).args, { name: 'still' });
    await close();
  }
});

test('a 4-frame summary drops the shot and holds with the no-face text; Go on records it again', async () => {
  await open({ shots: ['still', 'free_talk'] });
  summary = { frames: 4, face: 1, chin: 0, frontal: 1 };
  await begin();
  await advance(3200 + 10000 + 300);
  assert.deepEqual(sent('shot_end').at(-1).args, { keep: false, next: 0 });
  assert.equal(run().dataset.step, 'held');
  assert.ok(line().startsWith('Vesmor couldn\'t see your face in that shot.'));
  summary = { frames: 300, face: 1, chin: 0, frontal: 1 };
  await advance(300);
  button('onboard-go-on').click();
  await advance(800 + 10000 + 300);
  assert.deepEqual(sent('shot_end').at(-1).args, { keep: true, next: 1 });
  await close();
});

test('a check failed twice is kept the second time, with "Once more." and the reason before the retry', async () => {
  await open({ shots: ['still', 'free_talk'] });
  summary = { frames: 300, face: 1, chin: 0, frontal: 0.5 };
  await begin();
  await advance(3200 + 10000 + 300);
  assert.deepEqual(sent('shot_end').at(-1).args, { keep: false, next: 0 });
  assert.equal(box().querySelector('.onboard-flash-why').textContent, 'Once more. Look at the screen more of the time.');
  assert.deepEqual(said().at(-1), { text: 'Once more. Look at the screen more of the time. Sit still and look at the camera.', cue: true });
  const begun = sent('shot_begin').length;
  await advance(3200 + 1500 - 300 - 200);
  assert.equal(sent('shot_begin').length, begun, 'a retry leads 1.5 s longer');
  await advance(400);
  assert.equal(sent('shot_begin').length, begun + 1);
  await advance(10000);
  assert.deepEqual(sent('shot_end').at(-1).args, { keep: true, next: 1 });
  await close();
});

test('the frontal part is cut after the last frontal shot, but not in a gap-filling run', async () => {
  for (const routine of ['onboard', 'guided']) {
    await open({ shots: ['still', 'free_talk'], routine });
    const cuts = sent('capture_cut').length;
    await begin();
    await advance(3200 + 10000 + 400);
    assert.deepEqual(sent('shot_end').at(-1).args, { keep: true, next: 1 });
    assert.equal(sent('capture_cut').length, cuts + (routine === 'onboard' ? 1 : 0), routine);
    await close();
  }
});

test('the end: the thanks flashed and said, then the next step, then capture_done; the saved-locally toast', async () => {
  await open({ shots: ['still'], routine: 'onboard' });
  await begin();
  await advance(3200 + 10000 + 400);
  assert.equal(run().dataset.step, 'done');
  assert.equal(box().querySelector('.onboard-flash-words').textContent, 'That\'s it. Thank you.');
  assert.deepEqual(said().at(-1), { text: 'That\'s it. Thank you.', cue: true });
  snapshot('guided-done-en-light');
  await advance(1900);
  assert.equal(line(), 'That\'s it. Thank you. Next, make your first look.');
  const done = sent('capture_done').length;
  await advance(1000);
  assert.equal(sent('capture_done').length, done + 1);
  emit({ local: '/Users/ada/Vesmor', onboard: { pane: 'done', ended: 'done' } });
  await advance(300);
  assert.equal(document.querySelector('.toast')?.textContent.includes('Saved on this Mac, in /Users/ada/Vesmor. Nothing was sent.'), true);
  emit({ local: null });
  await advance(300);
});

test('Escape during the intro stops the run; a refused run shows its text', async () => {
  await open({ shots: ['still'] });
  const stops = sent('capture_stop').length;
  document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  await flush();
  assert.equal(sent('capture_stop').length, stops + 1);
  await close();
  emit({ onboard: { refused: 'Saving clips is off. Turn it on in Settings to record.' } });
  await flush();
  assert.ok(document.querySelector('.toast')?.textContent.includes('Saving clips is off.'));
});
