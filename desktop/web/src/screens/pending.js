// Minimal stand-ins for the screens whose modules haven't landed yet: a gate that only shows
// its element and an account card that is never shown. Each real screen replaces its entry.
import { h } from '../dom.js';
import { registerScreen } from './registry.js';

registerScreen('gate', (app) => {
  app.append(h('div', { class: 'gate', 'data-vz-drag-region': true }));
  return new Promise(() => {});
});

registerScreen('accountCard', () => ({ el: null, handlesBirthDate: () => false }));

// The chat pane (the side panel's Describe tab) until its own module lands: the panel element
// and the hooks others call. `type(key)` puts a character typed outside any field into the chat's
// field; `blocking()` is true while its approval sheet or picture-taking prompt is open.
export function buildChatPane() {
  const el = h('section', { id: 'describe-pane', class: 'chat', role: 'tabpanel', 'aria-labelledby': 'describe-tab' });
  return { el, type() {}, ask() {}, setTraits() {}, closeApprove() {}, blocking: () => false };
}

// The face-analysis view until its own module lands: a null view with empty blocks.
export const faceAnalysisView = {
  slot: () => null,
  useSliders() {},
  onBatch() {},
  setPane() {},
  syncValues() {},
  close() {},
  resume() {},
  isOpen: () => false,
};

// Whether the guided recording runs now.
export const guidedRunning = () => false;
