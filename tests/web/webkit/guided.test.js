// The guided recording over the stub bridge, up to a running shot: the intros, the face gate, a
// shot's lead, cues and flash at speed 1 and 2, and coaching.
import '../../../desktop/web/src/style.css';
import '../../../desktop/web/src/screens/all.js';
import { start } from '../../../desktop/web/src/startup.js';
import { FACE, RUN_COMMANDS, guidedPage } from '../support/guided-page.js';
import { baseState, withState } from '../support/state.js';

const { stub, script, flush, advance, sent, said, run, box, flashing, line, button, emit, open, close, begin } =
  guidedPage(withState(baseState, {}));
const started = start(document.getElementById('app'), {});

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

test('during the intro the top bar and the preview\'s other rows are dimmed and take neither a click nor focus', async () => {
  document.querySelector('#side-tab-makeup').click();
  await flush();
  const shown = (selector) => [...document.querySelectorAll(selector)].find((el) => el.getClientRects().length > 0);
  const chip = shown('.side .preset-chip');
  const slider = shown('.side input[type="range"]');
  const camera = shown('.camera-line button');
  assert.ok(chip && slider && camera, 'a preset chip, a slider and the camera picker are on screen');
  const before = slider.value;
  await open({ shots: ['still'], routine: 'onboard' });
  assert.equal(run().dataset.step, 'intro');
  await new Promise((resolve) => window.__vzRealTimers.setTimeout(resolve, 400)); // the fade runs on real time
  const rows = ['.page > .top', '.preview > .camera-line', '.preview > .foot', '.preview > .bottom', '.preview > .side'];
  for (const selector of rows) {
    const el = document.querySelector(selector);
    assert.equal(el.inert, true, `${selector} is inert`);
    assert.ok(Number(getComputedStyle(el).opacity) < 0.5, `${selector} is dimmed`);
  }
  emit({ lookId: 'default' }); // a push redraws every row meanwhile
  await flush();
  for (const selector of rows) assert.equal(document.querySelector(selector).inert, true, `${selector} stays inert`);

  const quiet = new Set([...RUN_COMMANDS, 'get_coach', 'shot_summary']);
  const from = stub.calls.length;
  for (const el of [chip, slider, camera]) await press(el);
  await flush();
  assert.deepEqual(stub.calls.slice(from).map((c) => c.cmd).filter((cmd) => !quiet.has(cmd)), [], 'nothing was sent');
  assert.equal(slider.value, before, 'the slider did not move');
  assert.equal(document.querySelector('.menu'), null, 'no menu opened');
  for (const el of [chip, slider, camera]) {
    el.focus();
    assert.notEqual(document.activeElement, el, 'not reachable by the keyboard');
  }
  await close();
  for (const selector of rows) {
    const el = document.querySelector(selector);
    assert.equal(el.inert, false, `${selector} is back`);
    assert.equal(el.classList.contains('guided-dimmed'), false, selector);
  }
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
    script.face = sample;
    await advance(300);
    assert.equal(run().dataset.face, result);
    assert.equal(button('onboard-start').disabled, disabled, result);
    if (result === 'chin') assert.ok(line().endsWith('Move so your chin is in the picture.'));
    if (result === 'none') assert.ok(line().endsWith('Waiting to see your face…'));
  }
  // Seen a moment ago still counts as seen.
  script.face = { ...FACE, face: false, lostMs: 300 };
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
    assert.deepEqual([run().dataset.shot, run().dataset.of], ['1', '1']);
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
  script.face = { ...FACE, size: 0.1 };
  await advance(2000);
  assert.equal(line(), 'Come a little closer to the camera.');
  assert.ok(run().querySelector('.onboard-line').classList.contains('coaching'));
  assert.equal(said().filter((a) => a.text === 'Come closer' && a.cue === false).length, 1);
  const clip = run().querySelector('.cue-clip.small');
  assert.equal(clip.dataset.move, 'still', 'lean-in has no clip of its own: the still one shows');
  assert.equal(clip.hidden, false);
  script.face = FACE;
  await advance(300);
  assert.equal(line(), 'Hold still and look at the camera', 'the words are back');
  await close();
});
