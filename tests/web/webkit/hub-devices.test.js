// Around the stage, over the stub bridge: the camera and microphone pickers, the choppy-mic and
// voice-slow lines, the call banner, eye contact with its ask popover, progress and options, the
// voice menu and "Hear yourself".
import '../../../desktop/web/src/style.css';
import '../../../desktop/web/src/screens/all.js';
import { t } from '../../../desktop/web/src/i18n.js';
import { media } from '../../../desktop/web/src/media.js';
import { closeOverlay, hideToast } from '../../../desktop/web/src/overlay.js';
import { installPageListeners } from '../../../desktop/web/src/page-listeners.js';
import { registerScreen, screen } from '../../../desktop/web/src/screens/registry.js';
import { start } from '../../../desktop/web/src/startup.js';
import { baseState as freshState, withState } from '../support/state.js';

// A camera that runs.
const baseState = withState(freshState, { status: 'running' });

const stub = window.__VZ_STUB__;
const clock = window.__vzClock;
const flush = () => new Promise((resolve) => window.__vzRealTimers.setTimeout(resolve, 0));

stub.answer('get_state', baseState);
for (const name of ['set_preview_active', 'refresh_cameras', 'select_camera', 'refresh_microphones',
  'select_microphone', 'open_link', 'turn_on_camera', 'set_eye_contact', 'eyes_open', 'set_improve', 'choose_voice']) {
  stub.answer(name, null);
}
installPageListeners();
let parts = null;
const realMain = screen('main');
registerScreen('main', (ctx) => (parts = realMain(ctx)));
// No frames: the long poll answers 204.
const quiet = fetch(`${window.__VZ__.frameUrl('_script')}?${encodeURIComponent(JSON.stringify({
  rules: [{ path: '/next', status: 204, delayMs: 200 }],
}))}`);
const started = quiet.then(() => start(document.getElementById('app'), media));

const $ = (selector) => document.querySelector(selector);
const menuItems = () => [...document.querySelectorAll('.menu:not(.closing) .menu-item')].map((b) => ({
  label: b.querySelector('.menu-label').textContent,
  checked: b.getAttribute('aria-checked'),
  disabled: b.disabled,
}));
const callsOf = (...names) => stub.calls.filter((c) => names.includes(c.cmd));
const toastText = () => ($('.toast.show') || $('.toast'))?.querySelector('.toast-text')?.textContent ?? null;
async function reset(state = baseState) {
  closeOverlay();
  hideToast();
  await clock.tickAsync(200);
  stub.emitState(state);
  stub.calls.length = 0;
}

test('a video serving as the camera: the picker names it; its failures are told in the page\'s words', async () => {
  await started;
  const video = 'file:/home/ada/clips/face take.mp4';
  await reset(withState(baseState, { camera: video, cameras: [{ id: 'front', name: 'Front camera' }] }));
  const picker = $('.picker-camera');
  assert.equal(picker.querySelector('.picker-name').textContent, t('hub-camera-video', { name: 'face take.mp4' }));
  assert.equal(picker.title, '/home/ada/clips/face take.mp4');
  picker.click();
  await flush();
  assert.deepEqual(menuItems().map((i) => [i.label, i.checked]), [
    [t('hub-camera-video', { name: 'face take.mp4' }), 'true'],
    [t('hub-default-camera'), 'false'],
    ['Front camera', 'false'],
  ]);
  closeOverlay();

  // What the box under the picture says, and whether it offers "Try again" (seen: on screen).
  const box = () => {
    const text = $('.stage-off-text');
    const button = $('.stage-off-button');
    return [text.textContent, button.getBoundingClientRect().width > 0 ? button.textContent : null];
  };
  const cases = [
    ['[mov,mp4,m4a,3gp,3g2,mj2 @ 0x5627a1c0] moov atom not found', t('hub-video-unreadable', { name: 'face take.mp4' }), null],
    ['ffprobe /home/ada/clips/face take.mp4: 0x0 at 0 fps', t('hub-video-unreadable', { name: 'face take.mp4' }), null],
    ['no video file at /home/ada/clips/face take.mp4', t('hub-video-missing', { name: 'face take.mp4' }), t('hub-try-again')],
    ['running ffprobe', t('hub-video-no-player'), t('hub-try-again')],
  ];
  for (const [said, text, button] of cases) {
    stub.emitState(withState(baseState, { camera: video, status: 'failed', statusMessage: said }));
    await clock.tickAsync(50);
    assert.deepEqual(box(), [text, button], said);
    assert.ok(!box()[0].includes('0x') && !box()[0].includes('ffprobe'), 'no tool output');
  }
  // A camera's own failure still tells the camera's reason.
  stub.emitState(withState(baseState, { camera: 'front', status: 'failed', statusMessage: 'VIDIOC_STREAMON: No space left on device' }));
  await clock.tickAsync(50);
  assert.deepEqual(box(), [t('hub-cam-error', { detail: 'VIDIOC_STREAMON: No space left on device' }), t('hub-try-again')]);
  stub.emitState(baseState);
});

