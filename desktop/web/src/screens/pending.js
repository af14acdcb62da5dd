// Stand-ins for what the flows screens still owe, each behind a named hook that the real module
// replaces.
import { h } from '../dom.js';

// Whether a guided recording runs. (None can run before its screens land.)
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
