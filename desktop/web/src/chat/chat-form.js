// The chat pane's form: the field, the send and attach buttons and the attached picture; its keys
// send (Enter), clear (Escape) or take the last message back (Ctrl/Cmd+Z in an empty field).
import { h } from '../dom.js';
import { t } from '../i18n.js';
import { icon } from '../overlay.js';
import { chatFree, placeholderId } from './chat-rules.js';
import { ATTACH_TYPES, referenceOf } from './attach.js';

export function addChatForm(pane) {
  const { recordOf, current } = pane;
  const field = h('textarea', { class: 'chat-field', rows: 1, 'aria-label': t('chat-field-label') });
  const send = h('button', { type: 'button', class: 'chat-send btn primary', onclick: () => pane.sendField() }, t('chat-send'));
  const chooser = h('input', { type: 'file', accept: ATTACH_TYPES.join(','), hidden: true, onchange: () => {
    const file = chooser.files?.[0];
    chooser.value = '';
    if (file) attach(file);
  } });
  const attachButton = h('button', { type: 'button', class: 'chat-attach', 'aria-label': t('chat-attach'), title: t('chat-attach'),
    onclick: () => chooser.click() }, '+');
  const attachment = h('div', { class: 'chat-attachment', hidden: true });
  const form = h('div', { class: 'chat-form' }, attachButton, chooser, field, send);
  const engage = () => {
    pane.engaged = true;
  };
  field.addEventListener('focus', engage);
  field.addEventListener('input', () => drawForm());
  field.addEventListener('paste', (event) => {
    const item = [...(event.clipboardData?.items ?? [])].find((i) => i.kind === 'file' && i.type.startsWith('image/'));
    const file = item?.getAsFile();
    if (!file) return;
    event.preventDefault();
    attach(file);
  });

  // ---- the attached picture ----
  async function attach(file) {
    const id = pane.look;
    try {
      const data = await referenceOf(file);
      recordOf(id).reference = data;
    } catch {
      recordOf(id).note = t('chat-reference-bad');
    }
    if (id === pane.look) {
      drawAttachment();
      pane.draw();
    }
  }

  function drawAttachment() {
    const data = current().reference;
    attachment.hidden = !data;
    attachment.replaceChildren(...(data ? [h('img', { class: 'chat-attached', src: data, alt: t('chat-picture-alt') }),
      h('button', { type: 'button', class: 'chat-attach-remove', 'aria-label': t('chat-attach-remove'), title: t('chat-attach-remove'),
        onclick: () => {
          current().reference = null;
          drawAttachment();
          drawForm();
        } }, icon('close'))] : []));
  }
  field.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && !event.shiftKey && !event.isComposing) {
      event.preventDefault();
      pane.sendField();
    } else if (event.key === 'Escape' && field.value) {
      event.preventDefault();
      field.value = '';
      drawForm();
    } else if ((event.metaKey || event.ctrlKey) && !event.shiftKey && event.key.toLowerCase() === 'z' && field.value === ''
      && chatFree(current())) {
      event.preventDefault();
      pane.takeBack();
    }
  });

  function drawForm() {
    const rec = current();
    const free = chatFree(rec);
    field.disabled = !free;
    attachButton.disabled = !free;
    send.disabled = !free || (field.value.trim() === '' && !rec.reference);
    const id = placeholderId({ ...rec, engaged: pane.engaged });
    const text = id ? t(id) : '';
    if (field.placeholder !== text) field.placeholder = text;
  }

  Object.assign(pane, { field, send, attachment, form, attach, drawAttachment, drawForm, engage });
}