test('a camera that left the list shows "System default camera", checked in the menu', async () => {
  await started;
  await reset(withState(baseState, { camera: 'gone', cameras: [{ id: 'front', name: 'Front camera' }] }));
  const picker = $('.picker-camera');
  assert.equal(picker.querySelector('.picker-name').textContent, t('hub-default-camera'));
  assert.equal(picker.getAttribute('aria-label'), t('hub-camera'));
  picker.click();
  await flush();
  assert.deepEqual(callsOf('refresh_cameras'), [{ cmd: 'refresh_cameras', args: {} }]);
  assert.deepEqual(menuItems(), [
    { label: t('hub-default-camera'), checked: 'true', disabled: false },
    { label: 'Front camera', checked: 'false', disabled: false },
  ]);
  const box = picker.getBoundingClientRect();
  const menu = $('.menu');
  assert.equal(Math.round(menu.getBoundingClientRect().left), Math.round(box.left));
  assert.equal(Math.round(menu.getBoundingClientRect().top), Math.round(box.bottom + 6));
  [...document.querySelectorAll('.menu-item')][1].click();
  await flush();
  assert.deepEqual(callsOf('select_camera'), [{ cmd: 'select_camera', args: { id: 'front' } }]);
  // A second click on the picker closes its menu.
  picker.click();
  assert.equal(menuItems().length, 2);
  picker.click();
  assert.equal(menuItems().length, 0);
  stub.emitState(withState(baseState, { camera: 'front', cameras: [{ id: 'front', name: 'Front camera' }] }));
  assert.equal(picker.querySelector('.picker-name').textContent, 'Front camera');
});

test('the choppy-mic button shows while micPoor and opens the microphone menu', async () => {
  await reset(withState(baseState, { micPoor: true, microphones: [{ id: 'usb', name: 'USB mic' }], microphone: 'usb' }));
  const choppy = $('.mic-poor');
  assert.equal(choppy.hidden, false);
  assert.equal(choppy.textContent, t('hub-mic-poor'));
  choppy.click();
  await flush();
  assert.deepEqual(callsOf('refresh_microphones').length, 1);
  assert.deepEqual(menuItems().map((i) => [i.label, i.checked]), [[t('hub-default-microphone'), 'false'], ['USB mic', 'true']]);
  [...document.querySelectorAll('.menu-item')][0].click();
  await flush();
  assert.deepEqual(callsOf('select_microphone'), [{ cmd: 'select_microphone', args: { id: 'default' } }]);
  stub.emitState(baseState);
  assert.equal(choppy.hidden, true);
});

test('the voice-slow line shows while voiceSlow', async () => {
  await reset(withState(baseState, { voiceSlow: true }));
  assert.equal($('.voice-slow').hidden, false);
  assert.equal($('.voice-slow').textContent, t('hub-voice-slow'));
  stub.emitState(baseState);
  assert.equal($('.voice-slow').hidden, true);
});

