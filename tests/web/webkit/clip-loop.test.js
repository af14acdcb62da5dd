// The greeting's and the guided recording's clips start over whenever they end, and the page keeps
// answering meanwhile, in the engine the product ships, drawing without compositing as it does
// where there's no working GL. A dozen clips give the engine's player many starts and wraps.
import { welcome } from '../../../desktop/web/src/media.js';
import { createCueClip } from '../../../desktop/web/src/onboard/cue-clip.js';
import { demoClip } from '../../../desktop/web/src/welcome/clip.js';

// Each clip is 2 s long: this many starts are 20 s of playing.
const kWraps = 10;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function cueClip(move) {
  const clip = createCueClip('small');
  clip.set(move);
  return clip.el;
}

test('looping clips start over again and again while the page answers', async () => {
  const clips = [];
  for (let i = 0; i < 3; ++i) for (const entry of Object.values(welcome)) clips.push(demoClip(entry));
  for (const move of ['nod', 'smile', 'tilt-left']) clips.push(cueClip(move));
  const wraps = clips.map(() => 0);
  clips.forEach((clip, i) => {
    let last = 0;
    clip.addEventListener('timeupdate', () => {
      if (clip.currentTime + 0.5 < last) ++wraps[i];
      last = clip.currentTime;
    });
  });
  document.body.append(...clips);
  // A page that stops answering never gets here, and the run ends without "done".
  const end = performance.now() + 90000;
  let late = 0;
  while (wraps.some((n) => n < kWraps) && performance.now() < end) {
    const before = performance.now();
    await sleep(50);
    late = Math.max(late, performance.now() - before);
  }
  log(`wraps ${wraps.join(' ')}; the longest 50 ms timer took ${Math.round(late)} ms`);
  const state = (clip) =>
    `${clip.currentSrc.slice(-8)} at ${clip.currentTime.toFixed(2)} s, paused ${clip.paused}, ended ${clip.ended}, ` +
    `ready ${clip.readyState}, network ${clip.networkState}, error ${clip.error?.code ?? 'none'}`;
  const behind = clips.filter((clip, i) => wraps[i] < kWraps).map(state);
  assert.ok(behind.length === 0, `every clip started over ${kWraps} times; behind: ${behind.join('; ')}`);
  for (const clip of clips) clip.remove();
});
