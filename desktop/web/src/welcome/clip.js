// A demonstration clip: muted, inline, shown with its poster until its bytes are in.
import { loopAtEnd } from '../clip-loop.js';
import { h } from '../dom.js';
import { playableClip } from '../media.js';

// entry: { picture, clip } of media.welcome. The clip plays from its fetched bytes; a clip that
// can't be fetched or played leaves the poster.
export function demoClip(entry, { loop = true, cls } = {}) {
  const video = h('video', { class: cls, muted: true, playsInline: true, autoplay: true, preload: 'auto',
    poster: entry?.picture ?? null, 'aria-hidden': 'true' });
  video.defaultMuted = true;
  if (loop) loopAtEnd(video);
  if (entry?.clip) {
    playableClip(entry.clip)
      .then((src) => {
        video.src = src;
        video.play?.()?.catch?.(() => {});
      })
      .catch(() => {});
  }
  return video;
}
