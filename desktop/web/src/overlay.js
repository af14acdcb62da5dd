// Everything that floats over the page: the toast, menus, popovers, hover labels, and the icons.
import { h } from './dom.js';
import { t } from './i18n.js';
import { ICONS, SLASHED_ICONS } from './icons.js';
import { placeHoverLabel, placeMenu, placePopover } from './placement.js';

const TOAST_MS = 6000;
const CLOSE_MS = 120;
const HOVER_DELAY_MS = 400;
const HOVER_WARM_MS = 600;

const view = () => ({ width: window.innerWidth, height: window.innerHeight });
const px = (el, name, value) => el.style.setProperty(name, `${Math.round(value)}px`);

// ---- icons ----

export function icon(name, cls) {
  if (!(name in ICONS)) throw new TypeError(`no icon ${name}`);
  return h('span', { class: ['icon', cls], html: ICONS[name] });
}

// The icon with a diagonal stroke, for switches that are off.
export function slashedIcon(name) {
  if (!(name in SLASHED_ICONS)) throw new TypeError(`no icon ${name}`);
  return h('span', { class: 'icon slashed', html: SLASHED_ICONS[name] });
}

// ---- toast ----

const toastState = { el: null, text: null, timer: null, gone: null, showing: false };

function toastElement() {
  if (toastState.el) return toastState.el;
  const text = h('span', { class: 'toast-text' });
  const el = h('div', {
    class: 'toast',
    role: 'status',
    onpointerenter: () => clearTimeout(toastState.timer),
    onpointerleave: () => {
      if (toastState.showing) startToastTimer();
    },
  }, text);
  toastState.el = el;
  toastState.text = text;
  return el;
}

function startToastTimer() {
  clearTimeout(toastState.timer);
  toastState.timer = setTimeout(hideToast, TOAST_MS);
}

function runGone() {
  const gone = toastState.gone;
  toastState.gone = null;
  if (gone) gone();
}

// Shows `text` for 6 s; a message shown before is replaced (its gone callback runs now). With an
// undo action an Undo button runs it instead of the gone callback. `title`, when given, is the
// text's tooltip (the whole of a text that was cut short).
export function toast(text, undo, gone, title) {
  clearTimeout(toastState.timer);
  if (toastState.showing) runGone();
  toastState.gone = gone ?? null;
  const el = toastElement();
  toastState.text.textContent = String(text);
  if (title) toastState.text.title = String(title);
  else toastState.text.removeAttribute('title');
  el.querySelector('.toast-undo')?.remove();
  if (undo) {
    el.append(
      h('button', {
        type: 'button',
        class: 'toast-undo',
        onclick: () => {
          toastState.gone = null;
          hideToast();
          undo();
        },
      }, t('overlay-undo')),
    );
  }
  if (!el.isConnected) document.body.append(el);
  toastState.showing = true;
  requestAnimationFrame(() => {
    if (toastState.showing) el.classList.add('show');
  });
  startToastTimer();
}

export function hideToast() {
  clearTimeout(toastState.timer);
  toastState.timer = null;
  toastState.showing = false;
  toastState.el?.classList.remove('show');
  runGone();
}

export const toastShowing = () => toastState.showing;

// ---- menus and popovers: one open at a time ----

let open = null; // { el, anchor, close }
let picking = 0; // pending system colour pickers

export const overlayOpen = () => open !== null;

export function closeOverlay() {
  if (!open) return;
  const { el, onClose } = open;
  open = null;
  el.classList.add('closing');
  setTimeout(() => el.remove(), CLOSE_MS);
  if (onClose) onClose();
}

// Keeps the open popover through the window losing focus while `pending` runs.
export function withPicker(pending) {
  picking++;
  return Promise.resolve(pending).finally(() => {
    picking--;
  });
}

// items: { label, run, checked?, disabled?, note? }. With any `checked`, the items are radio items.
export function openMenu(point, items, onClose, anchor) {
  closeOverlay();
  const radio = items.some((item) => item.checked !== undefined);
  const menu = h('div', { class: 'menu', role: 'menu' });
  for (const item of items) {
    if (item.note) {
      menu.append(h('div', { class: 'menu-sep', role: 'separator' }), h('p', { class: 'menu-note' }, item.label));
      continue;
    }
    menu.append(
      h('button', {
        type: 'button',
        class: 'menu-item',
        role: radio ? 'menuitemradio' : 'menuitem',
        'aria-checked': radio ? String(Boolean(item.checked)) : null,
        disabled: Boolean(item.disabled),
        onclick: () => {
          closeOverlay();
          item.run?.();
        },
      },
      radio ? h('span', { class: 'menu-check' }, item.checked ? icon('check') : null) : null,
      h('span', { class: 'menu-label' }, item.label)),
    );
  }
  document.body.append(menu);
  const box = menu.getBoundingClientRect();
  const at = placeMenu(point, box, view(), anchor?.getBoundingClientRect());
  px(menu, 'left', at.left);
  px(menu, 'top', at.top);
  open = { el: menu, anchor: anchor ?? null, onClose };
  return menu;
}

