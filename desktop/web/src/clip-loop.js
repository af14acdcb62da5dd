// Loops a clip by starting it over once it has ended, in place of the `loop` attribute. With
// `loop` the engine's player wraps by a seek that doesn't flush, sent from the page's thread to the
// demuxer. Where the page draws without compositing (no working GL, as on most virtual machines)
// the video sink waits for that same thread to draw each frame, so the seek can wait forever on a
// demuxer held up behind full queues, and the whole page stops answering. Playing an ended clip
// seeks with a flush, which releases the sink first.
export function loopAtEnd(video) {
  video.loop = false;
  video.addEventListener('ended', () => {
    video.play?.()?.catch?.(() => {});
  });
  return video;
}
