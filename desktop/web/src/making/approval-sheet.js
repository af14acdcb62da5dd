// The approval sheet before a filter is made: the kept look drawn into other moments of her own
// recordings. Each moment can be swapped, drawn again or fixed with her words; "Create filter" waits
// until every moment has its picture and none is being drawn. The record lives here while the sheet
// is open; pictures only ever become an image's source.
import { errorText } from '../bridge.js';
import { h, setText } from '../dom.js';
import { call, fileSrc } from '../frame.js';
import { t } from '../i18n.js';
import { setAttr, setDisabled, setHidden } from '../adjust/draw-helpers.js';

const FIX_MAX = 500;

const srcOf = (set) => (set?.tile ? fileSrc(String(set.tile)) : null);

// Opens the sheet for `look`. make() starts the making (when the record can't be had, at once);
// returns { close(), isOpen() }.
export async function openApproval({ look, make, host = document.body }) {
  let record;
  try {
    record = await call('approve_open', { look });
  } catch {
    record = null;
  }
  const items0 = Array.isArray(record?.items) ? record.items : [];
  if (!record || record.look !== look || items0.length === 0) {
    make();
    return { close() {}, isOpen: () => false };
  }

  let items = items0;
  const redrawing = new Set();
  let drawingAll = false;
  let error = null;
  const views = []; // per item: its elements, kept across redraws (a fix field keeps focus and caret)

  const line = h('p', { class: 'appr-line', role: 'status' });
  const list = h('div', { class: 'appr-items' });
  const back = h('button', { type: 'button', class: 'btn appr-back', onclick: () => close() }, t('back'));
  const create = h('button', { type: 'button', class: 'btn primary appr-create', onclick: () => {
    close();
    make();
  } }, t('chat-create-filter'));
  const title = h('h2', { class: 'appr-title', id: 'appr-title' }, t('chat-appr-title'));
  const sheet = h('div', { class: 'appr-sheet', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'appr-title',
    title: t('chat-appr-title') }, title, line, list, h('div', { class: 'appr-buttons' }, back, create));
  const el = h('div', { class: 'appr-backdrop' }, sheet);
  const onKey = (event) => {
    if (event.key === 'Escape' && !event.defaultPrevented) {
      event.preventDefault();
      close();
    }
  };
  sheet.addEventListener('keydown', onKey);

  // A new record replaces the old, but for the items still being redrawn (other than `own`, the
  // item the answer is for).
  function takeRecord(next, own = null) {
    const fresh = Array.isArray(next?.items) ? next.items : [];
    items = fresh.map((item, k) => (k !== own && redrawing.has(k) && items[k] ? items[k] : item));
  }

  async function run(k, steps) {
    redrawing.add(k);
    draw();
    try {
      for (const step of steps) takeRecord(await step(), k);
      error = null;
      redrawing.delete(k);
    } catch (reason) {
      redrawing.delete(k);
      error = errorText(reason);
      draw();
      throw reason;
    }
    draw();
  }

  function itemView(k) {
    if (views[k]) return views[k];
    const before = h('img', { class: 'appr-before', alt: t('chat-as-you-are') });
    const after = h('img', { class: 'appr-after', alt: '' });
    const picture = h('div', { class: 'appr-picture' }, after, before);
    const missing = h('p', { class: 'appr-missing' }, t('chat-one-didnt-come'));
    const another = h('button', { type: 'button', class: 'btn appr-another',
      onclick: () => run(k, [() => call('approve_swap', { look, k }), () => call('approve_redo', { look, k })]).catch(() => {}) },
    t('chat-appr-another'));
    const fix = h('input', { type: 'text', class: 'appr-fix', maxLength: FIX_MAX, placeholder: t('chat-appr-whats-wrong'),
      'aria-label': t('chat-appr-whats-wrong-label') });
    fix.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' && !event.isComposing) {
        event.preventDefault();
        const words = fix.value.trim();
        if (!words) return;
        run(k, [() => call('approve_fix', { look, k, fix: words })]).then(() => {
          fix.value = '';
        }, () => {});
      } else if (event.key === 'Escape' && fix.value) {
        event.preventDefault();
        fix.value = '';
      }
    });
    const redo = h('button', { type: 'button', class: 'btn appr-redo',
      onclick: () => run(k, [() => call('approve_redo', { look, k })]).catch(() => {}) }, t('chat-redo'));
    const box = h('div', { class: 'appr-item', 'data-k': k }, picture, missing, h('div', { class: 'appr-actions' }, another, redo), fix);
    views[k] = { box, before, after, missing, another, fix, redo };
    return views[k];
  }

  function draw() {
    const shown = items.map((item, k) => {
      const v = itemView(k);
      const busy = redrawing.has(k);
      const hasAfter = Boolean(item?.after);
      setAttr(v.after, 'src', srcOf(busy || !hasAfter ? item?.before : item.after));
      setAttr(v.before, 'src', srcOf(item?.before));
      v.box.classList.toggle('redrawing', busy);
      v.box.classList.toggle('no-after', !hasAfter);
      setHidden(v.missing, hasAfter || !item?.error);
      for (const control of [v.another, v.redo]) setDisabled(control, busy);
      setDisabled(v.fix, busy || !hasAfter);
      return v.box;
    });
    if (list.children.length !== shown.length || shown.some((box, k) => list.children[k] !== box)) list.replaceChildren(...shown);
    setText(line, drawingAll ? t('chat-appr-making') : error ?? t('chat-appr-none-kept'));
    setDisabled(create, redrawing.size > 0 || drawingAll || !items.every((item) => item?.after));
  }

  function close() {
    el.remove();
  }

  async function drawAll() {
    drawingAll = true;
    draw();
    try {
      takeRecord(await call('approve_draw', { look }));
      error = null;
    } catch (reason) {
      error = errorText(reason);
    }
    drawingAll = false;
    draw();
  }

  host.append(el);
  draw();
  create.focus();
  if (items.some((item) => !item?.after)) drawAll();
  return { close, isOpen: () => el.isConnected };
}
