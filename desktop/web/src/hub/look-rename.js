// Renaming a look in place: a text field exactly as wide as its text, in the tab's place.
// Enter or losing the focus commits, Escape cancels; only the first of them counts.
import { h } from '../dom.js';
import { t } from '../i18n.js';

let measurer = null;

// The text's width in the field's own font, at least one space wide.
function textWidth(field, text) {
  measurer ??= document.createElement('canvas').getContext('2d');
  const style = getComputedStyle(field);
  measurer.font = style.font || `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
  return measurer.measureText(text || ' ').width;
}

// Replaces `tab` by the field. `done(name)` runs once: with the trimmed new name when it should be
// sent, with null when nothing changes. `placed(field)` runs whenever the field's width changes.
export function openRename(tab, { name, current, done, placed }) {
  const field = h('input', {
    type: 'text',
    class: ['look-rename', current && 'on'],
    value: name,
    autocomplete: 'off',
    spellcheck: false,
    'aria-label': t('hub-look-name'),
    'data-id': tab.dataset.id,
  });
  let finished = false;
  const finish = (commit) => {
    if (finished) return;
    finished = true;
    const trimmed = field.value.trim();
    done(commit && trimmed !== '' && trimmed !== name ? trimmed : null);
  };
  const fit = () => {
    field.style.setProperty('width', `${Math.ceil(textWidth(field, field.value)) + 2}px`);
    placed(field);
  };
  field.addEventListener('input', fit);
  field.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      finish(true);
    } else if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      finish(false);
    }
  });
  field.addEventListener('blur', () => finish(true));
  tab.replaceWith(field);
  fit();
  field.focus();
  field.select();
  return field;
}
