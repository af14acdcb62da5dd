// Kept snapshots of the welcome cards with their pictures and clips: the sign-in greeting's look
// and eyes cards and the first-open card's before/after comparison, once every clip shown has a
// frame to draw.
import '../../../desktop/web/src/style.css';
import '../../../desktop/web/src/screens/all.js';
import { bind } from '../../../desktop/web/src/frame.js';
import { lang } from '../../../desktop/web/src/i18n.js';
import { media } from '../../../desktop/web/src/media.js';
import { start } from '../../../desktop/web/src/startup.js';
import { buildFirstOpen } from '../../../desktop/web/src/welcome/first-open.js';
import { baseState, withState } from '../support/state.js';

const FRAME_WAIT_MS = 10000;
// The clips play on real timers here: the page's own timers are real too.
const settled = (ms = 300) => new Promise((resolve) => setTimeout(resolve, ms));
const flush = () => settled(0);

// Resolves once every video in root can draw a frame of its clip (failing after FRAME_WAIT_MS),
// then holds every clip of the page still, those of root on their first frame: a snapshot of a
// window with playing clips can stall for minutes on a busy machine.
async function framesShown(root) {
  const videos = [...root.querySelectorAll('video')];
  assert.ok(videos.length > 0, 'the card has clips');
  const until = performance.now() + FRAME_WAIT_MS;
  while (videos.some((video) => video.readyState < 2)) {
    const waiting = videos.filter((v) => v.readyState < 2);
    assert.ok(performance.now() < until, `clips without a frame: ${waiting.map((v) =>
      `${v.src || v.poster} ready ${v.readyState} network ${v.networkState} error ${v.error?.code ?? '-'}`).join('; ')}`);
    await settled(50);
  }
  for (const video of document.querySelectorAll('video')) {
    video.autoplay = false;
    video.pause();
  }
  for (const video of videos) {
    assert.ok(video.videoWidth === 320 && video.videoHeight === 180, video.src);
    const seeked = new Promise((resolve) => video.addEventListener('seeked', resolve, { once: true }));
    video.currentTime = 0;
    await seeked;
  }
  await settled(400);
}

export function registerShots(expected) {
  const stub = window.__VZ_STUB__;
  const app = document.getElementById('app');
  stub.answer('get_state', withState(baseState, { signedIn: false, account: null, settings: { theme: 'light' } }));
  stub.answer('set_preview_active', null);
  stub.answer('send_code', null);
  const started = start(app, media);
  const gate = () => app.querySelector('.gate');
  const state = withState(baseState, {});

  test(`the page's language is ${expected}`, () => assert.equal(lang, expected));

  test('the greeting\'s look and eyes cards show the portrait', async () => {
    await flush();
    // Held still under the pointer, as a user reading it does.
    gate().querySelector('.greeting').dispatchEvent(new PointerEvent('pointerenter'));
    for (const card of ['look', 'eyes']) {
      const el = gate().querySelector(`.greet-card[data-card=${card}]:not([aria-hidden])`);
      el.click();
      await settled(900);
      await framesShown(el);
      await snapshot(`greeting-${card}-${lang}-light`);
    }
  });

  test('the first-open card shows the portrait before and after', async () => {
    stub.answer('sign_in', state);
    stub.answer('get_state', () => state);
    gate().querySelector('.gate-field').value = 'ada@example.com';
    gate().querySelector('.gate-field').dispatchEvent(new InputEvent('input'));
    gate().querySelector('.gate-field').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', cancelable: true }));
    await flush();
    gate().querySelector('.gate-field').value = '123456';
    gate().querySelector('.gate-field').dispatchEvent(new InputEvent('input'));
    await started;
    const card = buildFirstOpen({ bind, show: () => {} });
    document.querySelector('section.preview').append(card.el);
    stub.emitState(withState(state, { settings: { theme: 'light', improveAsked: false, improve: false, improveVoice: false } }));
    await settled();
    assert.equal(card.el.hidden, false);
    await framesShown(card.el);
    await snapshot(`first-open-${lang}-light`);
  });
}
