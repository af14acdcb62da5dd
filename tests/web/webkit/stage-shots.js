// Kept snapshots of the preview section in one language: the main window with live frames, each
// stage state, the call banner's variants, eye contact (ask popover, progress) and the device and
// voice menus; and the check that no button around the stage overflows its box. Each
// stage-shots-<lang>.test.js opens the page in its language. The picture is drawn through the 2D
// path here: the window's snapshot doesn't see a WebGL canvas whose buffer isn't preserved (the
// WebGL path's pixels are read back by stage-webgl instead).
import '../../../desktop/web/src/style.css';
import '../../../desktop/web/src/screens/all.js';
import { lang } from '../../../desktop/web/src/i18n.js';
import { media } from '../../../desktop/web/src/media.js';
import { closeOverlay, hideToast } from '../../../desktop/web/src/overlay.js';
import { start } from '../../../desktop/web/src/startup.js';
import { applyTheme } from '../../../desktop/web/src/theme.js';
import { overflowing as overflowingOf, testPageLanguage } from '../support/shots.js';
import { baseState as freshState, withState } from '../support/state.js';

// Every button of the preview section (the side panel aside) fits its box.
const overflowing = () => overflowingOf(document.body, ':is(.preview button, .menu button, .popover button):not(.side *)');

// A camera that runs.
const baseState = withState(freshState, { status: 'running' });

const stub = window.__VZ_STUB__;
const clock = window.__vzClock;
const realTimeout = window.__vzRealTimers.setTimeout;
const sleep = (ms) => new Promise((resolve) => realTimeout(resolve, ms));

async function scriptFrames(body) {
  await fetch(`${window.__VZ__.frameUrl('_script')}?${encodeURIComponent(JSON.stringify(body))}`);
}
const LIVE = { rules: [{ path: '/next', delayMs: 60, width: 1280, height: 720 }] };
const QUIET = { rules: [{ path: '/next', status: 204, delayMs: 100 }] };

async function until(condition, what) {
  const end = performance.now() + 8000;
  while (!condition()) {
    if (performance.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(10);
  }
}

const view = () => document.querySelector('.preview .stage')?.dataset.view;
const devices = {
  camera: 'front', cameras: [{ id: 'front', name: 'FaceTime HD Camera' }, { id: 'usb', name: 'USB Camera' }],
  microphone: 'default', microphones: [{ id: 'usb', name: 'USB Microphone' }],
  voices: { chosen: 'own', list: [
    { id: 'own', name: 'Your own voice', status: 'ready' },
    { id: 'mira', name: 'Mira', status: 'making' },
    { id: 'jun', name: 'Jun', status: 'ready' },
    { id: 'ola', name: 'Ola', status: 'failed', failed: 'no' },
  ] },
};
let mode = 'light';
const state = (patch = {}) => withState(withState(baseState, { ...devices, settings: { theme: mode } }), patch);
const onCall = (output, micExt = 'ok') => state({
  output: { name: 'Vesmor Camera', available: true, inUse: false, onCall: true, ext: 'on', approvalInPrivacy: false, ...output },
  micExt,
});

async function shot(name, mode) {
  await clock.tickAsync(400);
  await sleep(450);
  await snapshot(`${name}-${lang}-${mode}`);
}


// `modes`: every snapshot in each; `mainModes`: only the main window with live frames.
export function registerStageShots(expected, modes, mainModes = []) {
  stub.answer('get_state', state());
  for (const name of ['set_preview_active', 'refresh_cameras', 'refresh_microphones']) stub.answer(name, null);
  const started = scriptFrames(QUIET).then(() => start(document.getElementById('app'), media));

  testPageLanguage(expected, started);

  for (const shownMode of modes) {
    test(`stage snapshots ${shownMode}`, async () => {
      mode = shownMode;
      applyTheme(mode);
      const found = [];
      await scriptFrames(QUIET);
      await until(() => view() === 'starting', 'no frames');
      for (const [name, patch] of [
        ['stage-starting', {}],
        ['stage-denied', { status: 'denied' }],
        ['stage-missing', { status: 'none' }],
        ['stage-busy', { status: 'busy' }],
        ['stage-error', { status: 'failed', statusMessage: 'The camera stopped sending frames.' }],
      ]) {
        stub.emitState(state(patch));
        await shot(name, mode);
        found.push(...overflowing().map((o) => `${name}: ${o}`));
      }

      stub.emitState(state());
      await scriptFrames(LIVE);
      await until(() => view() === 'live', 'live frames');
      await shot('main-live', mode);
      stub.emitState(state({ enabled: false, micPoor: true, voiceSlow: true }));
      await shot('stage-paused', mode);
      found.push(...overflowing().map((o) => `paused: ${o}`));

      for (const [name, patch, micExt] of [
        ['banner-pick-both', {}, 'ok'],
        ['banner-pick-output', {}, 'missing'],
        ['banner-approve-privacy', { available: false, ext: 'approve', approvalInPrivacy: true }, 'ok'],
        ['banner-cam-off', { available: false, ext: 'off' }, 'ok'],
      ]) {
        stub.emitState(onCall(patch, micExt));
        await shot(name, mode);
        found.push(...overflowing().map((o) => `${name}: ${o}`));
      }

      stub.emitState(state({ settings: { improve: false, improveVoice: false }, eyes: { fitted: false, training: null } }));
      document.querySelector('.eye-switch').click();
      await shot('eye-ask', mode);
      found.push(...overflowing().map((o) => `eye-ask: ${o}`));
      closeOverlay();

      stub.emitState(state({ settings: { eyeContact: true },
        eyes: { fitted: false, training: 0.42, etaS: 5400, paused: false, take: null } }));
      await shot('eye-progress', mode);

      document.querySelector('.picker-camera').click();
      await shot('camera-menu', mode);
      found.push(...overflowing().map((o) => `camera-menu: ${o}`));
      closeOverlay();
      document.querySelector('.picker-voice').click();
      await shot('voice-menu', mode);
      found.push(...overflowing().map((o) => `voice-menu: ${o}`));
      closeOverlay();
      hideToast();
      stub.emitState(state());
      assert.deepEqual(found, [], 'buttons that overflow their box');
    });
  }

  for (const shownMode of mainModes) {
    test(`main window snapshot ${shownMode}`, async () => {
      mode = shownMode;
      applyTheme(mode);
      stub.emitState(state());
      await scriptFrames(LIVE);
      await until(() => view() === 'live', 'live frames');
      await shot('main-live', mode);
      assert.deepEqual(overflowing(), [], 'buttons that overflow their box');
    });
  }
}
