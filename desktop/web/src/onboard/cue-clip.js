// A silent demonstration clip of a move: muted, inline and looping, hidden while no move is set.
// A move without a clip of its own shows "still"; under reduced motion the clip stands on its
// middle frame instead of playing.
import { loopAtEnd } from '../clip-loop.js';
import { h } from '../dom.js';
import { cueClips, playableClip } from '../media.js';
import { reducedMotion } from '../motion.js';

export function createCueClip(cls) {
  const video = h('video', { class: `cue-clip ${cls}`, muted: true, playsInline: true, preload: 'auto',
    hidden: true, 'aria-hidden': 'true' });
  video.defaultMuted = true;
  loopAtEnd(video);
  let shown = null;
  let asked = 0;

  function standStill() {
    const middle = () => {
      if (Number.isFinite(video.duration)) video.currentTime = video.duration / 2;
    };
    video.pause?.();
    if (video.readyState >= 1) middle();
    else video.addEventListener('loadedmetadata', middle, { once: true });
  }

  return {
    el: video,
    move: () => shown,
    // Shows the move's clip; null hides it.
    set(move) {
      const name = move && cueClips[move] ? move : move ? 'still' : null;
      if (name === shown) return;
      shown = name;
      video.hidden = name === null;
      video.dataset.move = name ?? '';
      if (name === null) {
        video.pause?.();
        return;
      }
      const ask = ++asked;
      playableClip(cueClips[name])
        .then((src) => {
          if (ask !== asked) return;
          video.src = src;
          if (reducedMotion()) standStill();
          else video.play?.()?.catch?.(() => {});
        })
        .catch(() => {});
    },
  };
}
