// What the guided-recording page tests share: the snapshot they patch and emit, a clock that
// advances in small steps so every answer in between arrives, and the run section's parts.
import { withState } from './state.js';

export const FACE = Object.freeze({ face: true, yaw: 0, pitch: 0, lostMs: 0, size: 0.35, cy: 0.5, bg: 0.4, luma: 0.5 });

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
  return {
    stub,
    flush,
    advance: async (ms, step = 100) => {
      for (let done = 0; done < ms; done += step) {
        clock.tick(Math.min(step, ms - done));
        await flush();
      }
    },
    sent: (cmd) => stub.calls.filter((c) => c.cmd === cmd),
    run,
    line: () => run().querySelector('.onboard-line').textContent,
    button: (id) => run().querySelector(`button[data-id="${id}"]`),
    emit(patch) {
      state = withState(state, patch);
      stub.emitState(state);
    },
  };
}
