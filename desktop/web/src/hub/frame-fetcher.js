// The preview's long poll: two fetch loops that ask the app for the frame after the newest one the
// page has, so that one request is always waiting while the other frame is drawn. No DOM here:
// the page gives it the fetch, the drawing, the wait and the liveness callback.
//
//   ask(after)        → a promise of an answer { status, arrayBuffer() } (a fetch Response will do);
//                       a rejection counts as a failed fetch
//   draw(w, h, rgba)  draws a frame; rgba is a view of the body from byte 20, never a copy
//   wait(ms)          → a promise settled after ms
//   onLive(live)      called on every change of liveness
export const HEADER_BYTES = 20;
export const RETRY_MS = 500;
// A frame number this far below the last drawn one means the app's numbering started again.
export const RESTART_DROP = 300;

// The frame in a body: { width, height, number, rgba }, or null when the body is shorter than its
// header or than the picture the header announces.
export function readFrame(buffer) {
  if (!(buffer instanceof ArrayBuffer) || buffer.byteLength < HEADER_BYTES) return null;
  const words = new DataView(buffer, 0, HEADER_BYTES);
  const width = words.getUint32(0, true);
  const height = words.getUint32(4, true);
  const number = words.getUint32(8, true);
  const size = width * height * 4;
  if (buffer.byteLength < HEADER_BYTES + size) return null;
  return { width, height, number, rgba: new Uint8Array(buffer, HEADER_BYTES, size) };
}

export function createFrameFetcher({ ask, draw, wait, onLive = () => {} }) {
  let running = false;
  let generation = 0;
  let lastDrawn = 0;
  let counter = 0; // the next frame number a loop asks after
  let empty = 0; // consecutive 204 answers
  let live = false;

  const setLive = (value) => {
    if (live === value) return;
    live = value;
    onLive(value);
  };
  const current = (mine) => running && generation === mine;

  // One answer: 'empty', 'failed', or the frame read from its body.
  async function fetchOnce(after, mine) {
    let answer;
    try {
      answer = await ask(after);
    } catch {
      return 'failed';
    }
    if (answer?.status === 204) return 'empty';
    if (answer?.status !== 200) return 'failed';
    empty = 0;
    let body;
    try {
      body = await answer.arrayBuffer();
    } catch {
      return 'failed';
    }
    if (!current(mine)) return 'stale';
    return readFrame(body) ?? 'failed';
  }

  async function loop(mine) {
    let after = counter++;
    while (current(mine)) {
      const got = await fetchOnce(after, mine);
      if (!current(mine) || got === 'stale') return;
      if (got === 'empty') {
        empty++;
        if (empty >= 2) setLive(false);
        // The numbering started again while this loop waited on a number the app won't reach
        // soon: ask from where the other loop is.
        if (after > counter) after = counter++;
        continue;
      }
      if (got === 'failed') {
        setLive(false);
        await wait(RETRY_MS);
        continue;
      }
      const restarted = got.number + RESTART_DROP < lastDrawn;
      if (got.number > lastDrawn || restarted) {
        draw(got.width, got.height, got.rgba);
        lastDrawn = got.number;
        setLive(true);
      }
      // After a restart the old, higher counter would ask for numbers the app reaches only much
      // later; the new numbering takes over.
      counter = restarted ? got.number : Math.max(counter, got.number);
      after = counter++;
    }
  }

  return {
    start() {
      if (running) return;
      running = true;
      generation++;
      counter = lastDrawn;
      loop(generation);
      loop(generation);
    },
    stop() {
      running = false;
      generation++;
      setLive(false);
    },
    isRunning: () => running,
    isLive: () => live,
    lastDrawn: () => lastDrawn,
  };
}
