// Loops a clip by starting it over once it has ended, in place of the `loop` attribute. With
// `loop` the engine's player wraps by a seek that doesn't flush, sent from the page's thread to the
// demuxer. Where the page draws without compositing (no working GL, as on most virtual machines)
// the video sink waits for that same thread to draw each frame, so the seek can wait forever on a
// demuxer held up behind full queues, and the whole page stops answering. Playing an ended clip
// seeks with a flush, which releases the sink first.
export function loopAtEnd(video) {
  video.loop = false;
  onClipEnd(video, () => {
    video.play?.()?.catch?.(() => {});
  });
  return video;
}

// Calls restart each time the clip has played to its end. The engine pauses the clips of a hidden
// page; one paused in its last frames still reaches its end, but sends no "ended", and when the
// page is shown again the engine plays it on from there: playing, ended, and never ending again.
export function onClipEnd(video, restart) {
  video.addEventListener('ended', restart);
  video.addEventListener('playing', () => {
    if (video.ended) restart();
  });
}
