import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { durationMessage, durationWords, timeLeftWords } from '../../../desktop/web/src/duration-words.js';
import { createMessages } from '../../../desktop/web/src/messages.js';
import { createFrameFetcher, readFrame } from '../../../desktop/web/src/hub/frame-fetcher.js';
import {
  bannerContent, chosenDevice, effectsKeys, eyeContactOn, eyeContactPress, eyeOptionsShown, needsEyeTake,
  shownVoice, viewBox, viewState, voiceGoesDry, voiceMenuItems, voiceNotHeard,
} from '../../../desktop/web/src/hub/stage-rules.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const locales = path.resolve(here, '../../../desktop/web/locales');
const catalogue = (lang) => fs.readdirSync(path.join(locales, lang)).filter((f) => f.endsWith('.ftl'))
  .map((f) => ({ path: `${lang}/${f}`, text: fs.readFileSync(path.join(locales, lang, f), 'utf8') }));

const settle = () => new Promise((resolve) => setImmediate(resolve));

// A body as the app sends it: width, height, number, two spare words, then RGBA.
function frameBody(number, { width = 2, height = 2, cut = 0 } = {}) {
  const buffer = new ArrayBuffer(20 + width * height * 4 - cut);
  const words = new DataView(buffer);
  words.setUint32(0, width, true);
  words.setUint32(4, height, true);
  words.setUint32(8, number, true);
  return buffer;
}

// The fetcher over a fake fetch whose answers the test gives one request at a time.
function rig() {
  const asks = [];
  const drawn = [];
  const waits = [];
  const live = [];
  let releaseWait = null;
  const fetcher = createFrameFetcher({
    ask: (after) => new Promise((resolve, reject) => asks.push({ after, resolve, reject })),
    draw: (w, h, rgba) => drawn.push({ w, h, offset: rgba.byteOffset, length: rgba.length }),
    wait: (ms) => {
      waits.push(ms);
      return new Promise((resolve) => {
        releaseWait = resolve;
      });
    },
    onLive: (value) => live.push(value),
  });
  const pending = () => asks.filter((a) => !a.done);
  async function answer(index, response) {
    const ask = pending()[index];
    ask.done = true;
    if (response instanceof Error) ask.reject(response);
    else ask.resolve(response);
    await settle();
  }
  const frame = (number, options) => ({ status: 200, arrayBuffer: async () => frameBody(number, options) });
  const empty = { status: 204, arrayBuffer: async () => new ArrayBuffer(0) };
  return { fetcher, asks, pending, drawn, waits, live, answer, frame, empty, release: async () => {
    releaseWait();
    await settle();
  } };
}