// `build(popover)` fills the popover and returns its clean-up.
export function openPopover(button, label, build, anchor = button) {
  closeOverlay();
  const popover = h('div', { class: 'popover', role: 'dialog', 'aria-label': label, tabIndex: -1 });
  const cleanup = build(popover);
  button.classList.add('on');
  button.setAttribute('aria-expanded', 'true');
  document.body.append(popover);
  const box = popover.getBoundingClientRect();
  const at = placePopover(anchor.getBoundingClientRect(), box, view());
  popover.classList.toggle('up', at.up);
  popover.classList.toggle('left', at.left);
  px(popover, 'top', at.top);
  if (at.left) px(popover, 'left', at.x);
  else px(popover, 'right', at.right);
  open = {
    el: popover,
    anchor,
    onClose: () => {
      if (typeof cleanup === 'function') cleanup();
      button.classList.remove('on');
      button.setAttribute('aria-expanded', 'false');
    },
  };
  popover.focus();
  return popover;
}

// ---- hover labels ----

const hover = { el: null, target: null, timer: null, shown: false, warmUntil: 0 };

function showHoverLabel(target) {
  const text = target.getAttribute('aria-label');
  if (!text || !target.isConnected || target.classList.contains('on')) return;
  if (target.getAttribute('aria-expanded') === 'true') return;
  hover.el ??= h('div', { class: 'hover-label', 'aria-hidden': 'true' });
  hover.el.textContent = text;
  if (!hover.el.isConnected) document.body.append(hover.el);
  const at = placeHoverLabel(target.getBoundingClientRect(), hover.el.getBoundingClientRect(), view());
  px(hover.el, 'left', at.left);
  px(hover.el, 'top', at.top);
  hover.shown = true;
}

function hideHoverLabel() {
  clearTimeout(hover.timer);
  hover.timer = null;
  hover.target = null;
  if (!hover.shown) return;
  hover.shown = false;
  hover.warmUntil = Date.now() + HOVER_WARM_MS;
  hover.el?.remove();
}

// Gives `el` a hover label with its aria-label; returns `el`.
export function hoverLabel(el) {
  el.addEventListener('pointerenter', (event) => {
    if (event.pointerType && event.pointerType !== 'mouse') return;
    hideHoverLabel();
    hover.target = el;
    if (Date.now() < hover.warmUntil) {
      showHoverLabel(el);
      return;
    }
    hover.timer = setTimeout(() => {
      if (hover.target === el) showHoverLabel(el);
    }, HOVER_DELAY_MS);
  });
  el.addEventListener('pointerleave', () => {
    if (hover.target === el) hideHoverLabel();
  });
  return el;
}

// ---- page-wide closing rules, installed once ----

function insideOpen(target) {
  return open && target instanceof Node && (open.el.contains(target) || open.anchor?.contains(target));
}

function install() {
  window.addEventListener('pointerdown', (event) => {
    hideHoverLabel();
    hover.warmUntil = 0;
    if (open && !insideOpen(event.target)) closeOverlay();
  }, true);
  window.addEventListener('keydown', (event) => {
    hideHoverLabel();
    if (event.key !== 'Escape' || !open) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    const anchor = open.anchor;
    closeOverlay();
    anchor?.focus?.();
  }, true);
  window.addEventListener('blur', () => {
    hideHoverLabel();
    if (!open || picking > 0) return;
    const active = document.activeElement;
    if (active && active.tagName === 'SELECT' && open.el.contains(active)) return;
    closeOverlay();
  });
  window.addEventListener('resize', () => closeOverlay());
  window.addEventListener('scroll', hideHoverLabel, true);
  document.addEventListener('pointerover', (event) => {
    if (hover.target && !(event.target instanceof Node && hover.target.contains(event.target))) hideHoverLabel();
  }, true);
}

install();
