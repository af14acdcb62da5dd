// Minimal stand-ins for the screens whose modules haven't landed yet: a gate that only shows
// its element and an account card that is never shown. Each real screen replaces its entry.
import { h } from '../dom.js';
import { registerScreen } from './registry.js';

registerScreen('gate', (app) => {
  app.append(h('div', { class: 'gate', 'data-vz-drag-region': true }));
  return new Promise(() => {});
});

registerScreen('accountCard', () => ({ el: null, handlesBirthDate: () => false }));

// The chat pane: `type(key)` puts a character typed outside any field into the chat's field and
// focuses it; `blocking()` is true while its approval sheet or picture-taking prompt is open.
export const chatPane = { type() {}, blocking: () => false };

// Whether a guided recording runs.
export const guidedRunning = () => false;
