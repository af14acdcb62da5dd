// The guided recording over the stub bridge, from a shot on: the holds and Go on, the summary's
// verdicts, cutting the frontal part, the end lines, Escape and the saved-locally toast.
import '../../../desktop/web/src/style.css';
import '../../../desktop/web/src/screens/all.js';
import { start } from '../../../desktop/web/src/startup.js';
import { FACE, guidedPage } from '../support/guided-page.js';
import { baseState, withState } from '../support/state.js';

const { stub, script, flush, advance, sent, said, run, box, flashing, line, button, emit, open, close, begin } =
  guidedPage(withState(baseState, {}));
const started = start(document.getElementById('app'), {});

test('holds: a silent camera after 2 s, the chin out for 2 s, a hidden page; Go on is behind the face gate', async () => {
  await started;
  await flush();
  const cases = [
    [() => { script.face = null; }, 2000, 'The camera stopped. That shot starts over when you go on.', 'The camera stopped.'],
    [() => { script.face = { ...FACE, cy: 0.9, size: 0.3 }; }, 2000, 'Your chin\'s out of the picture. Move so your whole face shows, then go on.',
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
    script.face = { ...FACE, cy: 0.9, size: 0.3 };
    await advance(300);
    assert.equal(button('onboard-go-on').disabled, true, 'Go on waits for the face with the chin in');
    script.face = FACE;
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
  script.summary = { frames: 4, face: 1, chin: 0, frontal: 1 };
  await begin();
  await advance(3200 + 10000 + 300);
  assert.deepEqual(sent('shot_end').at(-1).args, { keep: false, next: 0 });
  assert.equal(run().dataset.step, 'held');
  assert.ok(line().startsWith('Vesmor couldn\'t see your face in that shot.'));
  script.summary = { frames: 300, face: 1, chin: 0, frontal: 1 };
  await advance(300);
  button('onboard-go-on').click();
  await advance(800 + 10000 + 300);
  assert.deepEqual(sent('shot_end').at(-1).args, { keep: true, next: 1 });
  await close();
});

test('a check failed twice is kept the second time, with "Once more." and the reason before the retry', async () => {
  await open({ shots: ['still', 'free_talk'] });
  script.summary = { frames: 300, face: 1, chin: 0, frontal: 0.5 };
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
  emit({ local: '/home/ada/Vesmor', onboard: { pane: 'done', ended: 'done' } });
  await advance(300);
  assert.equal(document.querySelector('.toast')?.textContent.includes('Saved on this computer, in /home/ada/Vesmor. Nothing was sent.'), true);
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