describe('frame fetcher', () => {
  test('two loops ask after consecutive numbers from the last drawn frame', async () => {
    const r = rig();
    r.fetcher.start();
    r.fetcher.start();
    await settle();
    assert.deepEqual(r.pending().map((a) => a.after), [0, 1]);
  });

  test('frame 5 after 7 is not drawn; the next asks go on after 7', async () => {
    const r = rig();
    r.fetcher.start();
    await settle();
    await r.answer(0, r.frame(7));
    await r.answer(0, r.frame(5));
    assert.equal(r.drawn.length, 1);
    assert.equal(r.fetcher.lastDrawn(), 7);
    assert.deepEqual(r.pending().map((a) => a.after), [7, 8]);
  });

  test('frame 2 after 400 is drawn (the numbering started again) and the asks follow the new numbers', async () => {
    const r = rig();
    r.fetcher.start();
    await settle();
    await r.answer(0, r.frame(400));
    await r.answer(0, r.frame(2));
    assert.equal(r.drawn.length, 2);
    assert.equal(r.fetcher.lastDrawn(), 2);
    assert.deepEqual(r.pending().map((a) => a.after), [400, 2]);
    // The loop still waiting on 400 gets nothing and moves to the new numbering.
    await r.answer(0, r.empty);
    assert.deepEqual(r.pending().map((a) => a.after), [2, 3]);
    // A drop of exactly 300 is an old frame, not a restart.
    await r.answer(1, r.frame(302));
    await r.answer(0, r.frame(2));
    assert.equal(r.fetcher.lastDrawn(), 302);
  });

  test('one 204 keeps the picture live, two in a row end it; a frame between resets the count', async () => {
    const r = rig();
    r.fetcher.start();
    await settle();
    await r.answer(0, r.frame(1));
    assert.equal(r.fetcher.isLive(), true);
    await r.answer(0, r.empty);
    assert.equal(r.fetcher.isLive(), true);
    await r.answer(0, r.frame(2));
    await r.answer(0, r.empty);
    assert.equal(r.fetcher.isLive(), true);
    await r.answer(0, r.empty);
    assert.equal(r.fetcher.isLive(), false);
    assert.deepEqual(r.live, [true, false]);
  });

  for (const [name, response] of [
    ['a failed fetch', new Error('network')],
    ['an error status', { status: 500, arrayBuffer: async () => new ArrayBuffer(0) }],
    ['a body shorter than its header', { status: 200, arrayBuffer: async () => new ArrayBuffer(19) }],
    ['a body shorter than the picture it announces', { status: 200, arrayBuffer: async () => frameBody(9, { cut: 1 }) }],
  ]) {
    test(`${name} ends liveness and asks the same number again after 500 ms`, async () => {
      const r = rig();
      r.fetcher.start();
      await settle();
      await r.answer(0, r.frame(3));
      const again = r.pending()[1].after;
      await r.answer(1, response);
      assert.equal(r.fetcher.isLive(), false);
      assert.deepEqual(r.waits, [500]);
      assert.equal(r.pending().length, 1, 'nothing asked before the wait ends');
      await r.release();
      assert.equal(r.pending().at(-1).after, again);
      assert.equal(r.drawn.length, 1);
    });
  }

  test('the body is drawn in place from byte 20', async () => {
    const r = rig();
    r.fetcher.start();
    await settle();
    await r.answer(0, r.frame(1, { width: 3, height: 2 }));
    assert.deepEqual(r.drawn, [{ w: 3, h: 2, offset: 20, length: 24 }]);
    assert.equal(readFrame(frameBody(1, { width: 3, height: 2 })).rgba.byteOffset, 20);
    assert.equal(readFrame(new ArrayBuffer(4)), null);
  });

  test('an answer that comes after stop is never drawn; a new start asks after the last drawn', async () => {
    const r = rig();
    r.fetcher.start();
    await settle();
    await r.answer(0, r.frame(4));
    r.fetcher.stop();
    assert.equal(r.fetcher.isLive(), false);
    await r.answer(0, r.frame(9));
    await r.answer(0, r.frame(10));
    assert.equal(r.drawn.length, 1);
    assert.equal(r.pending().length, 0);
    r.fetcher.start();
    await settle();
    assert.deepEqual(r.pending().map((a) => a.after), [4, 5]);
    // stop and start while answers are out: the old loops' answers are dropped.
    r.fetcher.stop();
    r.fetcher.start();
    await settle();
    await r.answer(0, r.frame(50));
    assert.equal(r.fetcher.lastDrawn(), 4, 'an old generation never draws');
  });
});

describe('duration words', () => {
  const en = createMessages('en', { en: catalogue('en') });
  const cases = [
    [59, 'under a minute'],
    [61, 'about 1 min'],
    [3599, 'about 1 h'],
    [5400, 'about 1 h 30 min'],
    [7170, 'about 2 h'],
    [-5, 'under a minute'],
  ];
  for (const [seconds, words] of cases) {
    test(`${seconds} s reads "${words}"`, () => assert.equal(durationWords(seconds, en.t), words));
  }
  test('time left', () => {
    assert.equal(timeLeftWords(61, en.t), 'about 1 min left');
    assert.equal(timeLeftWords(-30, en.t), 'under a minute left');
    assert.deepEqual(durationMessage(3900), ['making-about-h-min', { h: 1, m: 5 }]);
  });
  test('every language has the words', () => {
    for (const lang of ['ja', 'ko', 'zh-TW']) {
      const missing = [];
      const messages = createMessages(lang, { [lang]: catalogue(lang), en: [] }, (line) => missing.push(line));
      timeLeftWords(5400, messages.t);
      assert.deepEqual(missing, [], lang);
    }
  });
});

