// The stage's throughput page: the frame fetcher over the test vzframe handler (1280 × 720 frames
// answered as fast as they are asked), drawing with WebGL, with the 2D fallback, and fetching
// without drawing as the reference; through the vzframe scheme itself or the shell's loopback frame
// origin (the base the bench passes). bench/web/web_stage_bench.cpp calls window.measureStage for
// its figures; as a test (with smaller frames) it checks that each mode draws with the path it names.
import { createFrameFetcher } from '../../../desktop/web/src/hub/frame-fetcher.js';
import { createStageDrawing } from '../../../desktop/web/src/hub/stage-drawing.js';

const SCHEME_BASE = 'vzframe://localhost/';
const timers = window.__vzRealTimers ?? window;

// A canvas of the page; for "2d" WebGL is refused to this canvas only, as where the engine has none.
function stageCanvas(mode) {
  const canvas = document.createElement('canvas');
  canvas.style.setProperty('width', '640px');
  canvas.style.setProperty('height', '360px');
  document.getElementById('app').replaceChildren(canvas);
  if (mode === '2d') {
    const getContext = canvas.getContext.bind(canvas);
    canvas.getContext = (kind, ...rest) => (/webgl/i.test(String(kind)) ? null : getContext(kind, ...rest));
  }
  return canvas;
}

// Runs one mode ("webgl", "2d" or "fetch") for `ms` with frames from `base` and answers what it moved.
window.measureStage = async (mode, ms, base = SCHEME_BASE) => {
  const drawing = mode === 'fetch' ? null : createStageDrawing(stageCanvas(mode));
  let frames = 0;
  let bytes = 0;
  const fetcher = createFrameFetcher({
    ask: (after) => fetch(`${base}next?after=${after}`, { cache: 'no-store' }),
    draw: (width, height, rgba) => {
      drawing?.draw(width, height, rgba);
      frames++;
      bytes += rgba.byteLength + 20;
    },
    wait: (wait) => new Promise((resolve) => timers.setTimeout(resolve, wait)),
  });
  // The first frames warm the path up.
  fetcher.start();
  await new Promise((resolve) => timers.setTimeout(resolve, 300));
  frames = 0;
  bytes = 0;
  const begun = performance.now();
  await new Promise((resolve) => timers.setTimeout(resolve, ms));
  const seconds = (performance.now() - begun) / 1000;
  fetcher.stop();
  return { mode, kind: drawing?.kind ?? 'none', frames, seconds, fps: frames / seconds, mbps: bytes / seconds / 1e6 };
};

if (window.test) {
  for (const [mode, kind] of [['webgl', 'webgl'], ['2d', '2d'], ['fetch', 'none']]) {
    test(`${mode}: frames drawn through the ${kind} path`, async () => {
      const got = await window.measureStage(mode, 1500);
      assert.equal(got.kind, kind);
      assert.ok(got.frames > 0, `${got.frames} frames`);
    });
  }
}
