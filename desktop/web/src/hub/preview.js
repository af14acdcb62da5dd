// The preview section: the stage and the controls around it, with the side panel in its right
// column. (Only the section and its side panel so far.)
import { h } from '../dom.js';

export function buildPreview({ side }) {
  const el = h('section', { class: 'preview' }, side.el);
  return { el, picture: null };
}
