// Injected before any page script: every timer and Date of the page runs on a fake clock that the
// tests drive (window.__vzClock: tick, tickAsync, runAllAsync, ...). The real timers stay reachable
// as window.__vzRealTimers for the test runner.
import FakeTimers from '@sinonjs/fake-timers';

window.__vzRealTimers = {
  setTimeout: window.setTimeout.bind(window),
  clearTimeout: window.clearTimeout.bind(window),
};
window.__vzClock = FakeTimers.withGlobal(window).install({
  now: Date.UTC(2026, 0, 15, 10, 0, 0),
  toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date', 'requestAnimationFrame',
    'cancelAnimationFrame'],
});
