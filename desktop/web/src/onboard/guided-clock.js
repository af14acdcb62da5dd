// The guided run's time: timers and clocks in run time (the run speed scales them), and its
// commands and spoken lines. Every timer and answer belongs to one run: when a later run has
// begun (guide.gen moved on), they never fire or arrive.
import { call } from '../frame.js';
import { runSpeed } from './guided-rules.js';

// How often a take's cues are checked, and how often a turns or eye take samples the face.
export const CUE_MS = 100;
export const TURN_SAMPLE_MS = 100;

export function addGuidedClock(guide) {
  const speed = () => runSpeed(guide.state);
  function later(r, seconds, fn) {
    const id = setTimeout(() => {
      r.timers.delete(id);
      if (r.gen === guide.gen) fn();
    }, (seconds * 1000) / speed());
    r.timers.add(id);
    return id;
  }
  function every(r, ms, fn) {
    const id = setInterval(() => {
      if (r.gen === guide.gen) fn();
    }, ms / speed());
    r.intervals.add(id);
    return id;
  }
  function stopTimers(r) {
    for (const id of r.timers) clearTimeout(id);
    for (const id of r.intervals) clearInterval(id);
    r.timers.clear();
    r.intervals.clear();
  }
  const runClock = () => {
    const started = Date.now();
    return () => ((Date.now() - started) / 1000) * speed();
  };
  // A command of this run: its answer, or a rejection; answers after the run ended never arrive.
  const ask = (r, name, args) => call(name, args).then(
    (value) => (r.gen === guide.gen ? value : new Promise(() => {})),
    (error) => (r.gen === guide.gen ? Promise.reject(error) : new Promise(() => {})),
  );
  const say = (text, cue) => call('say', { text, cue }).catch(() => {});

  Object.assign(guide, { speed, later, every, stopTimers, runClock, ask, say });
}
