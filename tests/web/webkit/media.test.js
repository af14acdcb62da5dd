// The page's pictures and clips show in the engine the app ships; clips play from their fetched bytes.
import { cueClips, eyeAsk, playableClip, welcome } from '../../../desktop/web/src/media.js';

const loaded = (el, event) =>
  new Promise((resolve, reject) => {
    el.addEventListener(event, () => resolve(el), { once: true });
    el.addEventListener('error', () => reject(new Error(`${el.src} didn't load`)), { once: true });
  });

test('every cue clip has an address; a clip fires loadeddata', async () => {
  assert.equal(Object.keys(cueClips).length, 23);
  const video = document.createElement('video');
  video.muted = true;
  video.preload = 'auto';
  const ready = loaded(video, 'loadeddata');
  video.src = await playableClip(cueClips.nod);
  assert.match(video.src, /^blob:/);
  assert.equal(await playableClip(cueClips.nod), video.src, 'one fetch per clip');
  document.body.append(video);
  await ready;
  assert.equal(video.videoWidth, 320);
  assert.equal(video.videoHeight, 180);
});

test('the welcome clips and pictures load', async () => {
  for (const { picture, clip } of Object.values(welcome)) {
    const img = new Image();
    const done = loaded(img, 'load');
    img.src = picture;
    await done;
    assert.equal(img.naturalWidth, 320);
    const video = document.createElement('video');
    video.muted = true;
    const ready = loaded(video, 'loadeddata');
    video.src = await playableClip(clip);
    await ready;
  }
  const img = new Image();
  const done = loaded(img, 'load');
  img.src = eyeAsk;
  await done;
});
