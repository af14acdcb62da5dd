// Clips that start over at their end play on after the page was hidden and shown again, in the
// engine the product ships. The page is hidden in a clip's last frames: the engine pauses a hidden
// page's clips, and one paused there reached its end without "ended" and stood on its last frame.
import '../../../desktop/web/src/style.css';
import { media } from '../../../desktop/web/src/media.js';
import { demoClip } from '../../../desktop/web/src/welcome/clip.js';
import { buildCompare } from '../../../desktop/web/src/welcome/compare.js';

const kHides = 3;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function until(condition, ms) {
  const end = performance.now() + ms;
  while (!condition() && performance.now() < end) await sleep(5);
  return condition();
}

const state = (clip) =>
  `at ${clip.currentTime.toFixed(2)} of ${clip.duration.toFixed(2)} s, paused ${clip.paused}, ended ${clip.ended}`;

// [case, make(): { el, clips, aim }] (aim: the clip in whose last frames the page is hidden)
const cases = [
  ['the before/after comparison', () => {
    const { el } = buildCompare(media);
    const [after, before] = el.querySelectorAll('video');
    return { el, clips: [before, after], aim: before };
  }],
  ['a looping welcome clip', () => {
    const el = demoClip(media.welcome.eyes);
    return { el, clips: [el], aim: el };
  }],
];

for (const [name, make] of cases) {
  test(`${name} plays on after the page was hidden in its last frames`, async () => {
    const { el, clips, aim } = make();
    document.body.append(el);
    try {
      for (let i = 0; i < kHides; ++i) {
        assert.ok(await until(() => !aim.paused && aim.currentTime > 0 && aim.currentTime < 1, 10000),
          `hide ${i}: playing from the start; ${state(aim)}`);
        assert.ok(await until(() => aim.currentTime >= aim.duration - 0.04, 10000), `hide ${i}: ${state(aim)}`);
        await showWindow(false);
        assert.ok(await until(() => document.hidden, 10000), `hide ${i}: the page is hidden`);
        // Hidden past the time its last frames take: the page can't see where the engine's player is
        // while it is hidden.
        const out = performance.now() + (aim.duration - aim.currentTime) * 1000 + 100;
        await until(() => performance.now() >= out, 10000);
        await showWindow(true);
        assert.ok(await until(() => !document.hidden, 10000), `hide ${i}: the page is shown`);
        // Every clip starts over and plays past its first second. Each poll looks at every clip:
        // the clips play in step, so one seen only once another is past its first second would
        // never be seen starting over.
        const restarted = clips.map(() => false);
        const on = await until(() => {
          clips.forEach((clip, k) => {
            if (!clip.paused && clip.currentTime < 1) restarted[k] = true;
          });
          return clips.every((clip, k) => restarted[k] && clip.currentTime > 1);
        }, 10000);
        assert.ok(on, `hide ${i}: every clip plays on; ${clips.map((clip, k) =>
          `${state(clip)}, ${restarted[k] ? '' : 'not '}seen starting over`).join('; ')}`);
      }
    } finally {
      el.remove();
      await showWindow(true);
    }
  });
}