test('the call banner over available, ext, inUse, onCall, micExt and approvalInPrivacy', async () => {
  await reset();
  const onCall = { name: 'Vesmor Camera', available: true, inUse: false, onCall: true, ext: 'on', approvalInPrivacy: false };
  const pickBoth = t('hub-pick-both', { name: 'Vesmor Camera', mic: 'Vesmor Microphone' });
  const cases = [
    ['plain, microphone ok', {}, 'ok', pickBoth, null, true],
    ['plain, no microphone', {}, 'missing', t('hub-pick-output', { name: 'Vesmor Camera' }), null, true],
    ['not known', { available: null }, 'ok', null],
    ['in use', { inUse: true }, 'ok', null],
    ['no call', { onCall: false }, 'ok', null],
    ['not installed', { available: false, ext: 'none' }, 'ok', t('hub-vcam-missing'), null, false],
    ['approve', { available: false, ext: 'approve' }, 'ok', t('hub-cam-approve'),
      [t('hub-cam-settings'), { cmd: 'open_link', args: { which: 'camera-ext' } }], false],
    ['approve in privacy', { available: false, ext: 'approve', approvalInPrivacy: true }, 'ok', t('hub-cam-approve-privacy'),
      [t('hub-cam-settings'), { cmd: 'open_link', args: { which: 'camera-ext' } }], false],
    ['move', { available: false, ext: 'move' }, 'ok', t('hub-cam-move'), null, false],
    ['reboot', { available: false, ext: 'reboot' }, 'ok', t('hub-cam-reboot'), null, false],
    ['off', { available: false, ext: 'off' }, 'ok', t('hub-cam-off'),
      [t('hub-cam-turn-on'), { cmd: 'turn_on_camera', args: {} }], false],
  ];
  const banner = $('.stage .banner');
  for (const [name, patch, micExt, text, button, link] of cases) {
    stub.emitState(withState(baseState, { output: { ...onCall, ...patch }, micExt }));
    const shown = banner.classList.contains('in');
    assert.equal(shown, text !== null, name);
    assert.equal(banner.inert, !shown, `${name}: inert while hidden`);
    assert.equal(banner.getAttribute('aria-hidden'), shown ? null : 'true', name);
    if (!shown) continue;
    assert.equal(banner.querySelector('.banner-text').textContent, text, name);
    const action = banner.querySelector('.banner-button');
    assert.equal(action.hidden, !button, name);
    assert.equal(banner.querySelector('.banner-link').hidden, !link, name);
    stub.calls.length = 0;
    if (button) {
      assert.equal(action.textContent, button[0], name);
      action.click();
      await flush();
      assert.deepEqual(stub.calls, [button[1]], name);
    }
    if (link) {
      banner.querySelector('.banner-link').click();
      await flush();
      assert.deepEqual(stub.calls, [{ cmd: 'open_link', args: { which: 'calls' } }], name);
    }
  }
});

test('closing the banner hides it until the call ends', async () => {
  const call = { output: { available: true, inUse: false, onCall: true }, micExt: 'ok' };
  await reset(withState(baseState, call));
  const banner = $('.stage .banner');
  assert.ok(banner.classList.contains('in'));
  banner.querySelector('.banner-close').click();
  assert.equal(banner.classList.contains('in'), false);
  stub.emitState(withState(baseState, { ...call, lookId: 'default' }));
  assert.equal(banner.classList.contains('in'), false, 'the same call');
  stub.emitState(withState(baseState, { output: { onCall: false } }));
  stub.emitState(withState(baseState, call));
  assert.equal(banner.classList.contains('in'), true, 'the next call');
  stub.emitState(baseState);
});

const fresh = { eyes: { fitted: false, training: null, etaS: null, paused: false, take: null } };

test('with saving off, eye contact asks first; "Save clips" turns saving on, eye contact on, then opens the eye take', async () => {
  await reset(withState(baseState, { ...fresh, settings: { improve: false, improveVoice: false, eyeContact: false } }));
  const eye = $('.eye-switch');
  assert.equal(eye.getAttribute('aria-pressed'), 'false');
  eye.click();
  const popover = $('.popover.eyes-ask');
  assert.ok(popover, 'the ask popover');
  assert.equal(popover.getAttribute('aria-label'), t('hub-eye-contact'));
  assert.equal(popover.querySelector('.eyes-ask-title').textContent, t('hub-eyes-ask'));
  assert.equal(popover.querySelector('img').getAttribute('src'), media.eyeAsk);
  assert.deepEqual(stub.calls, [], 'nothing sent by asking');
  popover.querySelector('.eyes-ask-yes').click();
  await flush();
  await flush();
  assert.deepEqual(stub.calls.map((c) => [c.cmd, c.args]), [
    ['set_improve', { on: true }], ['set_eye_contact', { on: true }], ['eyes_open', {}],
  ]);
});

