// What the guided-recording page tests share: the snapshot they patch and emit, a clock that
// advances in small steps so every answer in between arrives, and the run section's parts.
import { withState } from './state.js';

export const FACE = Object.freeze({ face: true, yaw: 0, pitch: 0, lostMs: 0, size: 0.35, cy: 0.5, bg: 0.4, luma: 0.5 });

const RECORDED = Object.freeze({ frames: 300, face: 1, chin: 0, frontal: 1 });
// The commands of a run whose answers need no script.
export const RUN_COMMANDS = Object.freeze(['set_preview_active', 'say', 'capture_start', 'capture_stop', 'capture_pause',
  'capture_done', 'capture_cut', 'shot_begin', 'shot_end']);

export function guidedPage(initial) {
  const stub = window.__VZ_STUB__;
  const clock = window.__vzClock;
  let state = initial;
  stub.answer('get_state', () => state);
  // The stub answers through promise callbacks: a run of them, then one real turn of the loop.
  const flush = async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
    await new Promise((resolve) => window.__vzRealTimers.setTimeout(resolve, 0));
  };
  const run = () => document.querySelector('.onboard-run');
  const box = () => document.querySelector('.stage .onboard-flash');
  // What get_coach and shot_summary answer now; open() resets both.
  const script = { face: FACE, summary: RECORDED };
  for (const cmd of RUN_COMMANDS) stub.answer(cmd, null);
  stub.answer('get_coach', () => script.face);
  stub.answer('shot_summary', () => script.summary);
  let page;
  const advance = async (ms, step = 100) => {
    for (let done = 0; done < ms; done += step) {
      clock.tick(Math.min(step, ms - done));
      await flush();
    }
  };
  const emit = (patch) => {
    state = withState(state, patch);
    stub.emitState(state);
  };
  return page = {
    stub,
    script,
    flush,
    advance,
    emit,
    sent: (cmd) => stub.calls.filter((c) => c.cmd === cmd),
    said: () => stub.calls.filter((c) => c.cmd === 'say').map((c) => c.args),
    run,
    box,
    flashing: () => box() !== null && !box().hidden,
    line: () => run().querySelector('.onboard-line').textContent,
    button: (id) => run().querySelector(`button[data-id="${id}"]`),
    // A fresh run of the main shots up to its intro.
    async open(onboard) {
      script.face = FACE;
      script.summary = RECORDED;
      emit({ onboard: { fill: false, eyes: false, next: 0, routine: 'onboard', cut: false, speed: 1, ...onboard, pane: 'done' } });
      await advance(300);
      emit({ onboard: { ...onboard, pane: 'capture' } });
      await advance(300);
    },
    async close() {
      emit({ onboard: { pane: 'done' } });
      await advance(300);
    },
    async begin() {
      page.button('onboard-start').click();
      await flush();
    },
  };
}
