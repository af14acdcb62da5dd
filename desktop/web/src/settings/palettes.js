// The colour-theme group of Settings (the built-in themes, then the user's own, and "New theme")
// and its editor, which previews every colour change at once and stores nothing until Save.
import { errorText } from '../bridge.js';
import { h, setText } from '../dom.js';
import { call } from '../frame.js';
import { t } from '../i18n.js';
import { hoverLabel, icon, toast } from '../overlay.js';
import { BUILTIN_PALETTES, nextOwnName, previewPalette, resolvePalette } from '../theme.js';

// The most own colour themes the app keeps.
export const MAX_OWN_PALETTES = 24;
const NAME_MAX = 40;
const COLOURS = [['accent', 'palette-accent'], ['from', 'palette-from'], ['to', 'palette-to']];
const isBuiltin = (p) => BUILTIN_PALETTES.includes(p);
const paletteName = (p) => (isBuiltin(p) ? t(p.name) : String(p.name ?? ''));
let groups = 0;

function swatch(p) {
  const el = h('span', { class: 'pal-swatch' }, h('span', { class: 'pal-dot' }));
  el.style.setProperty('--from', p.from);
  el.style.setProperty('--to', p.to);
  el.style.setProperty('--dot', p.accent);
  return el;
}

// { el, draw(state), close() }
export function buildPaletteSettings() {
  const radioName = `palette-${++groups}`;
  let key = null;
  let own = [];
  let working = null;

  const list = h('div', { class: 'pal-list', role: 'radiogroup', 'aria-label': t('color-theme') });
  const newButton = h('button', { type: 'button', class: 'pal-new', onclick: () => openNew() }, icon('plus'), h('span', {}, t('palette-new')));

  // ---- editor ----
  const heading = h('h4', {});
  const name = h('input', {
    spellcheck: false,
    type: 'text', class: 'pal-name text-field', maxLength: NAME_MAX, autocomplete: 'off',
    'aria-label': t('palette-name'), placeholder: t('palette-name'),
    oninput: () => {
      if (!working) return;
      working.name = name.value;
      save.disabled = !name.value.trim();
    },
  });
  const colourInputs = Object.fromEntries(COLOURS.map(([field]) => [field, h('input', {
    type: 'color',
    class: 'pal-colour',
    oninput: (event) => {
      if (!working) return;
      working[field] = event.target.value;
      previewPalette({ ...working });
    },
  })]));
  const save = h('button', { type: 'button', class: 'btn primary', onclick: () => saveWorking() }, t('palette-save'));
  const remove = h('button', { type: 'button', class: 'btn', onclick: () => deleteWorking() }, t('palette-delete'));
  const cancel = h('button', { type: 'button', class: 'btn', onclick: () => closeEditor() }, t('palette-cancel'));
  const editor = h('div', { class: 'pal-editor', hidden: true },
    heading,
    h('label', { class: 'pal-field' }, h('span', {}, t('palette-name')), name),
    COLOURS.map(([field, id]) => h('label', { class: 'pal-field' }, h('span', {}, t(id)), colourInputs[field])),
    h('div', { class: 'pal-buttons' }, remove, h('span', { class: 'pal-gap' }), cancel, save));

  function openEditor(palette, isNew) {
    working = { id: palette.id ?? '', name: palette.name ?? '', accent: palette.accent, from: palette.from, to: palette.to };
    setText(heading, isNew ? t('palette-new') : t('palette-edit', { name: working.name }));
    name.value = working.name;
    for (const [field] of COLOURS) colourInputs[field].value = working[field];
    remove.hidden = isNew;
    save.disabled = !working.name.trim();
    editor.hidden = false;
    previewPalette({ ...working });
    name.focus();
    name.select();
  }

  function openNew() {
    const current = resolvePalette(lastState?.settings?.palette, own);
    openEditor({ id: '', name: nextOwnName(own, t), accent: current.accent, from: current.from, to: current.to }, true);
  }

  function closeEditor() {
    if (!working && editor.hidden) return;
    working = null;
    editor.hidden = true;
    previewPalette(null);
  }

  async function saveWorking() {
    if (!working) return;
    save.disabled = true;
    try {
      await call('save_palette', { palette: { ...working, name: working.name.trim() } });
      closeEditor();
    } catch (reason) {
      toast(errorText(reason));
      save.disabled = false;
    }
  }

  async function deleteWorking() {
    if (!working?.id) return;
    try {
      await call('delete_palette', { id: working.id });
      closeEditor();
    } catch (reason) {
      toast(errorText(reason));
    }
  }

  function choose(id) {
    closeEditor();
    call('set_palette', { id }).catch((reason) => toast(errorText(reason)));
  }

  function option(p, checked) {
    const mine = !isBuiltin(p);
    return h('div', { class: 'pal-option' },
      h('label', { class: 'pal-choice' },
        h('input', { type: 'radio', name: radioName, value: p.id, checked, onchange: () => choose(p.id) }),
        swatch(p),
        h('span', { class: 'pal-label' }, paletteName(p))),
      mine ? hoverLabel(h('button', {
        type: 'button',
        class: 'pal-edit',
        'aria-label': t('palette-edit', { name: paletteName(p) }),
        onclick: () => openEditor(p, false),
      }, icon('edit'))) : null);
  }

  let lastState = null;
  function draw(state) {
    lastState = state;
    own = Array.isArray(state?.settings?.palettes) ? state.settings.palettes.filter((p) => p && typeof p === 'object') : [];
    const current = resolvePalette(state?.settings?.palette, own);
    const next = JSON.stringify([own, current.id]);
    if (next === key) return;
    key = next;
    list.replaceChildren(...[...BUILTIN_PALETTES, ...own].map((p) => option(p, p === current)));
    newButton.hidden = own.length >= MAX_OWN_PALETTES;
  }

  const el = h('div', { class: 'pal-group' }, list, newButton, editor);
  return { el, draw, close: closeEditor, editor };
}
