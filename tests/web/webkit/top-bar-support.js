// Shared by the top bar's page tests: a page of the real top bar over a stand-in preview section
// and side panel, key and pointer helpers, and waiting on the real engine's clock.
import { h } from '../../../desktop/web/src/dom.js';
import { buildTopBar } from '../../../desktop/web/src/hub/top-bar.js';
import { registerScreen } from '../../../desktop/web/src/screens/registry.js';

export const realTimers = window.__vzRealTimers;
export const flush = () => new Promise((resolve) => realTimers.setTimeout(resolve, 0));

// Resolves once `ready()` holds, checking on the real clock; fails after `ms`.
export async function until(ready, what, ms = 5000) {
  for (let i = 0; i < ms / 10; i++) {
    if (ready()) return;
    await new Promise((resolve) => realTimers.setTimeout(resolve, 10));
  }
  if (ready()) return;
  throw new Error(`timed out waiting for ${what}`);
}

// A stand-in stage (the stage helper's preview section) and side panel that record their use.
export function standIns() {
  const seen = { tabs: [], eyePress: 0, voiceMenu: [] };
  const stage = {
    el: h('section', { class: 'preview' }, h('div', { class: 'stand-in-stage' })),
    picture: null,
    eyeContact: {
      press: () => seen.eyePress++,
      isOn: (s) => s.settings?.eyeContact === true && (s.eyes?.fitted === true || (s.eyes?.training ?? null) !== null),
    },
    openVoiceMenu: (anchor) => seen.voiceMenu.push(anchor),
  };
  const chat = { type() {}, blocking: () => false };
  const side = { el: h('aside', { class: 'side' }), showTab: (key) => seen.tabs.push(key), chat };
  stage.el.append(side.el);
  return { stage, side, seen };
}

// Registers the main-window screen with the real top bar over the stand-ins, for start-up;
// `main.top` is the top bar once start-up built it.
export function registerMainWithTopBar() {
  const { stage, side, seen } = standIns();
  const main = { stage, side, seen, top: null };
  registerScreen('main', () => {
    const top = buildTopBar({ stage, side });
    main.top = top;
    return {
      topBar: top.el,
      preview: stage.el,
      picture: null,
      compactButton: top.compactButton,
      dimmed: () => [top.el],
      stage,
      top,
      side,
    };
  });
  return main;
}

export function key(k, mods = {}, target = window) {
  const event = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...mods });
  target.dispatchEvent(event);
  return event;
}

const centreOf = (el) => {
  const box = el.getBoundingClientRect();
  return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
};

export function pointer(type, el, x, y, extra = {}) {
  const event = new PointerEvent(type, {
    bubbles: true, cancelable: true, pointerId: 7, pointerType: 'mouse', button: 0, buttons: 1, clientX: x,
    clientY: y, ...extra,
  });
  el.dispatchEvent(event);
  return event;
}

// Presses on `el`, moves by `dx` in steps, releases, then clicks (as the engine does after a press
// and release on the same element).
export function dragBy(el, dx) {
  const { x, y } = centreOf(el);
  pointer('pointerdown', el, x, y);
  const steps = 4;
  for (let i = 1; i <= steps; i++) pointer('pointermove', el, x + (dx * i) / steps, y);
  pointer('pointerup', el, x + dx, y, { buttons: 0 });
  el.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, clientX: x + dx, clientY: y }));
}

export function contextMenuOn(el) {
  const { x, y } = centreOf(el);
  const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 2 });
  el.dispatchEvent(event);
  return event;
}

// The items of the open menu (a closed one stays in the page for its closing animation).
export const menuItems = () => [...document.querySelectorAll('.menu:not(.closing) .menu-item')];

// A tab's look name in full (a cut one carries it as its accessible name).
const fullName = (tab) => tab.getAttribute('aria-label') ?? tab.textContent;
export const tabNames = (top) => [...top.el.querySelectorAll('.look-tab')].map(fullName);
export const tabOf = (top, name) => [...top.el.querySelectorAll('.look-tab')].find((tab) => fullName(tab) === name);
