// Stand-ins for what the flows screens still owe, each behind a named hook that the real module
// replaces.
import { h } from '../dom.js';

// The chat pane (the side panel's Describe tab) until its own module lands: the panel element
// and the hooks others call. `type(key)` puts a character typed outside any field into the chat's
// field; `blocking()` is true while its approval sheet or picture-taking prompt is open.
export function buildChatPane() {
  const el = h('section', { id: 'describe-pane', class: 'chat', role: 'tabpanel', 'aria-labelledby': 'describe-tab' });
  return { el, type() {}, ask() {}, setTraits() {}, closeApprove() {}, blocking: () => false };
}

// Whether the guided recording runs now.
export const guidedRunning = () => false;