describe('stage rules', () => {
  test('view states and the camera-off box', () => {
    const table = [
      ['running', true, 'live', null],
      ['paused', true, 'live', null],
      ['running', false, 'starting', ['hub-cam-starting', null]],
      ['denied', true, 'denied', ['hub-cam-denied', 'open_camera_settings']],
      ['none', false, 'missing', ['hub-cam-missing', 'retry_camera']],
      ['busy', false, 'busy', ['hub-cam-busy', 'retry_camera']],
      ['failed', false, 'error', ['hub-cam-error', 'retry_camera']],
      ['stopped', true, 'starting', ['hub-cam-starting', null]],
    ];
    for (const [status, live, view, box] of table) {
      assert.equal(viewState(status, live), view, status);
      const got = viewBox(view, '  no frames  ');
      assert.deepEqual(got && [got.text[0], got.button?.command ?? null], box, status);
    }
    assert.deepEqual(viewBox('error', '  no frames \n').text, ['hub-cam-error', { detail: 'no frames' }]);
    assert.deepEqual(viewBox('error', null).text, ['hub-cam-error', { detail: '' }]);
    // A video file as the camera: the page's own words; "Try again" where mending the cause helps.
    const video = 'file:/tmp/a/face.mp4';
    const videoTable = [
      ['no video file at /tmp/a/face.mp4', 'hub-video-missing', 'retry_camera'],
      ['running ffmpeg', 'hub-video-no-player', 'retry_camera'],
      ['[mov,mp4 @ 0x5627] moov atom not found', 'hub-video-unreadable', null],
      ['empty video', 'hub-video-unreadable', null],
    ];
    for (const [said, text, command] of videoTable) {
      const got = viewBox('error', said, video);
      assert.deepEqual([got.text[0], got.button?.command ?? null], [text, command], said);
    }
    assert.deepEqual(viewBox('error', 'x', video).text[1], { name: 'face.mp4' });
    assert.equal(viewBox('starting', 'x', video).text[0], 'hub-cam-starting');
  });

  test('the paused tag names the shortcut for the platform', () => {
    assert.equal(effectsKeys('MacIntel'), '⌘⇧E');
    assert.equal(effectsKeys('Linux x86_64'), 'Ctrl+⇧E');
    assert.equal(effectsKeys(undefined), 'Ctrl+⇧E');
  });

  test('the call banner over available, ext, inUse, onCall, micExt and approvalInPrivacy', () => {
    const call = { name: 'Vesmor Camera', available: true, inUse: false, onCall: true, ext: 'on', approvalInPrivacy: false };
    const table = [
      ['plain, mic ok', {}, 'ok', false, ['hub-pick-both', null, true]],
      ['plain, no mic', {}, 'missing', false, ['hub-pick-output', null, true]],
      ['not known yet', { available: null }, 'ok', false, null],
      ['in use', { inUse: true }, 'ok', false, null],
      ['no call', { onCall: false }, 'ok', false, null],
      ['closed for this call', {}, 'ok', true, null],
      ['available wins over ext', { ext: 'none' }, 'ok', false, ['hub-pick-both', null, true]],
      ['not installed', { available: false, ext: 'none' }, 'ok', false, ['hub-vcam-missing', null, false]],
      ['approve', { available: false, ext: 'approve' }, 'ok', false, ['hub-cam-approve', 'open_link', false]],
      ['approve in privacy', { available: false, ext: 'approve', approvalInPrivacy: true }, 'ok', false,
        ['hub-cam-approve-privacy', 'open_link', false]],
      ['move', { available: false, ext: 'move' }, 'ok', false, ['hub-cam-move', null, false]],
      ['reboot', { available: false, ext: 'reboot' }, 'ok', false, ['hub-cam-reboot', null, false]],
      ['on', { available: false, ext: 'on' }, 'missing', false, ['hub-pick-output', null, true]],
      ['off', { available: false, ext: 'off' }, 'ok', false, ['hub-cam-off', 'turn_on_camera', false]],
    ];
    for (const [name, patch, micExt, closed, want] of table) {
      const got = bannerContent({ ...call, ...patch }, micExt, closed);
      assert.deepEqual(got && [got.text[0], got.button?.run[0] ?? null, got.link], want, name);
    }
    assert.deepEqual(bannerContent(call, 'ok', false).text[1], { name: 'Vesmor Camera', mic: 'Vesmor Microphone' });
    assert.deepEqual(bannerContent({ ...call, available: false, ext: 'approve' }, 'ok', false).button.run,
      ['open_link', { which: 'camera-ext' }]);
  });

  test('eye contact: on, press, eye take and options', () => {
    const saving = { improve: true, improveVoice: true };
    const table = [
      // settings, eyes → on, press, options
      [{ ...saving, eyeContact: true }, { fitted: true, training: null, take: 't' }, true, 'off', true],
      [{ ...saving, eyeContact: true }, { fitted: true, training: null, take: null }, true, 'off', false],
      [{ ...saving, eyeContact: true }, { fitted: false, training: 0.4 }, true, 'off', false],
      [{ ...saving, eyeContact: true }, { fitted: false, training: null }, false, 'ask', false],
      [{ ...saving, eyeContact: false }, { fitted: true, training: null }, false, 'on', false],
      [{ improve: true, improveVoice: false, eyeContact: false }, { fitted: true, training: null }, false, 'ask', false],
      [{ ...saving, eyeContact: true }, null, false, 'ask', false],
    ];
    for (const [settings, eyes, on, press, options] of table) {
      const state = { settings, eyes };
      const name = JSON.stringify(state);
      assert.equal(eyeContactOn(state), on, name);
      assert.equal(eyeContactPress(state), press, name);
      assert.equal(eyeOptionsShown(state), options, name);
    }
    assert.equal(needsEyeTake({ fitted: false, training: null }), true);
    assert.equal(needsEyeTake({ fitted: false, training: 0 }), false);
    assert.equal(needsEyeTake(null), false);
  });

  test('devices and voices', () => {
    const cameras = [{ id: 'a', name: 'Front' }];
    assert.equal(chosenDevice('a', cameras), 'a');
    assert.equal(chosenDevice('gone', cameras), 'default');
    assert.equal(chosenDevice('default', []), 'default');
    const voices = {
      chosen: 'v2',
      list: [
        { id: 'own', name: 'Your own voice', status: 'ready' },
        { id: 'v1', name: 'Mira', status: 'making' },
        { id: 'v2', name: 'Jun', status: 'ready' },
        { id: 'v3', name: 'Ola', status: 'failed', failed: 'no' },
      ],
    };
    assert.equal(shownVoice(voices).name, 'Jun');
    assert.equal(shownVoice({ chosen: 'gone', list: voices.list }), null, 'the first entry: own voice');
    assert.equal(shownVoice({ chosen: 'x', list: [] }), null);
    assert.deepEqual(voiceMenuItems(voices).map((v) => [v.label, v.checked, v.disabled]), [
      [['voice-own', {}], false, false],
      [['voice-menu-making', { name: 'Mira' }], false, true],
      ['Jun', true, false],
      [['voice-menu-failed', { name: 'Ola' }], false, true],
    ]);
  });

  test('a chosen voice that calls do not hear says why, beside the picker and in its menu', () => {
    const voices = { chosen: 'v2', list: [{ id: 'own', status: 'ready' }, { id: 'v2', name: 'Jun', status: 'ready' }] };
    const cases = [
      ['loading', ['voice-live-loading', { name: 'Jun' }], false, 'Jun'],
      ['on', null, false, 'Jun'],
      ['tooSlow', ['voice-live-too-slow', { name: 'Jun' }], true, ['voice-menu-too-slow', { name: 'Jun' }]],
      ['failed', ['voice-live-failed', { name: 'Jun' }], true, ['voice-menu-load-failed', { name: 'Jun' }]],
    ];
    for (const [live, why, dry, label] of cases) {
      const state = { enabled: true, voices, voiceLive: { id: 'v2', state: live } };
      assert.deepEqual(voiceNotHeard(state), why, live);
      assert.equal(voiceGoesDry(state), dry, live);
      assert.deepEqual(voiceMenuItems(voices, state.voiceLive)[1].label, label, live);
    }
    // An outcome of another voice, the effects switched off, or the user's own voice: nothing to say.
    assert.equal(voiceNotHeard({ enabled: true, voices, voiceLive: { id: 'v9', state: 'failed' } }), null);
    assert.equal(voiceNotHeard({ enabled: false, voices, voiceLive: { id: 'v2', state: 'failed' } }), null);
    assert.equal(voiceNotHeard({ enabled: true, voices: { ...voices, chosen: 'own' }, voiceLive: { id: '', state: 'off' } }), null);
  });
});
