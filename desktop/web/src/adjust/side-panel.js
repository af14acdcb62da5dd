// The side panel beside the stage. (Only its element so far.)
import { h } from '../dom.js';

export function buildSidePanel() {
  return { el: h('aside', { class: 'side' }) };
}