test('"Not now" sends nothing; a failure of set_improve shows its text and stops there', async () => {
  await reset(withState(baseState, { ...fresh, settings: { improve: false, improveVoice: false } }));
  $('.eye-switch').click();
  $('.popover .eyes-ask-no').click();
  await flush();
  assert.deepEqual(stub.calls, []);
  stub.fail('set_improve', 'The clips <b>couldn\'t</b> be saved');
  $('.eye-switch').click();
  $('.popover .eyes-ask-yes').click();
  await flush();
  await flush();
  assert.deepEqual(stub.calls.map((c) => c.cmd), ['set_improve']);
  assert.equal(toastText(), 'The clips <b>couldn\'t</b> be saved');
  assert.equal($('.toast b'), null, 'error text stays text');
  stub.answer('set_improve', null);
});

test('eye contact with a fitted model turns on and off directly; a failure shows the toast', async () => {
  const fitted = { eyes: { fitted: true, training: null, etaS: null, paused: false, take: 'take-1' } };
  await reset(withState(baseState, fitted));
  $('.eye-switch').click();
  await flush();
  assert.deepEqual(stub.calls.map((c) => [c.cmd, c.args]), [['set_eye_contact', { on: true }]]);
  stub.emitState(withState(baseState, { ...fitted, settings: { eyeContact: true } }));
  assert.equal($('.eye-switch').getAttribute('aria-pressed'), 'true');
  stub.calls.length = 0;
  stub.fail('set_eye_contact', 'eye contact is busy');
  $('.eye-switch').click();
  await flush();
  assert.deepEqual(stub.calls.map((c) => [c.cmd, c.args]), [['set_eye_contact', { on: false }]]);
  assert.equal(toastText(), 'eye contact is busy');
  stub.answer('set_eye_contact', null);
});

test('the options menu recalibrates: the eye take with saving on, else the ask popover', async () => {
  const on = { settings: { eyeContact: true }, eyes: { fitted: true, training: null, take: 'take-1', paused: false } };
  await reset(withState(baseState, on));
  const more = $('.eyes-more');
  assert.equal(more.hidden, false);
  more.click();
  assert.deepEqual(menuItems().map((i) => i.label), [t('hub-eyes-redo')]);
  $('.menu-item').click();
  await flush();
  assert.deepEqual(stub.calls.map((c) => c.cmd), ['eyes_open']);
  stub.emitState(withState(baseState, { ...on, settings: { eyeContact: true, improve: false } }));
  more.click();
  $('.menu-item').click();
  assert.ok($('.popover.eyes-ask'), 'the ask popover');
  closeOverlay();
  stub.emitState(withState(baseState, { ...on, eyes: { take: null } }));
  assert.equal(more.hidden, true, 'no eye recording');
  stub.emitState(withState(baseState, { ...on, eyes: { training: 0.3 } }));
  assert.equal(more.hidden, true, 'while training');
});

test('the progress words for 59, 61, 3599, 5400 and 7170 s, refreshed every 5 s', async () => {
  await reset();
  const training = (etaS, extra = {}) => withState(baseState, {
    settings: { eyeContact: true }, eyes: { fitted: false, training: 0.427, etaS, paused: false, take: null, ...extra },
  });
  const words = () => $('.eyes-words').textContent;
  const cases = [
    [59, 'under a minute'], [61, 'about 1 min'], [3599, 'about 1 h'], [5400, 'about 1 h 30 min'], [7170, 'about 2 h'],
  ];
  for (const [eta, about] of cases) {
    stub.emitState(training(eta));
    assert.equal(words(), t('making-left', { about }), String(eta));
  }
  const bar = $('.eyes-bar');
  assert.equal(bar.getAttribute('aria-valuenow'), '42');
  assert.equal(bar.getAttribute('aria-label'), t('hub-eyes-ready'));
  assert.equal($('.eyes-progress').hidden, false);
  stub.emitState(training(125));
  assert.equal(words(), t('making-left', { about: 'about 2 min' }));
  await clock.tickAsync(65000);
  assert.equal(words(), t('making-left', { about: 'about 1 min' }));
  await clock.tickAsync(5000);
  assert.equal(words(), t('making-left', { about: 'under a minute' }));
  await clock.tickAsync(120000);
  assert.equal(words(), t('making-left', { about: 'under a minute' }), 'never below 0');
  stub.emitState(training(125, { paused: true }));
  assert.equal(words(), t('hub-eyes-paused'));
  stub.emitState(training(null));
  assert.equal(words(), '42%');
  stub.emitState(baseState);
  assert.equal($('.eyes-progress').hidden, true);
});

