// The main window's top bar. (Only the drag region so far.)
import { h } from '../dom.js';

export function buildTopBar() {
  const el = h('header', { class: 'top', 'data-vz-drag-region': true });
  return { el, compactButton: null };
}
