// The page-wide listeners: the context menu rule, and resize, key presses and visibility changes
// handed to whichever screens registered for them.
import { isTextField } from './dom.js';

const handlers = { resize: [], keydown: [], visibility: [] };

// kind: "resize" (no argument), "keydown" (the event), "visibility" (whether the page is hidden).
export function onPage(kind, fn) {
  handlers[kind].push(fn);
}

function run(kind, arg) {
  for (const fn of handlers[kind]) {
    try {
      fn(arg);
    } catch (error) {
      console.error(error);
    }
  }
}

export function installPageListeners() {
  // The system's context menu only where text is typed.
  window.addEventListener('contextmenu', (event) => {
    if (!isTextField(event.target)) event.preventDefault();
  });
  window.addEventListener('resize', () => run('resize'));
  window.addEventListener('keydown', (event) => run('keydown', event));
  document.addEventListener('visibilitychange', () => run('visibility', document.hidden));
}