test('a kept take this install can\'t train says so beside the switch', async () => {
  await reset();
  const note = () => $('.eyes-untrainable');
  assert.equal(note().hidden, true);
  stub.emitState(withState(baseState, { eyes: { fitted: false, training: null, take: true, untrainable: true } }));
  assert.equal(note().hidden, false);
  assert.equal(note().textContent, t('hub-eyes-untrainable'));
  stub.emitState(baseState);
  assert.equal(note().hidden, true);
});

const voices = {
  chosen: 'jun',
  list: [
    { id: 'own', name: 'Your own voice', status: 'ready' },
    { id: 'mira', name: 'Mira', status: 'making' },
    { id: 'jun', name: 'Jun', status: 'ready' },
    { id: 'ola', name: 'Ola', status: 'failed', failed: 'It didn\'t come' },
  ],
};

test('the voice menu: a making voice is listed and disabled; choosing a ready one calls choose_voice', async () => {
  await reset(withState(baseState, { voices }));
  const picker = $('.picker-voice');
  assert.equal(picker.querySelector('.picker-name').textContent, 'Jun');
  assert.equal(picker.getAttribute('aria-label'), t('voice-picker-label'));
  picker.click();
  assert.deepEqual(menuItems(), [
    { label: t('voice-own'), checked: 'false', disabled: false },
    { label: t('voice-menu-making', { name: 'Mira' }), checked: 'false', disabled: true },
    { label: 'Jun', checked: 'true', disabled: false },
    { label: t('voice-menu-failed', { name: 'Ola' }), checked: 'false', disabled: true },
  ]);
  document.querySelectorAll('.menu-item')[1].click();
  await flush();
  assert.deepEqual(callsOf('choose_voice'), [], 'a making voice cannot be chosen');
  document.querySelectorAll('.menu-item')[0].click();
  await flush();
  assert.deepEqual(callsOf('choose_voice'), [{ cmd: 'choose_voice', args: { id: 'own' } }]);
  stub.emitState(withState(baseState, { voices: { ...voices, chosen: 'own' } }));
  assert.equal(picker.querySelector('.picker-name').textContent, t('voice-own'));
});

test('a chosen voice that calls do not hear: the picker strikes it and says why, the menu too', async () => {
  // The picker and "Hear yourself" as wide as with no reason, their words whole; the reason on a
  // line of its own under them.
  await reset(withState(baseState, { voices, voiceLive: { id: 'jun', state: 'on', blockMs: 200 } }));
  const picker = $('.picker-voice');
  const hear = $('.hear-switch');
  const widths = () => [picker, hear].map((el) => Math.round(el.getBoundingClientRect().width));
  const whole = (el) => el.scrollWidth <= el.clientWidth;
  const before = widths();
  stub.emitState(withState(baseState, { voices, voiceLive: { id: 'jun', state: 'tooSlow', blockMs: 500 } }));
  assert.deepEqual(widths(), before, 'the picker and the switch keep their widths');
  assert.ok(whole(picker.querySelector('.picker-name')) && whole(hear.querySelector('.switch-label')),
    'the voice name and "Hear yourself" show whole');
  assert.ok($('.voice-reason').getBoundingClientRect().top >= picker.getBoundingClientRect().bottom,
    'the reason is under the picker');

  await reset(withState(baseState, { voices, voiceLive: { id: 'jun', state: 'loading' } }));
  const reason = $('.voice-reason');
  assert.equal(reason.hidden, false);
  assert.equal(reason.textContent, t('voice-live-loading', { name: 'Jun' }));
  assert.equal(picker.classList.contains('voice-dry'), false);
  stub.emitState(withState(baseState, { voices, voiceLive: { id: 'jun', state: 'tooSlow', blockMs: 500 } }));
  assert.equal(reason.textContent, t('voice-live-too-slow', { name: 'Jun' }));
  assert.equal(picker.classList.contains('voice-dry'), true);
  picker.click();
  assert.equal(menuItems()[2].label, t('voice-menu-too-slow', { name: 'Jun' }));
  document.querySelectorAll('.menu-item')[2].click();
  await flush();
  stub.emitState(withState(baseState, { voices, voiceLive: { id: 'jun', state: 'on', blockMs: 200 } }));
  assert.equal(reason.hidden, true);
  assert.equal(picker.classList.contains('voice-dry'), false);
});

