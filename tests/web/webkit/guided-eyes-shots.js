// Kept snapshots of the eye take in one language and mode: the camera, turns and dot phases, with a
// face that turns the way the voice asks in the page's language.
import '../../../desktop/web/src/style.css';
import '../../../desktop/web/src/screens/all.js';
import { lang, t } from '../../../desktop/web/src/i18n.js';
import { start } from '../../../desktop/web/src/startup.js';
import { FACE, guidedPage } from '../support/guided-page.js';
import { settled, testPageLanguage } from '../support/shots.js';
import { baseState, withState } from '../support/state.js';

export function registerEyeShots(expected, mode) {
  const { stub, flush, advance, run, button, emit } = guidedPage(withState(baseState, { settings: { theme: mode } }));
  const poses = [['shot-fill_eyes-cue-1', { yaw: 30 }], ['shot-fill_eyes-cue-3', { yaw: -30 }], ['shot-fill_eyes-cue-5', { pitch: 20 }],
    ['shot-fill_eyes-cue-7', { pitch: -20 }]].map(([id, turn]) => [t(id), turn]);
  let pose = {};
  for (const cmd of ['set_preview_active', 'capture_stop', 'capture_pause', 'eye_take_begin', 'eye_take_mark', 'eye_take_keep',
    'eyes_done']) stub.answer(cmd, null);
  stub.answer('say', (args) => {
    const asked = poses.find(([words]) => args.text.includes(words));
    if (asked) pose = asked[1];
    else if (args.text.startsWith(t('onboard-say-good').replace(/[.。]$/, ''))) pose = {};
    return null;
  });
  stub.answer('get_coach', () => ({ ...FACE, ...pose }));
  stub.answer('eye_take_end', { frames: 1300, face: 1, cam_open: 0.9, turn_open: 0.8, screen_open: 0.9, screen_off: 0.5,
    dot_follow: 0.8, cam_spread: 0.01, turn_spread: 0.05 });
  stub.answer('chat_get', { look: 'default', messages: [], transforms: [], rounds: [], voiceRounds: [], on: null, kept: null });
  const started = start(document.getElementById('app'), {});

  testPageLanguage(expected, started);

  test(`eye take snapshots, ${mode}`, async () => {
    await flush();
    emit({ onboard: { eyes: true, fill: false, shots: [], speed: 1, pane: 'done' } });
    await advance(300);
    emit({ onboard: { pane: 'capture' } });
    await advance(300);
    assert.equal(run().dataset.step, 'intro');
    button('onboard-proceed').click();
    await advance(4100);
    assert.equal(document.querySelector('.stage .onboard-camera').hidden, false, 'the camera marker');
    await settled();
    await snapshot(`guided-eyes-camera-${lang}-${mode}`);
    await advance(6000);
    assert.deepEqual(pose, { yaw: 30 }, 'the first turn asked in the page\'s language');
    await settled();
    await snapshot(`guided-eyes-turns-${lang}-${mode}`);
    await advance(17000);
    assert.equal(document.querySelector('.onboard-dot').hidden, false, 'the dot');
    await settled();
    await snapshot(`guided-eyes-dot-${lang}-${mode}`);
  });
}
