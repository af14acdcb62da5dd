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

// The face-analysis view until its own module lands: a null view with empty blocks, no element
// and nothing open. The side panel uses its hooks; the stage lays it over the picture and calls
// close() and resume() to stop and resume the analysis.
export const faceAnalysisView = {
  el: null,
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

// The places list of the Settings clips page inside its host row; the row shows itself only when
// there are places. (Without the places screens: no list, the row stays hidden.)
export function buildPlacesList(row) {
  row.hidden = true;
  return h('div', { class: 'places-list' });
}

// The deletion burst over an element: the element is hidden at once. (Without its animation.)
export function deletionBurst(el) {
  el.style.setProperty('visibility', 'hidden');
}

// The saving-off line under the picture. (Nothing until the making strip's module lands.)
export function buildSavingOffLine() {
  return { el: null };
}