test('"Hear yourself" follows the answer, a failure turns it off, the note shows when on', async () => {
  await reset();
  const hear = $('.hear-switch');
  assert.equal(hear.getAttribute('aria-pressed'), 'false');
  stub.answer('voice_monitor', true);
  hear.click();
  await flush();
  assert.deepEqual(callsOf('voice_monitor'), [{ cmd: 'voice_monitor', args: { on: true } }]);
  assert.equal(hear.getAttribute('aria-pressed'), 'true');
  assert.equal(toastText(), t('voice-hear-note'));
  hideToast();
  stub.answer('voice_monitor', false);
  hear.click();
  await flush();
  assert.deepEqual(callsOf('voice_monitor').at(-1).args, { on: false });
  assert.equal(hear.getAttribute('aria-pressed'), 'false');
  stub.answer('voice_monitor', true);
  hear.click();
  await flush();
  stub.fail('voice_monitor', 'no output device');
  hear.click();
  await flush();
  assert.deepEqual(callsOf('voice_monitor').at(-1).args, { on: false });
  assert.equal(hear.getAttribute('aria-pressed'), 'false', 'a failure turns it off');
  stub.answer('voice_monitor', null);
});

test('peek lays a still over the stage: fit, filter, pinned, a fade only when it changes', async () => {
  await reset();
  const stage = $('.preview .stage');
  const still = stage.querySelector('.stage-still');
  const src = window.__VZ__.frameUrl('pictures/photo.jpg');
  parts.stage.peek({ src, fit: 'contain', filter: 'grayscale(1)' });
  assert.equal(still.hidden, false);
  assert.equal(still.getAttribute('src'), src);
  assert.ok(still.classList.contains('contain'));
  assert.equal(still.style.getPropertyValue('filter'), 'grayscale(1)');
  assert.ok(stage.classList.contains('peeking'));
  assert.equal(stage.classList.contains('pinned'), false);
  assert.equal(still.getAnimations().length, 1, 'fades in');
  assert.equal(still.getAnimations()[0].effect.getTiming().duration, 460);
  still.getAnimations().forEach((a) => a.finish());
  parts.stage.peek({ src, pinned: true });
  assert.ok(stage.classList.contains('pinned'));
  assert.equal(stage.classList.contains('peeking'), false);
  assert.equal(still.classList.contains('contain'), false, 'cover unless contain');
  assert.equal(still.getAnimations().length, 0, 'the same picture, already shown: no fade');
  parts.stage.peek(null);
  assert.equal(still.hidden, true);
  assert.equal(stage.classList.contains('pinned') || stage.classList.contains('peeking'), false);
});

test('the returned interface: eye contact, the voice menu at another anchor', async () => {
  await reset(withState(baseState, { voices }));
  assert.equal(parts.stage.eyeContact.isOn(baseState), false);
  assert.equal(parts.stage.eyeContact.isOn(withState(baseState, { settings: { eyeContact: true },
    eyes: { fitted: true, training: null } })), true);
  const anchor = document.createElement('button');
  document.body.append(anchor);
  parts.stage.openVoiceMenu(anchor);
  assert.equal(menuItems().length, 4);
  parts.stage.openVoiceMenu(anchor);
  assert.equal(menuItems().length, 0, 'a second call closes it');
  anchor.remove();
});
